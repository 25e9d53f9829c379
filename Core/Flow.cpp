/*
 * Builds the recorded model of one proxied exchange. A `Flow` owns its request and, once known,
 * its response; both keep a weak link back to the flow, and every setter reports what changed
 * through `markChanged`, which does nothing while a message is not linked. A `FlowBody` holds the
 * raw bytes plus derived views (text, JSON, form fields). These views are computed lazily, either
 * once behind `std::call_once` or cached under the body's mutex, so several threads can read one
 * body. Each message also computes the size of its head on the wire. A flow's status is not
 * stored; it is derived each time from which parts exist.
 */
#include "Core/Flow.h"

#include "Core/ContentCoding.h"
#include "Core/HttpWire.h"
#include "Core/TextEncoding.h"

namespace wendax {

namespace {

// Byte length of text that is pure ASCII, where each character is one byte; any non-ASCII
// character makes the result 0.
qint64 asciiLength(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return 0;
    }
    return text.size();
}

} // namespace

// ---- Body

FlowBody::FlowBody(Key, QByteArray data, const FlowHttpMessage* message,
                   std::optional<bool> codingKept)
    : m_data(std::move(data)) {
    // Whether the body keeps its coding is decided only when the headers name one. The caller's
    // answer wins; otherwise the coding is kept exactly when the proxy does not undo it.
    if (message && namesContentCoding(message->headers()))
        m_keepsContentCoding =
            codingKept.value_or(!undoneContentCoding(message->type(), message->headers()));
    if (message && message->mime())
        m_mime = message->mime()->toLower();
    // With a Content-Type but no known charset, the text is read as UTF-8; without a Content-Type
    // the member keeps its default.
    if (message && message->contentType())
        m_encoding = message->contentType()->encoding().value_or(TextEncoding::UTF8);
}

const std::optional<QString>& FlowBody::string() const {
    // Decoded at most once per body, even with concurrent callers; a body that does not decode
    // keeps none.
    std::call_once(m_stringOnce, [this] { m_string = decodeText(m_data, m_encoding); });
    return m_string;
}

bool FlowBody::hasText() const {
    // For GB18030 the full text is built and kept for later `string()` calls; other encodings are
    // only checked for yielding some text.
    std::call_once(m_hasTextOnce, [this] {
        // Without a cheap check the text is built anyway, and kept for string().
        m_hasText = m_encoding == TextEncoding::GB18030 ? string() && !string()->isEmpty()
                                                        : decodesToNonEmptyText(m_data, m_encoding);
    });
    return m_hasText;
}

// The document is held weakly, so it lives only while some caller keeps it; `m_jsonReads`
// remembers whether the bytes parse, so a body known not to be JSON is never parsed again.
std::shared_ptr<const JsonDocument> FlowBody::json(const std::function<bool()>& shouldStop) const {
    // Read from the bytes, not from the text; only bodies typed as JSON have one.
    if (!isTypedAsJSON())
        return nullptr;
    {
        const std::lock_guard lock(m_mutex);
        if (auto kept = m_json.lock())
            return kept;
        // Only a known failure stops here; when it is unknown, or when it is known to parse but
        // the document was dropped, the body is parsed again.
        if (m_jsonReads == false)
            return nullptr;
    }
    // Parsed outside the lock: a reader of a small body never waits for a large parse.
    auto document = JsonDocument::parse(m_data, shouldStop);
    // A parse cut short by `shouldStop` says nothing about the bytes, so neither the cache nor
    // `m_jsonReads` is touched.
    if (!document && shouldStop && shouldStop())
        return nullptr; // given up: nothing learnt
    const std::lock_guard lock(m_mutex);
    m_jsonReads = document != nullptr;
    // When two readers parse at once, the first document stored is returned to both, so callers
    // share one instance.
    if (auto kept = m_json.lock())
        return kept; // another reader was quicker
    m_json = document;
    return document;
}

