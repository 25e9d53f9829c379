#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <http_parser.h>

#include <optional>
#include <utility>
#include <vector>

namespace wendax {

// One response head as it came off the wire: header lines in order, case kept, repeated
// and empty ones included.
struct ResponseHeadLines {
    unsigned statusCode = 0;
    unsigned short httpMajor = 1;
    unsigned short httpMinor = 1;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // The length the server announced, or -1 when the body is chunked or close-delimited.
    qint64 contentLength = -1;
};

// Reads HTTP/1.x responses with http-parser in response mode: Content-Length, chunked and
// close-delimited bodies, no body for HEAD, 204, 304 and 1xx. Interim 1xx answers (but
// 101) are skipped. Parsing stops after the final response; bytes after it are counted.
class ResponseParser {
public:
    struct Event {
        enum class Kind { Head, Body, Complete };
        Kind kind;
        ResponseHeadLines head; // Head only
        QByteArrayView body;    // Body only; points into the fed bytes
    };
    struct Result {
        std::vector<Event> events;
        std::optional<QString> error; // the response is malformed
    };

    // `headRequest`: the response answers a HEAD request, so it has no body.
    explicit ResponseParser(bool headRequest);
    ResponseParser(const ResponseParser&) = delete;
    ResponseParser& operator=(const ResponseParser&) = delete;

    Result feed(QByteArrayView data);
    // The connection ended: completes a close-delimited body, or tells what is missing.
    Result finish();

    bool hasHead() const { return m_sawFinalHead; }
    // A head (interim or final) has begun and is not complete yet.
    bool readingHead() const { return m_readingHead; }
    bool isComplete() const { return m_complete; }
    // The connection may carry another request after this response.
    bool keepAlive() const { return m_complete && m_keepAlive && m_bytesAfterEnd == 0; }
    qint64 bytesAfterEnd() const { return m_bytesAfterEnd; }
    // Nothing has arrived yet.
    bool sawNothing() const { return m_totalFed == 0; }

private:
    static int onMessageBegin(http_parser* parser);
    static int onHeaderField(http_parser* parser, const char* at, size_t length);
    static int onHeaderValue(http_parser* parser, const char* at, size_t length);
    static int onHeadersComplete(http_parser* parser);
    static int onBody(http_parser* parser, const char* at, size_t length);
    static int onMessageComplete(http_parser* parser);
    Result execute(const char* data, size_t length);

    http_parser m_parser{};
    http_parser_settings m_settings{};
    bool m_headRequest;
    bool m_interim = false;
    bool m_readingHead = false;
    bool m_sawFinalHead = false;
    bool m_complete = false;
    bool m_keepAlive = false;
    bool m_lastWasValue = false;
    qint64 m_bytesAfterEnd = 0;
    qint64 m_totalFed = 0;
    ResponseHeadLines m_head;
    std::vector<Event>* m_events = nullptr;
};

} // namespace wendax
