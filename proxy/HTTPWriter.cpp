/*
 * Serialises one response through a three-state writer. Inital accepts writeContinue and
 * writeHead, WritingBody accepts writeBody and end, and End accepts nothing but forceEnd. Every
 * byte goes out through output() to the weakly held delegate and is dropped without error once
 * that delegate is gone; the finish notice is dropped the same way. serializeResponse reuses the
 * same path with a delegate that only collects bytes.
 */
#include "proxy/HTTPWriter.h"

#include "Core/HttpStatusReasons.h"
#include "Core/HttpWire.h"

namespace wendax {

namespace {

bool holdsLineBreak(const QByteArray& text) {
    return text.contains('\r') || text.contains('\n');
}

// Collects everything written into data and ignores the end, so a response can be built without a
// connection.
class MessageSerializer final : public HTTPWriterDelegate {
public:
    void writerOutput(const QByteArray& data) override { this->data.append(data); }
    void writerFinished(const std::optional<QString>&) override {}
    QByteArray data;
};

} // namespace

const QByteArray& HTTPWriter::continueResponseData() {
    static const QByteArray data("HTTP/1.1 100 Continue\r\n\r\n");
    return data;
}

void HTTPWriter::output(const QByteArray& data) {
    if (const auto delegate = m_delegate.lock())
        delegate->writerOutput(data);
}

void HTTPWriter::finished(const std::optional<QString>& error) {
    if (const auto delegate = m_delegate.lock())
        delegate->writerFinished(error);
}

Expected<Ok, HTTPWriter::TimingError>
HTTPWriter::writeHead(std::uint32_t statusCode, const std::optional<QByteArray>& reason,
                      const std::optional<HttpHeaderCollection>& givenHeaders,
                      const std::optional<BodyType>& bodyType) {
    // A second head, or a head after end or forceEnd, is refused before anything is written.
    if (!std::holds_alternative<Inital>(m_state))
        return Unexpected{TimingError{}};

    HttpHeaderCollection headers = givenHeaders.value_or(HttpHeaderCollection{});
    headers.setHeader("Proxy-Connection", QByteArray("close"));
    m_responseBodyType = bodyType;
    // Framing headers and Connection: close are only touched when a body type is given. Otherwise
    // a caller's own Content-Length or Transfer-Encoding passes through unchanged.
    if (bodyType) {
        if (bodyType->isChunked()) {
            headers.setHeader("Content-Length", std::nullopt);
            headers.setHeader("Transfer-Encoding", QByteArray("chunked"));
        } else {
            const auto n = std::get<BodyType::ContentLength>(bodyType->value).n;
            headers.setHeader("Content-Length", QByteArray::number(qint64(n)));
            headers.setHeader("Transfer-Encoding", std::nullopt);
        }
        headers.setHeader("Connection", QByteArray("close"));
    }

    // The request's own version is echoed when both parts are at most 1, so 1.0 gives "HTTP/1.0".
    // Anything else, such as 2.0, is answered as 1.1.
    const HttpVersion version = m_requestHttpVersion.major <= 1 && m_requestHttpVersion.minor <= 1
                                    ? m_requestHttpVersion
                                    : HttpVersion{1, 1};
    const QByteArray phrase = reason ? *reason : httpStatusReasonOrUnknown(statusCode);
    QByteArray statusLine = httpVersionString(version).toUtf8();
    // The trailing space is written even when the phrase is dropped below, giving for example
    // "HTTP/1.1 200 \r\n".
    statusLine += ' ' + QByteArray::number(statusCode) + ' ';
    // A reason or header holding a line break would split the response: never send it.
    if (!holdsLineBreak(phrase))
        statusLine += phrase;
    statusLine += "\r\n";
    output(statusLine);

    // Items with a line break in the name or the value are dropped one by one, and the rest keep
    // their order.
    HttpHeaderCollection safe;
    for (const HttpHeaderItem& item : headers)
        if (!holdsLineBreak(item.field) && !holdsLineBreak(item.value))
            safe.append(item);
    output(safe.headerBytes());
    output(QByteArrayLiteral("\r\n"));

    // The body type is taken into the state, so writeBody and end frame the body by it.
    m_state = WritingBody{bodyType};
    return Ok{};
}

Expected<Ok, HTTPWriter::TimingError> HTTPWriter::writeBody(const QByteArray& data) {
    const auto* writing = std::get_if<WritingBody>(&m_state);
    if (!writing)
        return Unexpected{TimingError{}};
    // Without a body type, or with a length, data goes out as given; nothing checks it against
    // Content-Length.
    if (writing->type && writing->type->isChunked())
        output(encodeChunk(data));
    else
        output(data);
    return Ok{};
}

Expected<Ok, HTTPWriter::TimingError> HTTPWriter::end() {
    const auto* writing = std::get_if<WritingBody>(&m_state);
    if (!writing)
        return Unexpected{TimingError{}};
    const bool chunked = writing->type && writing->type->isChunked();
    // The state moves before the delegate hears of the end: it may release this writer's
    // owner from inside writerFinished.
    m_state = End{};
    // The empty chunk ends a chunked body; a length-framed body needs no terminator.
    if (chunked)
        output(encodeChunk({}));
    finished();
    return Ok{};
}

Expected<Ok, HTTPWriter::TimingError> HTTPWriter::writeContinue() {
    if (!std::holds_alternative<Inital>(m_state))
        return Unexpected{TimingError{}};
    // The state stays at Inital, so this may come more than once and the final head can still
    // follow.
    output(continueResponseData());
    return Ok{};
}

void HTTPWriter::forceEnd(const std::optional<QString>& error) {
    // Accepted in any state, even before a head, so the client may be left with a partial or empty
    // response.
    m_state = End{};
    finished(error);
}

QByteArray HTTPWriter::serializeResponse(std::uint32_t statusCode, const QByteArray& reason,
                                         const std::optional<HttpHeaderCollection>& headers,
                                         const QByteArray& body) {
    // The serializer is held here for the whole call, because the writer keeps only a weak pointer
    // and would drop the output otherwise.
    const auto serializer = std::make_shared<MessageSerializer>();
    HTTPWriter writer;
    writer.setDelegate(serializer);
    (void)writer.writeHead(statusCode, reason, headers, BodyType::contentLength(body.size()));
    (void)writer.writeBody(body);
    // A fresh writer in Inital takes the head and then the body, so the ignored results carry no
    // error. end() is never called, so no finish notice is sent.
    return serializer->data;
}

qint64 HTTPWriter::unsentBytes() const {
    const auto delegate = m_delegate.lock();
    // With the delegate gone, nothing is counted as pending.
    return delegate ? delegate->unsentOutputBytes() : 0;
}

void HTTPWriter::whenDrained(std::function<void()> handler) {
    // With the delegate gone, the handler is dropped and never runs.
    if (const auto delegate = m_delegate.lock())
        delegate->whenOutputDrained(std::move(handler));
}

} // namespace wendax