bool FlowBody::hasJSON() const {
    if (!isTypedAsJSON())
        return false;
    {
        const std::lock_guard lock(m_mutex);
        // A known answer is returned at once; a live cached document also proves the bytes parse.
        if (m_jsonReads)
            return *m_jsonReads;
        if (!m_json.expired())
            return true;
    }
    // Checked without the lock, like the parse in `json`; two callers may both check, and both
    // store the same answer.
    const bool reads = JsonDocument::isValid(m_data);
    const std::lock_guard lock(m_mutex);
    m_jsonReads = reads;
    return reads;
}

std::optional<QString> FlowBody::savedPath() const {
    const std::lock_guard lock(m_mutex);
    return m_savedPath;
}

const std::optional<QList<QueryItem>>& FlowBody::form() const {
    std::call_once(m_formOnce, [this] {
        if (m_mime != u"application/x-www-form-urlencoded")
            return;
        if (const auto& text = string()) {
            // A leading '?' makes the body read as the query of a URL, so "a=1&b=2" yields the
            // items a=1 and b=2; a body that fails to decode or parse keeps none.
            if (const auto url = URLComponents::parse(u'?' + *text))
                m_form = url->queryItems();
        }
    });
    return m_form;
}

std::shared_ptr<FlowBody> FlowBody::make(QByteArray data, const FlowHttpMessage* message,
                                         std::optional<bool> codingKept) {
    return std::make_shared<FlowBody>(Key{}, std::move(data), message, codingKept);
}

const std::shared_ptr<FlowBody>& FlowBody::streamedBody() {
    // One shared empty body with no message, used as a marker for every streamed body;
    // `setBodySavedPath` never writes to it.
    static const std::shared_ptr<FlowBody> body = make({}, nullptr);
    return body;
}

const std::shared_ptr<FlowBody>& FlowBody::upgradedBody() {
    static const std::shared_ptr<FlowBody> body = make({}, nullptr);
    return body;
}

// ---- Message

FlowHttpMessage::FlowHttpMessage(HttpMessageType type, const HttpHeaderCollection& headers,
                                 const QString& httpVersion, qint64 firstLineLength)
    : m_type(type), m_headers(headers), m_httpVersion(httpVersion) {
    // The head size starts with the first line and adds 2 for the empty line that ends the head.
    qint64 headSize = firstLineLength + 2;
    // Each field counts name, ": ", value and CR LF: "Host: a" adds 4 + 2 + 1 + 2 = 9.
    for (const HttpHeaderItem& item : headers) {
        // The bytes as they travel: name, ": ", value, CR LF.
        headSize += item.field.size() + 2 + item.value.size() + 2;
    }
    m_headSize = headSize;
    // Content-Type is decoded as UTF-8 and parsed once here; a value that does not parse leaves
    // both the content type and the MIME type empty.
    if (const auto value = headers.headerValue("content-type")) {
        m_contentType = ContentType::parse(QString::fromUtf8(*value));
        if (m_contentType)
            m_mime = m_contentType->type();
    }
}

const QStringList& FlowHttpMessage::headerLines() const {
    // Built at most once, on first use, from the headers the message was made with.
    std::call_once(m_headerLinesOnce, [this] {
        m_headerLines.reserve(m_headers.size());
        for (const HttpHeaderItem& item : m_headers)
            m_headerLines.append(item.description());
    });
    return m_headerLines;
}

void FlowHttpMessage::markChanged(FlowChange requestChange, FlowChange responseChange) const {
    // A message whose flow is gone, or was never set, reports nothing; the message type picks
    // which of the two changes is reported.
    if (const auto flow = m_flow.lock())
        flow->markChanged(m_type == HttpMessageType::Request ? requestChange : responseChange);
}

void FlowHttpMessage::setCountOfTransmittedBodyBytes(qint64 count) {
    m_countOfTransmittedBodyBytes = count;
    markChanged(FlowChange::RequestTransmittedBytes, FlowChange::ResponseTransmittedBytes);
}

void FlowHttpMessage::setStreaming(bool streaming) {
    m_streaming = streaming;
    markChanged(FlowChange::ResponseStreaming, FlowChange::ResponseStreaming);
}

void FlowHttpMessage::setBody(std::shared_ptr<FlowBody> body) {
    m_body = std::move(body);
    markChanged(FlowChange::RequestBody, FlowChange::ResponseBody);
}

