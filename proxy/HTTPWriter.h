#pragma once

#include "Core/Expected.h"
#include "Core/HttpHeaderCollection.h"
#include "Core/HttpVersion.h"

#include <QByteArray>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace wendax {

// Receives what a writer produces for the client.
class HTTPWriterDelegate {
public:
    virtual ~HTTPWriterDelegate() = default;
    virtual void writerOutput(const QByteArray& data) = 0;
    // The response is complete.
    virtual void writerFinished(const std::optional<QString>& error) = 0;
    // Output not yet sent to the client, and a one-shot call once it is down to little
    // (see LayerIODelegate).
    virtual qint64 unsentOutputBytes() const { return 0; }
    virtual void whenOutputDrained(std::function<void()> handler) {
        QTimer::singleShot(0, std::move(handler));
    }
};

// Writes one HTTP/1.x response for a connection that closes after it: status line,
// header block rewritten for that (Proxy-Connection/Connection close, framing headers set
// from the body type) and a length-framed or chunked body. Content-Encoding is the
// caller's: it names what the body bytes given here are.
// Calls out of order fail with TimingError and change nothing.
class HTTPWriter {
public:
    struct BodyType {
        struct ContentLength {
            std::int64_t n = 0;
        };
        struct Chunked {};
        std::variant<ContentLength, Chunked> value;

        static BodyType contentLength(std::int64_t n) { return {ContentLength{n}}; }
        static BodyType chunked() { return {Chunked{}}; }
        bool isChunked() const { return std::holds_alternative<Chunked>(value); }
    };

    struct TimingError {
        QString printed() const { return QStringLiteral("TimingError()"); }
    };

    explicit HTTPWriter(std::optional<HttpVersion> requestHttpVersion = std::nullopt)
        : m_requestHttpVersion(requestHttpVersion.value_or(HttpVersion{1, 1})) {}

    void setDelegate(std::weak_ptr<HTTPWriterDelegate> delegate) {
        m_delegate = std::move(delegate);
    }
    HttpVersion requestHttpVersion() const { return m_requestHttpVersion; }

    // `reason` none takes the phrase from the status table ("Unknown" for others).
    Expected<Ok, TimingError> writeHead(std::uint32_t statusCode,
                                        const std::optional<QByteArray>& reason,
                                        const std::optional<HttpHeaderCollection>& headers,
                                        const std::optional<BodyType>& bodyType);
    Expected<Ok, TimingError> writeBody(const QByteArray& data);
    Expected<Ok, TimingError> end();
    // The interim "100 Continue" answer; the final head can still follow.
    Expected<Ok, TimingError> writeContinue();
    // Stops where it is (no terminating chunk) and reports the response finished; with an
    // error, the response was cut short.
    void forceEnd(const std::optional<QString>& error = std::nullopt);

    // What the client has not received yet of the output so far, and a one-shot call once
    // that is down to little; the call never comes when the writer's delegate is gone.
    qint64 unsentBytes() const;
    void whenDrained(std::function<void()> handler);

    bool hasWrittenHead() const { return std::holds_alternative<WritingBody>(m_state); }
    bool isEnded() const { return std::holds_alternative<End>(m_state); }

    // A whole HTTP/1.1 response with a length-framed body, as bytes.
    static QByteArray serializeResponse(std::uint32_t statusCode, const QByteArray& reason,
                                        const std::optional<HttpHeaderCollection>& headers,
                                        const QByteArray& body);

    // "HTTP/1.1 100 Continue\r\n\r\n"
    static const QByteArray& continueResponseData();

private:
    struct WritingBody {
        std::optional<BodyType> type;
    };
    struct Inital {};
    struct End {};
    using State = std::variant<WritingBody, Inital, End>;

    void output(const QByteArray& data);
    void finished(const std::optional<QString>& error = std::nullopt);

    State m_state = Inital{};
    std::optional<BodyType> m_responseBodyType;
    std::weak_ptr<HTTPWriterDelegate> m_delegate;
    HttpVersion m_requestHttpVersion;
};

} // namespace wendax
