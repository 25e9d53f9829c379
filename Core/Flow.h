#pragma once

#include "Core/ContentType.h"
#include "Core/Date.h"
#include "Core/HttpHeaderCollection.h"
#include "Core/HttpVersion.h"
#include "Core/JsonDocument.h"
#include "Core/TextEncoding.h"
#include "Core/URLComponents.h"

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace wendax {

class Flow;
class FlowHttpMessage;
class FlowHttpRequest;
class FlowHttpResponse;
class FlowBody;
class FlowWebSocket;

// What changed on a flow since its changes were last taken: the store announces this mask
// with the flow, and views and filters compare it with what their key paths depend on.
enum class FlowChange : quint32 {
    Error = 1u << 0,
    HttpVersion = 1u << 1,
    Response = 1u << 2, // a response was attached (or replaced)
    RequestBody = 1u << 3,
    RequestStartDate = 1u << 4,
    RequestEndDate = 1u << 5,
    RequestTransmittedBytes = 1u << 6,
    RequestSavedPath = 1u << 7,
    ResponseBody = 1u << 8,
    ResponseHeadDate = 1u << 9,
    ResponseEndDate = 1u << 10,
    ResponseTransmittedBytes = 1u << 11,
    ResponseStreaming = 1u << 12,
    ResponseSavedPath = 1u << 13,
    WebSocketMessagesAppended = 1u << 14, // messages only ever grow, at the end
    WebSocketClose = 1u << 15,
};
Q_DECLARE_FLAGS(FlowChanges, FlowChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(FlowChanges)

// A body as recorded. Its decoded forms (text, JSON, form) are computed on first use: recording
// a body costs no work proportional to its size, and a body nobody looks at is held once, as
// bytes. The text and the form are kept; the parsed JSON only while someone holds it, since its
// tree is several times the body. The decoding rules are fixed when the body is built.
class FlowBody {
    struct Key {};

public:
    // Decodes `data` by `message`'s MIME type and charset (UTF-8 text only without one).
    // `codingKept`: whether the bytes are still in the content coding the message's head names;
    // none where it is as the proxy records such a message (undoneContentCoding).
    static std::shared_ptr<FlowBody> make(QByteArray data, const FlowHttpMessage* message,
                                          std::optional<bool> codingKept = std::nullopt);

    // Shared empty bodies recognised by identity: a response streamed to the client and not
    // kept, and a response that switched to WebSocket. Never change them.
    static const std::shared_ptr<FlowBody>& streamedBody();
    static const std::shared_ptr<FlowBody>& upgradedBody();
    bool isSharedMarker() const {
        return this == streamedBody().get() || this == upgradedBody().get();
    }

    const QByteArray& data() const { return m_data; }
    // The bytes are in the content coding the message's head names, as they were received;
    // false where the head names none or the coding was undone before recording.
    bool keepsContentCoding() const { return m_keepsContentCoding; }
    // Safe from any thread; each is worked out once.
    const std::optional<QString>& string() const;
    // Whether string() is a non-empty text, decided without building the text where the
    // encoding allows (a viewer can tell whether it applies without decoding a large body).
    bool hasText() const;
    // The body read as JSON, for a body typed as JSON that reads: one document for every
    // reader while any of them holds it, parsed again after they all let it go. None too when
    // `shouldStop`, asked now and then, gives up the parse.
    std::shared_ptr<const JsonDocument> json(const std::function<bool()>& shouldStop = {}) const;
    // Whether json() gives a document; found out once (without building one) and remembered.
    bool hasJSON() const;
    const std::optional<QList<QueryItem>>& form() const;
    qint64 size() const { return m_data.size(); }
    // Read on the code generators' thread while the interface thread may set it.
    std::optional<QString> savedPath() const;

    FlowBody(Key, QByteArray data, const FlowHttpMessage* message, std::optional<bool> codingKept);

private:
    friend class FlowHttpMessage;

    QByteArray m_data;
    bool m_keepsContentCoding = false;
    std::optional<QString> m_mime; // lower case
    TextEncoding m_encoding = TextEncoding::UTF8;
    mutable std::once_flag m_stringOnce;
    mutable std::once_flag m_hasTextOnce;
    mutable std::once_flag m_formOnce;
    mutable std::optional<QString> m_string;
    mutable bool m_hasText = false;
    mutable std::optional<QList<QueryItem>> m_form;
    // Guards the JSON state and the saved path.
    mutable std::mutex m_mutex;
    mutable std::weak_ptr<const JsonDocument> m_json;
    // Whether the body reads as JSON, once known.
    mutable std::optional<bool> m_jsonReads;
    std::optional<QString> m_savedPath;

    bool isTypedAsJSON() const { return m_mime && m_mime->contains(u"json"); }
};

// What request and response have in common. Changed on one thread at a time: the thread
// building the flow, then only the main thread once the store has published it.
class FlowHttpMessage {
public:
    using Body = FlowBody;

    virtual ~FlowHttpMessage() = default;
    FlowHttpMessage(const FlowHttpMessage&) = delete;
    FlowHttpMessage& operator=(const FlowHttpMessage&) = delete;

    HttpMessageType type() const { return m_type; }
    std::shared_ptr<Flow> flow() const { return m_flow.lock(); }

    const HttpHeaderCollection& headers() const { return m_headers; }
    // Worked out on first read (from any thread): most messages are never shown.
    const QStringList& headerLines() const;
    qint64 headSize() const { return m_headSize; }
    const std::optional<ContentType>& contentType() const { return m_contentType; }
    const std::optional<QString>& mime() const { return m_mime; }
    const QString& httpVersion() const { return m_httpVersion; }

    qint64 countOfTransmittedBodyBytes() const { return m_countOfTransmittedBodyBytes; }
    void setCountOfTransmittedBodyBytes(qint64 count);
    bool streaming() const { return m_streaming; }
    void setStreaming(bool streaming);
    const std::shared_ptr<FlowBody>& body() const { return m_body; }
    void setBody(std::shared_ptr<FlowBody> body);
    // The file the user last saved the body to. Ignored without a body or on a shared marker.
    void setBodySavedPath(const QString& path);

protected:
    FlowHttpMessage(HttpMessageType type, const HttpHeaderCollection& headers,
                    const QString& httpVersion, qint64 firstLineLength);
    void markChanged(FlowChange requestChange, FlowChange responseChange) const;

    std::weak_ptr<Flow> m_flow;
    std::optional<QString> m_mime;

private:
    friend class Flow;

    HttpMessageType m_type;
    HttpHeaderCollection m_headers;
    mutable std::once_flag m_headerLinesOnce;
    mutable QStringList m_headerLines;
    qint64 m_headSize = 0;
    std::optional<ContentType> m_contentType;
    QString m_httpVersion;
    qint64 m_countOfTransmittedBodyBytes = 0;
    bool m_streaming = false;
    std::shared_ptr<FlowBody> m_body;
};

class FlowHttpRequest final : public FlowHttpMessage {
    struct Key {};

public:
    static std::shared_ptr<FlowHttpRequest> make(const QString& urlString, const QString& method,
                                                 const HttpHeaderCollection& headers,
                                                 const QString& httpVersion);
    FlowHttpRequest(Key, const QString& urlString, const QString& method,
                    const HttpHeaderCollection& headers, const QString& httpVersion);

    const std::optional<URLComponents>& url() const { return m_url; }
    const QString& urlString() const { return m_urlString; }
    const QString& method() const { return m_method; }
    const QString& host() const { return m_host; }
    const QString& path() const { return m_path; }

    const std::optional<Date>& startDate() const { return m_startDate; }
    void setStartDate(std::optional<Date> date);
    const std::optional<Date>& endDate() const { return m_endDate; }
    void setEndDate(std::optional<Date> date);

private:
    struct Target {
        std::optional<URLComponents> url;
        QString host;
        QString path;
    };
    static Target target(const QString& urlString);
    FlowHttpRequest(const QString& urlString, const QString& method,
                    const HttpHeaderCollection& headers, const QString& httpVersion, Target target);

    std::optional<URLComponents> m_url;
    QString m_urlString;
    QString m_method;
    QString m_host;
    QString m_path;
    std::optional<Date> m_startDate;
    std::optional<Date> m_endDate;
};

// The WebSocket record of a response that switched protocols.
class FlowWebSocket {
public:
    enum class Sender { client, server };

    struct Message {
        // text or binary
        using Content = std::variant<QString, QByteArray>;
        Content content;
        Sender sender = Sender::client;
        Date date;

        bool isText() const { return std::holds_alternative<QString>(content); }
        friend bool operator==(const Message&, const Message&) = default;
    };

    struct CloseMessage {
        struct Content {
            qint64 code = 0;
            std::optional<QString> reason;
            friend bool operator==(const Content&, const Content&) = default;
        };
        Date date;
        Content content;
        Sender sender = Sender::client;
        friend bool operator==(const CloseMessage&, const CloseMessage&) = default;
    };

    FlowWebSocket() = default;
    FlowWebSocket(QList<Message> messages, std::optional<CloseMessage> closeMessage)
        : m_messages(std::move(messages)), m_closeMessage(std::move(closeMessage)) {}

    const QList<Message>& messages() const { return m_messages; }
    const std::optional<CloseMessage>& closeMessage() const { return m_closeMessage; }

private:
    friend class FlowHttpResponse;

    QList<Message> m_messages;
    std::optional<CloseMessage> m_closeMessage;
};

class FlowHttpResponse final : public FlowHttpMessage {
    struct Key {};

public:
    static std::shared_ptr<FlowHttpResponse>
    make(quint32 statusCode, const HttpHeaderCollection& headers, const QString& reason,
         const QString& httpVersion, std::shared_ptr<FlowWebSocket> webSocket = nullptr);
    FlowHttpResponse(Key, quint32 statusCode, const HttpHeaderCollection& headers,
                     const QString& reason, const QString& httpVersion,
                     std::shared_ptr<FlowWebSocket> webSocket);

    quint32 statusCode() const { return m_statusCode; }
    const QString& reason() const { return m_reason; }
    const std::optional<Date>& headDate() const { return m_headDate; }
    void setHeadDate(std::optional<Date> date);
    const std::optional<Date>& endDate() const { return m_endDate; }
    void setEndDate(std::optional<Date> date);
    const std::shared_ptr<FlowWebSocket>& webSocket() const { return m_webSocket; }

    // WebSocket record changes go through the response so the flow hears of them. Both do
    // nothing on a response without a record. Messages are appended in place.
    void appendWebSocketMessage(FlowWebSocket::Message message);
    void setWebSocketCloseMessage(std::optional<FlowWebSocket::CloseMessage> closeMessage);

private:
    friend class Flow;
    // Links the response to its flow; guesses the MIME type from the request URL when the
    // response has none.
    void setFlow(const std::shared_ptr<Flow>& flow);

    quint32 m_statusCode;
    QString m_reason;
    std::optional<Date> m_headDate;
    std::optional<Date> m_endDate;
    std::shared_ptr<FlowWebSocket> m_webSocket;
};

// One recorded exchange. Shared by std::shared_ptr; once the store has published it, it is
// changed on the main thread only, and every change is recorded in a mask the store takes
// and announces.
class Flow : public std::enable_shared_from_this<Flow> {
    struct Key {};

public:
    using HttpMessage = FlowHttpMessage;
    using HttpRequest = FlowHttpRequest;
    using HttpResponse = FlowHttpResponse;
    using WebSocket = FlowWebSocket;

    enum class Status {
        requestHeaders = 0,
        requestEnd = 1,
        responseHeaders = 2,
        responseEnd = 3,
        webSocket = 4,
        webSocketClose = 5,
    };
    static std::optional<Status> statusFromInt(qint64 value);

    struct Origin {
        struct Imported {
            QString fileName;
            friend bool operator==(const Imported&, const Imported&) = default;
        };
        struct AutosavedSession {
            friend bool operator==(const AutosavedSession&, const AutosavedSession&) = default;
        };
        std::variant<Imported, AutosavedSession> value;

        static Origin imported(const QString& fileName) { return {Imported{fileName}}; }
        static Origin autosavedSession() { return {AutosavedSession{}}; }
        bool isImported() const { return std::holds_alternative<Imported>(value); }
        friend bool operator==(const Origin&, const Origin&) = default;
    };

    // Builds the flow and links the request to it.
    static std::shared_ptr<Flow> make(qint64 id, std::shared_ptr<FlowHttpRequest> request);
    Flow(Key, qint64 id, std::shared_ptr<FlowHttpRequest> request);
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;

    // -1 for flows built from stored records until the store's import numbers them.
    qint64 id() const { return m_id; }
    void setId(qint64 id) { m_id = id; }
    const std::optional<Origin>& origin() const { return m_origin; }
    void setOrigin(std::optional<Origin> origin) { m_origin = std::move(origin); }
    // "true" for an imported flow, otherwise "false": lets predicates compare it as text.
    QString isImportedBoolString() const;

    const std::optional<QString>& error() const { return m_error; }
    void setError(std::optional<QString> error);
    const std::shared_ptr<FlowHttpRequest>& request() const { return m_request; }
    const QString& httpVersion() const { return m_httpVersion; }
    void setHttpVersion(const QString& version);
    const std::shared_ptr<FlowHttpResponse>& response() const { return m_response; }
    void setResponse(std::shared_ptr<FlowHttpResponse> response);

    // Derived on each read from which parts are present; the error plays no part.
    Status status() const;

    FlowChanges pendingChanges() const { return m_changes; }
    // Returns the changes recorded since the last call and clears them.
    FlowChanges takeChanges() { return std::exchange(m_changes, {}); }
    void markChanged(FlowChanges changes) { m_changes |= changes; }

private:
    qint64 m_id;
    std::optional<Origin> m_origin;
    std::optional<QString> m_error;
    std::shared_ptr<FlowHttpRequest> m_request;
    QString m_httpVersion;
    std::shared_ptr<FlowHttpResponse> m_response;
    FlowChanges m_changes;
};

// "404 Not Found"; just the code when the reason is empty.
QString statusText(quint32 statusCode, const QString& reason);
QString statusText(const FlowHttpResponse& response);

} // namespace wendax