void FlowHttpMessage::setBodySavedPath(const QString& path) {
    // The shared markers are read from several threads and must stay untouched.
    if (!m_body || m_body->isSharedMarker())
        return;
    {
        // The path is written under the body's mutex because `savedPath()` reads it from other
        // threads.
        const std::lock_guard lock(m_body->m_mutex);
        m_body->m_savedPath = path;
    }
    markChanged(FlowChange::RequestSavedPath, FlowChange::ResponseSavedPath);
}

// ---- Request

FlowHttpRequest::Target FlowHttpRequest::target(const QString& urlString) {
    Target target;
    target.url = URLComponents::parse(urlString);
    const std::optional<QString> host = target.url ? target.url->host() : std::nullopt;
    // A URL with a non-empty host gives host and path; anything else, such as an unparsable URL,
    // falls back to splitting the raw text.
    if (host && !host->isEmpty()) {
        target.host = *host;
        target.path = target.url->path();
    } else {
        URLParts parts = splitURLString(urlString);
        target.host = std::move(parts.authority);
        target.path = std::move(parts.path);
    }
    return target;
}

std::shared_ptr<FlowHttpRequest> FlowHttpRequest::make(const QString& urlString,
                                                       const QString& method,
                                                       const HttpHeaderCollection& headers,
                                                       const QString& httpVersion) {
    return std::make_shared<FlowHttpRequest>(Key{}, urlString, method, headers, httpVersion);
}

// Delegates so that the target is computed once, then used both for the head length and for the
// stored URL, host and path.
FlowHttpRequest::FlowHttpRequest(Key, const QString& urlString, const QString& method,
                                 const HttpHeaderCollection& headers, const QString& httpVersion)
    : FlowHttpRequest(urlString, method, headers, httpVersion, target(urlString)) {}

// For "GET" with path "/a" the first line counts 3 + 1 + 2 + 1 + 8 + 2 = 17 bytes.
FlowHttpRequest::FlowHttpRequest(const QString& urlString, const QString& method,
                                 const HttpHeaderCollection& headers, const QString& httpVersion,
                                 Target target)
    // method, space, path, space, an eight-character version, CR LF; the query is not counted.
    : FlowHttpMessage(HttpMessageType::Request, headers, httpVersion,
                      asciiLength(method) + 1 + target.path.toUtf8().size() + 1 + 8 + 2),
      m_url(std::move(target.url)), m_urlString(urlString), m_method(method),
      m_host(std::move(target.host)), m_path(std::move(target.path)) {}

void FlowHttpRequest::setStartDate(std::optional<Date> date) {
    m_startDate = date;
    markChanged(FlowChange::RequestStartDate, FlowChange::RequestStartDate);
}

void FlowHttpRequest::setEndDate(std::optional<Date> date) {
    m_endDate = date;
    markChanged(FlowChange::RequestEndDate, FlowChange::RequestEndDate);
}

// ---- Response

std::shared_ptr<FlowHttpResponse> FlowHttpResponse::make(quint32 statusCode,
                                                         const HttpHeaderCollection& headers,
                                                         const QString& reason,
                                                         const QString& httpVersion,
                                                         std::shared_ptr<FlowWebSocket> webSocket) {
    return std::make_shared<FlowHttpResponse>(Key{}, statusCode, headers, reason, httpVersion,
                                              std::move(webSocket));
}

// The status line is 15 bytes plus the reason: "HTTP/1.1 200 OK" with CR LF is 15 + 2 = 17.
FlowHttpResponse::FlowHttpResponse(Key, quint32 statusCode, const HttpHeaderCollection& headers,
                                   const QString& reason, const QString& httpVersion,
                                   std::shared_ptr<FlowWebSocket> webSocket)
    // version (8), space, three digits, space, reason, CR LF
    : FlowHttpMessage(HttpMessageType::Response, headers, httpVersion, asciiLength(reason) + 15),
      m_statusCode(statusCode), m_reason(reason), m_webSocket(std::move(webSocket)) {
    // An upgraded response gets the shared upgraded marker as its body. The message has no flow
    // yet, so no change is reported.
    if (m_webSocket)
        setBody(FlowBody::upgradedBody());
}

