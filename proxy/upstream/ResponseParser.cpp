/*
 * Turns the bytes of one HTTP/1.x response into Head, Body and Complete events on top of
 * http_parser. feed and finish both go through execute, which lends the static callbacks the
 * result's event vector for the length of one http_parser_execute call; the callbacks reach this
 * object through parser->data. Header names and values arrive in fragments and are joined into
 * pairs, and interim 1xx heads are collected and then dropped. Once the final response completes,
 * the parser is paused and every later byte is only counted, which rules out keep-alive.
 */
#include "proxy/upstream/ResponseParser.h"

#include <climits>

namespace wendax {

namespace {

ResponseParser* self(http_parser* parser) {
    return static_cast<ResponseParser*>(parser->data);
}

} // namespace

ResponseParser::ResponseParser(bool headRequest) : m_headRequest(headRequest) {
    http_parser_init(&m_parser, HTTP_RESPONSE);
    // Servers that send both framings mean chunked, as every client reads them.
    m_parser.allow_chunked_length = 1;
    // The callbacks are static and reach this object only through data; copying is deleted, so the
    // pointer keeps naming this object.
    m_parser.data = this;
    http_parser_settings_init(&m_settings);
    m_settings.on_message_begin = &ResponseParser::onMessageBegin;
    m_settings.on_header_field = &ResponseParser::onHeaderField;
    m_settings.on_header_value = &ResponseParser::onHeaderValue;
    m_settings.on_headers_complete = &ResponseParser::onHeadersComplete;
    m_settings.on_body = &ResponseParser::onBody;
    m_settings.on_message_complete = &ResponseParser::onMessageComplete;
}

ResponseParser::Result ResponseParser::feed(QByteArrayView data) {
    // After the final response nothing is parsed any more; the bytes only raise bytesAfterEnd, so
    // keepAlive turns false.
    if (m_complete) {
        m_bytesAfterEnd += data.size();
        return {};
    }
    m_totalFed += data.size();
    return execute(data.data(), size_t(data.size()));
}

ResponseParser::Result ResponseParser::finish() {
    if (m_complete)
        return {};
    // A zero length tells http_parser that the connection has ended, which completes a
    // close-delimited body.
    Result result = execute(nullptr, 0);
    // Still incomplete: this message replaces any malformed-response text from execute, and is
    // chosen by whether a final head was seen.
    if (!m_complete) {
        result.error = m_sawFinalHead
                           ? QStringLiteral("The connection closed before the response body ended.")
                           : QStringLiteral("The server closed the connection without a response.");
    }
    return result;
}

ResponseParser::Result ResponseParser::execute(const char* data, size_t length) {
    Result result;
    // Body events hold views into data, so they stay valid only while the caller's bytes do.
    m_events = &result.events;
    const size_t parsed = http_parser_execute(&m_parser, &m_settings, data, length);
    m_events = nullptr;
    const auto error = HTTP_PARSER_ERRNO(&m_parser);
    // Checked before the error, since the pause set in onMessageComplete leaves http_parser in its
    // paused state, which is not a malformed response.
    if (m_complete) {
        // Paused after the final response, or stopped at a protocol switch.
        m_bytesAfterEnd += qint64(length - parsed);
        if (m_parser.upgrade)
            m_keepAlive = false;
        return result;
    }
    if (error != HPE_OK) {
        result.error = QStringLiteral("The server sent a malformed response (%1).")
                           .arg(QString::fromLatin1(http_errno_description(error)));
    }
    return result;
}

int ResponseParser::onMessageBegin(http_parser* parser) {
    ResponseParser* p = self(parser);
    // Each message starts from an empty head, so the lines of a 100 Continue never leak into the
    // final head that follows it.
    p->m_head = ResponseHeadLines{};
    p->m_interim = false;
    p->m_readingHead = true;
    p->m_lastWasValue = false;
    return 0;
}

int ResponseParser::onHeaderField(http_parser* parser, const char* at, size_t length) {
    ResponseParser* p = self(parser);
    // A field fragment that follows a value opens a new pair; one that follows a field continues
    // the same name, so "Cont" and "ent-Type" from two feeds give one name.
    if (p->m_lastWasValue || p->m_head.headers.empty())
        p->m_head.headers.emplace_back();
    p->m_head.headers.back().first.append(at, qsizetype(length));
    p->m_lastWasValue = false;
    return 0;
}

int ResponseParser::onHeaderValue(http_parser* parser, const char* at, size_t length) {
    ResponseParser* p = self(parser);
    if (p->m_head.headers.empty())
        p->m_head.headers.emplace_back();
    p->m_head.headers.back().second.append(at, qsizetype(length));
    p->m_lastWasValue = true;
    return 0;
}

int ResponseParser::onHeadersComplete(http_parser* parser) {
    ResponseParser* p = self(parser);
    p->m_readingHead = false;
    const unsigned status = parser->status_code;
    // 101 counts as final: its head is reported and it has no body.
    if (status >= 100 && status < 200 && status != 101) {
        p->m_interim = true;
        return 0;
    }
    p->m_sawFinalHead = true;
    p->m_head.statusCode = status;
    p->m_head.httpMajor = parser->http_major;
    p->m_head.httpMinor = parser->http_minor;
    const bool noBody = p->m_headRequest || status == 101 || status == 204 || status == 304;
    // ULLONG_MAX is http_parser's value for no Content-Length. Example: Content-Length 42 without
    // chunking gives 42; chunked keeps -1; a HEAD answer or a 204 gives 0.
    if (!noBody && !(parser->flags & F_CHUNKED) && parser->content_length != ULLONG_MAX)
        p->m_head.contentLength = qint64(parser->content_length);
    else if (noBody)
        p->m_head.contentLength = 0;
    p->m_keepAlive = http_should_keep_alive(parser) != 0;
    p->m_events->push_back({Event::Kind::Head, std::move(p->m_head), {}});
    p->m_head = ResponseHeadLines{};
    // 1: no body whatever the headers say (HEAD, 204, 304).
    return noBody ? 1 : 0;
}

int ResponseParser::onBody(http_parser* parser, const char* at, size_t length) {
    ResponseParser* p = self(parser);
    // Bodies of interim messages are dropped.
    if (!p->m_interim)
        p->m_events->push_back({Event::Kind::Body, {}, QByteArrayView(at, qsizetype(length))});
    return 0;
}

int ResponseParser::onMessageComplete(http_parser* parser) {
    ResponseParser* p = self(parser);
    if (p->m_interim) {
        p->m_interim = false;
        return 0;
    }
    p->m_complete = true;
    p->m_keepAlive = p->m_keepAlive && http_should_keep_alive(parser) != 0;
    p->m_events->push_back({Event::Kind::Complete, {}, {}});
    // The pause keeps bytes after this response from being parsed as a next message; execute
    // counts them instead.
    http_parser_pause(parser, 1);
    return 0;
}

} // namespace wendax
