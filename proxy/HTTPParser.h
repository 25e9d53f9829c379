#pragma once

#include "Core/Expected.h"
#include "Core/HTTPHead.h"
#include "Core/HttpVersion.h"

#include <QByteArray>
#include <QString>

#include <http_parser.h>

#include <memory>
#include <optional>
#include <vector>

namespace wendax {

// Receives the events of one parser, inside HTTPParser::execute.
class HttpParserDelegateBase {
public:
    virtual ~HttpParserDelegateBase() = default;
    virtual void onMessageBegin() = 0;
    // Body bytes with any chunked framing removed.
    virtual void onBody(const QByteArray& data) = 0;
    virtual void onMessageComplete() = 0;
};

// The delegate's answer about the body of a head just parsed.
enum class HeadersCompleteIndicator {
    Default = 0,                 // parse the body as the head frames it
    NoBody = 1,                  // expect no body
    NoBodyOrFurtherResponses = 2 // stop right after this head; the caller takes the rest
};

class HttpRequestParserDelegate : public HttpParserDelegateBase {
public:
    // `upgrade` is set for CONNECT and for requests that ask to upgrade the connection.
    virtual HeadersCompleteIndicator onRequestHeadersComplete(const HTTPRequestHead& head,
                                                              bool upgrade) = 0;
};

struct HttpParserExecuteError {
    QString name;
    QString description;
    // One line a client can be told.
    QString reason;

    // Printed form: the type and both fields.
    QString printed() const;
};

// An HTTP/1.x request parser over http-parser. Gathers the URL and header pieces the C
// parser delivers, builds the request head, and passes each event to its delegate.
// Keeps no body bytes. Once it has failed it fails again on every later call.
class HTTPParser {
public:
    // The delegate is not owned; its owner keeps it alive while it drives the parser.
    HTTPParser(std::weak_ptr<HttpRequestParserDelegate> delegate, HttpMessageType messageType);
    HTTPParser(const HTTPParser&) = delete;
    HTTPParser& operator=(const HTTPParser&) = delete;

    // Bytes consumed, fewer than given only when the parser stopped after a head that
    // hands the rest of the stream on (CONNECT, upgrade, NoBodyOrFurtherResponses).
    Expected<qsizetype, HttpParserExecuteError> execute(const QByteArray& data);

private:
    struct HeaderChunk {
        enum class Part { field, value };
        QByteArray data;
        Part part;
    };

    static const http_parser_settings& settings();
    static HTTPParser& from(http_parser* parser);

    int messageBegin();
    int headerPiece(const char* at, size_t length, HeaderChunk::Part part);
    int headersComplete();

    std::weak_ptr<HttpRequestParserDelegate> m_delegate;
    HttpMessageType m_messageType;
    QByteArray m_startLineData;
    http_parser m_cparser;
    std::optional<std::vector<HeaderChunk>> m_headerChunks;
    QString m_rejectReason; // why the last head was refused, when it was
};

} // namespace wendax