void FlowHttpResponse::setHeadDate(std::optional<Date> date) {
    m_headDate = date;
    markChanged(FlowChange::ResponseHeadDate, FlowChange::ResponseHeadDate);
}

void FlowHttpResponse::setEndDate(std::optional<Date> date) {
    m_endDate = date;
    markChanged(FlowChange::ResponseEndDate, FlowChange::ResponseEndDate);
}

void FlowHttpResponse::appendWebSocketMessage(FlowWebSocket::Message message) {
    // Without a WebSocket the message is dropped and no change is reported.
    if (!m_webSocket)
        return;
    m_webSocket->m_messages.append(std::move(message));
    markChanged(FlowChange::WebSocketMessagesAppended, FlowChange::WebSocketMessagesAppended);
}

void FlowHttpResponse::setWebSocketCloseMessage(
    std::optional<FlowWebSocket::CloseMessage> closeMessage) {
    if (!m_webSocket)
        return;
    m_webSocket->m_closeMessage = std::move(closeMessage);
    markChanged(FlowChange::WebSocketClose, FlowChange::WebSocketClose);
}

void FlowHttpResponse::setFlow(const std::shared_ptr<Flow>& flow) {
    m_flow = flow;
    // When the headers gave no MIME type, it is guessed from the end of the request URL; the guess
    // is made here because only the flow reaches the request.
    if (!m_mime && flow)
        m_mime = mimeTypeForPath(flow->request()->urlString());
}

// ---- Flow

std::optional<Flow::Status> Flow::statusFromInt(qint64 value) {
    // Only the values 0 to 5 map to a status; anything else, from a file for instance, gives none.
    if (value < 0 || value > 5)
        return std::nullopt;
    return Status(value);
}

std::shared_ptr<Flow> Flow::make(qint64 id, std::shared_ptr<FlowHttpRequest> request) {
    Q_ASSERT(request);
    auto flow = std::make_shared<Flow>(Key{}, id, std::move(request));
    // The back link needs the flow already held by a shared pointer, so it is set here and not in
    // the constructor.
    flow->m_request->m_flow = flow;
    return flow;
}

// The flow's HTTP version starts as the request's and is replaced when a response arrives.
Flow::Flow(Key, qint64 id, std::shared_ptr<FlowHttpRequest> request)
    : m_id(id), m_request(std::move(request)), m_httpVersion(m_request->httpVersion()) {}

QString Flow::isImportedBoolString() const {
    return m_origin && m_origin->isImported() ? QStringLiteral("true") : QStringLiteral("false");
}

void Flow::setError(std::optional<QString> error) {
    m_error = std::move(error);
    markChanged(FlowChange::Error);
}

void Flow::setHttpVersion(const QString& version) {
    m_httpVersion = version;
    markChanged(FlowChange::HttpVersion);
}

void Flow::setResponse(std::shared_ptr<FlowHttpResponse> response) {
    // The response is linked to the flow before it is stored, so its MIME fallback runs and its
    // later changes reach this flow.
    if (response)
        response->setFlow(shared_from_this());
    m_response = std::move(response);
    markChanged(FlowChange::Response);
    // Adopting the response's version also reports an HttpVersion change, after the Response
    // change.
    if (m_response)
        setHttpVersion(m_response->httpVersion());
}

Flow::Status Flow::status() const {
    // A WebSocket response takes precedence: it is webSocket until a close message is set,
    // whatever its body.
    if (m_response) {
        if (const auto& webSocket = m_response->webSocket())
            return webSocket->closeMessage() ? Status::webSocketClose : Status::webSocket;
        // A body marks the end of a message: a response with headers only is responseHeaders, and
        // one with a body is responseEnd.
        return m_response->body() ? Status::responseEnd : Status::responseHeaders;
    }
    return m_request->body() ? Status::requestEnd : Status::requestHeaders;
}

QString statusText(quint32 statusCode, const QString& reason) {
    // Gives "200 OK", or only "204" when the reason is empty.
    QString text = QString::number(statusCode);
    if (!reason.isEmpty())
        text += u' ' + reason;
    return text;
}

QString statusText(const FlowHttpResponse& response) {
    return statusText(response.statusCode(), response.reason());
}

} // namespace wendax
