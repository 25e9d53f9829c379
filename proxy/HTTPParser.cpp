/*
 * Wraps the C http-parser for requests: execute feeds it bytes, and static callbacks route each
 * event back to the owning HTTPParser through the parser's data pointer. The URL and header pieces
 * can arrive split across callbacks, so they are gathered in m_startLineData and m_headerChunks
 * until the head is complete. headersComplete then checks the names, the pairing and the UTF-8 of
 * the target, builds an HTTPRequestHead and hands the delegate's HeadersCompleteIndicator back to
 * the C parser as its callback result. A refusal returns -1, and execute turns the resulting error
 * into an HttpParserExecuteError that carries the stored refusal reason.
 */
#include "proxy/HTTPParser.h"

#include <QStringDecoder>

namespace wendax {

namespace {

// Bytes up to the first zero byte.
QByteArray headerBytes(QByteArray chunk) {
    // The chunk is taken by value, so the truncation works on a copy; headersComplete moves each
    // chunk in. The separator NUL that headerPiece adds ends every chunk, but an earlier NUL
    // inside a name or value also cuts it at that point.
    if (const qsizetype nul = chunk.indexOf('\0'); nul >= 0)
        chunk.truncate(nul);
    return chunk;
}

// The bytes read as UTF-8 with ill-formed sequences replaced by U+FFFD (and a leading byte
// order mark dropped, as the decoder does); the same bytes, shared, where that changes
// nothing.
QByteArray headerText(const QByteArray& bytes) {
    // Returning the argument itself keeps the data shared. headersComplete tests this with
    // isSharedWith to learn that no header needed converting.
    if (bytes.isValidUtf8() && !bytes.startsWith("\xef\xbb\xbf"))
        return bytes;
    return QString::fromUtf8(bytes).toUtf8();
}

// A field name is a token: "Transfer-Encoding " is not Transfer-Encoding, and a
// name the parser read leniently must not be both used here and passed on.
bool isToken(const QByteArray& name) {
    // An empty name is refused.
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

QString HttpParserExecuteError::printed() const {
    return QStringLiteral("HttpParserExecuteError(name: \"%1\", description: \"%2\")")
        .arg(name, description);
}

HTTPParser::HTTPParser(std::weak_ptr<HttpRequestParserDelegate> delegate,
                       HttpMessageType messageType)
    : m_delegate(std::move(delegate)), m_messageType(messageType) {
    // from() reads the data pointer back in every callback, so the object must stay at this
    // address; copying is deleted for that reason.
    http_parser_init(&m_cparser,
                     messageType == HttpMessageType::Request ? HTTP_REQUEST : HTTP_RESPONSE);
    m_cparser.data = this;
}

HTTPParser& HTTPParser::from(http_parser* parser) {
    return *static_cast<HTTPParser*>(parser->data);
}

const http_parser_settings& HTTPParser::settings() {
    // The table is built once and shared by every parser. The lambdas capture nothing, so they
    // convert to the plain function pointers the C table needs, and each one finds its parser
    // through from().
    static const http_parser_settings table = [] {
        http_parser_settings s;
        http_parser_settings_init(&s);
        s.on_message_begin = [](http_parser* p) { return from(p).messageBegin(); };
        s.on_url = [](http_parser* p, const char* at, size_t length) {
            from(p).m_startLineData.append(at, qsizetype(length));
            return 0;
        };
        // For a response, the status text is kept in the same buffer as a request's target.
        s.on_status = s.on_url;
        s.on_header_field = [](http_parser* p, const char* at, size_t length) {
            return from(p).headerPiece(at, length, HeaderChunk::Part::field);
        };
        s.on_header_value = [](http_parser* p, const char* at, size_t length) {
            return from(p).headerPiece(at, length, HeaderChunk::Part::value);
        };
        s.on_headers_complete = [](http_parser* p) { return from(p).headersComplete(); };
        // Body bytes go straight to the delegate and are not kept. Returning 0 lets parsing go on
        // even when the delegate is gone.
        s.on_body = [](http_parser* p, const char* at, size_t length) {
            if (const auto delegate = from(p).m_delegate.lock())
                delegate->onBody(QByteArray(at, qsizetype(length)));
            return 0;
        };
        s.on_message_complete = [](http_parser* p) {
            HTTPParser& self = from(p);
            if (const auto delegate = self.m_delegate.lock())
                delegate->onMessageComplete();
            self.m_startLineData.clear();
            return 0;
        };
        return s;
    }();
    return table;
}

Expected<qsizetype, HttpParserExecuteError> HTTPParser::execute(const QByteArray& data) {
    static const char empty = 0;
    // http-parser takes a zero length as the end of input, and the pointer stays non-null even
    // then.
    const char* bytes = data.isEmpty() ? &empty : data.constData();
    const size_t consumed =
        http_parser_execute(&m_cparser, &settings(), bytes, size_t(data.size()));
    const auto error = http_errno(m_cparser.http_errno);
    if (error != HPE_OK) {
        const QString name = QString::fromLatin1(http_errno_name(error));
        // Only a head refused in headersComplete gets its own reason, such as "invalid header
        // field name"; any other error carries the C parser's description of its errno.
        QString reason = error == HPE_CB_headers_complete && !m_rejectReason.isEmpty()
                             ? m_rejectReason
                             : QString::fromLatin1(http_errno_description(error));
        return Unexpected{HttpParserExecuteError{name, name, std::move(reason)}};
    }
    return qsizetype(consumed);
}

int HTTPParser::messageBegin() {
    m_startLineData.clear();
    // Replaces any pieces left from an earlier head, so each message starts with an empty list.
    m_headerChunks.emplace();
    if (const auto delegate = m_delegate.lock())
        delegate->onMessageBegin();
    return 0;
}

int HTTPParser::headerPiece(const char* at, size_t length, HeaderChunk::Part part) {
    if (!m_headerChunks)
        m_headerChunks.emplace();
    auto& chunks = *m_headerChunks;
    // The C parser may hand over one name or value in several pieces, for example "Con" then
    // "tent-Type", and pieces of the same part are joined. A change of part closes the previous
    // chunk with a NUL, which marks it complete and is later stripped by headerBytes.
    if (!chunks.empty() && chunks.back().part == part) {
        chunks.back().data.append(at, qsizetype(length));
        return 0;
    }
    if (!chunks.empty())
        chunks.back().data.append('\0');
    chunks.push_back(HeaderChunk{QByteArray(at, qsizetype(length)), part});
    return 0;
}

int HTTPParser::headersComplete() {
    constexpr int reject = -1;
    // The chunks are taken out and reset before any check, so neither a refused nor an accepted
    // head leaves pieces behind for the next message.
    std::vector<HeaderChunk> chunks =
        m_headerChunks ? std::move(*m_headerChunks) : std::vector<HeaderChunk>{};
    m_headerChunks.reset();
    // The last value never saw a change of part, so its terminator is added here. Every chunk then
    // ends in the separator NUL that chopped(1) removes for the name check.
    if (!chunks.empty())
        chunks.back().data.append('\0');
    QList<QByteArray> texts;
    QList<QByteArray> sent;
    texts.reserve(qsizetype(chunks.size()));
    sent.reserve(qsizetype(chunks.size()));
    bool sentAsText = true;
    for (HeaderChunk& chunk : chunks) {
        if (chunk.part == HeaderChunk::Part::field && !isToken(chunk.data.chopped(1))) {
            m_rejectReason = QStringLiteral("invalid header field name");
            return reject;
        }
        sent.append(headerBytes(std::move(chunk.data)));
        texts.append(headerText(sent.back()));
        // Stays true only while every header converted to itself, that is, while its bytes were
        // already UTF-8 with no leading byte order mark.
        sentAsText = sentAsText && texts.back().isSharedWith(sent.back());
    }
    // A head whose names and values do not pair up is unusable.
    const auto headers = HttpHeaderCollection::headersFromFlatList(texts);
    if (!headers) {
        m_rejectReason = QStringLiteral("malformed header block");
        return reject;
    }
    // The target is only checked, not converted, so it reaches the head as the client's bytes.
    if (!isValidUtf8(m_startLineData)) {
        m_rejectReason = QStringLiteral("request target is not UTF-8");
        return reject;
    }
    const auto delegate = m_delegate.lock();
    // With the delegate gone, nothing can take the head, so parsing stops as if the head were
    // refused.
    if (!delegate)
        return reject;
    HTTPRequestHead head{
        QByteArray(http_method_str(http_method(m_cparser.method))),
        m_startLineData,
        HttpVersion{m_cparser.http_major, m_cparser.http_minor},
        *headers,
        // The server gets the bytes as sent; the text is what is recorded.
        sentAsText ? std::nullopt : HttpHeaderCollection::headersFromFlatList(sent),
    };
    // The indicator's numeric value becomes the callback result: 0 lets http-parser frame the body
    // from the head, 1 makes it skip the body, and 2 makes it stop after the head.
    return int(delegate->onRequestHeadersComplete(head, m_cparser.upgrade != 0));
}

} // namespace wendax
