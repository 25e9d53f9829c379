#include "proxy/PlainHTTPLayer.h"

#include "Core/ContentCoding.h"
#include "Core/ProxyServerDelegate.h"
#include "proxy/EngineHooks.h"
#include "proxy/Inflate.h"
#include "proxy/LayerIODelegate.h"
#include "proxy/ProxyServerCallbacks.h"
#include "proxy/TurnQueue.h"
#include "proxy/upstream/HTTPRequest.h"
#include "proxy/upstream/HTTPRequestSession.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include <sys/mman.h>
#include <unistd.h>

namespace wendax {

namespace {

// Reserves room for a body. A large buffer is fresh memory that the copies into it would
// fault in page by page, which costs several times more than the copies themselves (most
// of a collected download's time); it is asked for in one call instead.
// Only the free part is advised, and advice never changes what the memory holds.
void reserveBody(QByteArray& buffer, qsizetype capacity) {
    buffer.reserve(capacity);
    constexpr qsizetype adviseFrom = qsizetype(1) << 20;
    if (buffer.capacity() - buffer.size() < adviseFrom)
        return;
    static const auto pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto from = std::uintptr_t(buffer.data() + buffer.size());
    const auto to = std::uintptr_t(buffer.data() + buffer.capacity());
    const std::uintptr_t begin = (from + pageSize - 1) / pageSize * pageSize;
    const std::uintptr_t end = to / pageSize * pageSize;
    if (end <= begin)
        return;
    void* const start = reinterpret_cast<void*>(begin);
#ifdef MADV_POPULATE_WRITE
    (void)::madvise(start, end - begin, MADV_POPULATE_WRITE);
#endif
}

// Appends with geometric growth. A body whose length is announced gets room for up to a
// bounded size at once (fewer, larger steps), and never more than that length: the
// announcement comes from the peer, so beyond the bound room still grows step by step with
// what actually arrives, and a body never ends up held in twice its size.
void appendPiece(QByteArray& buffer, const QByteArray& piece, qint64 expected) {
    // A body that arrives in one piece is kept as it came, without a copy.
    if (buffer.isEmpty() && expected >= 0 && piece.size() >= expected) {
        buffer = piece;
        return;
    }
    constexpr qint64 maxPresize = qint64(64) * 1024 * 1024;
    const qsizetype needed = buffer.size() + piece.size();
    if (buffer.capacity() < needed) {
        qint64 capacity = std::max<qint64>(needed, qint64(buffer.capacity()) * 2);
        if (expected >= needed)
            capacity = std::min(std::max(capacity, std::min(expected, maxPresize)), expected);
        reserveBody(buffer, qsizetype(capacity));
    }
    buffer.append(piece);
}

// The response's headers for the client: the upstream client has decoded gzip and
// deflate, so their label goes; any other coding is still on the body and keeps it.
HttpHeaderCollection headersForClient(const HTTPResponseHead& head) {
    HttpHeaderCollection headers = head.headers;
    if (HTTPRequestSession::decodesBody(headers))
        headers.setHeader("Content-Encoding", std::nullopt);
    return headers;
}

} // namespace

std::shared_ptr<PlainHTTPLayer> PlainHTTPLayer::make(const LayerContext& context,
                                                     std::shared_ptr<HTTPWriter> writer,
                                                     const HTTPRequestHead& head,
                                                     const HTTPLayerPosition& position) {
    auto layer = std::make_shared<PlainHTTPLayer>(context, std::move(writer));
    layer->start(head, position);
    return layer;
}

PlainHTTPLayer::PlainHTTPLayer(const LayerContext& context, std::shared_ptr<HTTPWriter> writer)
    : m_context(context), m_writer(std::move(writer)) {}

void PlainHTTPLayer::start(HTTPRequestHead head, const HTTPLayerPosition& position) {
    const auto self = shared_from_this();
    if (head.url.startsWith('/'))
        head.url.prepend(
            position.originPrefix(QStringLiteral("http"), QStringLiteral("https")).toUtf8());
    if (serveBuiltInPageHook(head.url, *m_writer, m_context)) {
        m_state = Done{};
        return;
    }
    if (const auto delegate = m_context.delegate.lock())
        m_id = delegate->requestHeadReceived(head);
    m_isHeadMethod = head.method.toLower() == "head";
    const HttpVersion version = m_writer->requestHttpVersion();
    m_unframedStream = version.major == 0 || (version.major == 1 && version.minor == 0);
    if (const auto expect = head.headers.headerValue("expect");
        expect && expect->toLower() == "100-continue")
        (void)m_writer->writeContinue();
    // A body with one coding is inflated as it arrives; the bytes as received are kept as
    // well, for a body that turns out not to inflate. Undoing the first of several codings
    // would relay a body still coded without the label that says so.
    std::unique_ptr<BodyInflater> inflater;
    if (const auto coding = undoneContentCoding(HttpMessageType::Request, head.headers))
        inflater = std::make_unique<BodyInflater>(*coding == ContentCoding::gzip
                                                      ? BodyInflater::Wrapper::GzipOrZlib
                                                      : BodyInflater::Wrapper::Zlib);
    // Chunked bodies announce no length.
    if (const auto length = head.headers.headerValue("content-length");
        length && !head.headers.headerValue("transfer-encoding")) {
        bool ok = false;
        const qint64 value = length->trimmed().toLongLong(&ok);
        if (ok && value >= 0)
            m_expectedRequestSize = value;
    }
    m_state = ReadingRequest{QByteArray(), std::move(head), std::move(inflater)};
}

void PlainHTTPLayer::requestBodyData(const QByteArray& data) {
    if (auto* reading = std::get_if<ReadingRequest>(&m_state)) {
        // Room for a bounded multiple of what has arrived, not for all the client announces:
        // a crowd of clients that announce large bodies and send little must not each get
        // their announced memory, made ready page by page.
        constexpr qint64 roomPerByteArrived = 8;
        const qint64 arrived = qint64(reading->body.size()) + data.size();
        const qint64 room = m_expectedRequestSize < 0
                                ? m_expectedRequestSize
                                : std::min(m_expectedRequestSize, arrived * roomPerByteArrived);
        appendPiece(reading->body, data, room);
        scheduleInflation();
    }
}

void PlainHTTPLayer::requestEnded() {
    auto* reading = std::get_if<ReadingRequest>(&m_state);
    if (!reading)
        return;
    const auto self = shared_from_this();
    QByteArray body = std::move(reading->body);
    HTTPRequestHead head = std::move(reading->requestHead);
    std::unique_ptr<BodyInflater> inflater = std::move(reading->inflater);
    if (inflater && inflater->hasWork(body.size())) {
        m_state = InflatingRequest{std::move(body), std::move(head), std::move(inflater)};
        scheduleInflation();
        return;
    }
    sendRequest(std::move(body), std::move(head), std::move(inflater));
}

namespace {
// What one turn of the engine queue inflates at most: a few milliseconds of work.
constexpr qsizetype inflationStepBytes = qsizetype(512) * 1024;
} // namespace

PlainHTTPLayer::Inflation PlainHTTPLayer::inflation() {
    return std::visit(
        [](auto& state) -> Inflation {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, ReadingRequest> || std::is_same_v<S, InflatingRequest>)
                return {&state.body, state.inflater.get()};
            else
                return {};
        },
        m_state);
}

void PlainHTTPLayer::scheduleInflation() {
    const auto [body, inflater] = inflation();
    if (!inflater || m_inflationScheduled || !inflater->hasWork(body->size()))
        return;
    if (!m_context.turns) {
        // A chain driven outside a server has no queue to take turns on.
        while (inflateStep()) {
        }
        return;
    }
    m_inflationScheduled = true;
    m_context.turns->add([weak = weak_from_this()] {
        const auto self = weak.lock();
        return self && self->inflateStep();
    });
}

bool PlainHTTPLayer::inflateStep() {
    const auto [body, inflater] = inflation();
    if (!inflater) {
        m_inflationScheduled = false;
        return false;
    }
    inflater->inflate(*body, inflationStepBytes);
    auto* inflating = std::get_if<InflatingRequest>(&m_state);
    // The connection is at work, however long its client has been quiet.
    if (inflating && m_context.progress)
        m_context.progress->touch();
    if (inflater->hasWork(body->size()))
        return true;
    // Caught up with what has arrived: the next piece schedules the rest.
    m_inflationScheduled = false;
    if (inflating) {
        const auto self = shared_from_this();
        sendRequest(std::move(inflating->body), std::move(inflating->requestHead),
                    std::move(inflating->inflater));
    }
    return false;
}

void PlainHTTPLayer::sendRequest(QByteArray body, HTTPRequestHead head,
                                 std::unique_ptr<BodyInflater> inflater) {
    bool inflated = false;
    if (inflater) {
        if (std::optional<QByteArray> decoded = inflater->finish()) {
            body = std::move(*decoded);
            inflated = true;
        }
        head.bodyContentDecoded = inflated;
    }
    if (const auto delegate = m_context.delegate.lock())
        (void)delegate->requestCompleted(body, head, m_id);
    if (inflated) {
        head.headers.setHeader("Content-Encoding", std::nullopt);
        if (head.sentHeaders)
            head.sentHeaders->setHeader("Content-Encoding", std::nullopt);
    }

    std::shared_ptr<HTTPRequest> request;
    if (m_context.requestSession)
        request = m_context.requestSession->makeRequest(head.url, head.wireHeaders(), head.method,
                                                        body, weak_from_this());
    if (request) {
        m_state = SendingRequest{std::move(request), AnswerWait(m_context.progress)};
        return;
    }
    m_state = Done{};
    (void)m_writer->writeHead(400, std::nullopt, std::nullopt,
                              HTTPWriter::BodyType::contentLength(0));
    (void)m_writer->end();
    reportFailure(URLError{}.printed());
}

void PlainHTTPLayer::requestDidSendBody(HTTPRequest&, qint64 sent, qint64 expected) {
    if (!std::holds_alternative<SendingRequest>(m_state))
        return;
    noteUpstreamActivity();
    if (const auto delegate = m_context.delegate.lock())
        delegate->requestBodySent(sent, expected, m_id);
}

void PlainHTTPLayer::requestDidReceiveResponse(HTTPRequest&, const HTTPResponseHead& head) {
    auto* sending = std::get_if<SendingRequest>(&m_state);
    if (!sending)
        return;
    const auto self = shared_from_this();
    noteUpstreamActivity();
    auto request = std::move(sending->request);
    AnswerWait wait = std::move(sending->wait);
    if (const auto delegate = m_context.delegate.lock())
        delegate->responseHeadReceived(head, false, m_id);
    m_state = ReceivingResponse{std::move(request), head, QByteArray(), std::move(wait)};
}

void PlainHTTPLayer::requestDidReceiveBytes(HTTPRequest&, qint64 received, qint64 expected) {
    if (!std::holds_alternative<ReceivingResponse>(m_state) &&
        !std::holds_alternative<StreamingResponse>(m_state))
        return;
    noteUpstreamActivity();
    m_expectedResponseSize = expected;
    if (const auto delegate = m_context.delegate.lock())
        delegate->responseBodyReceived(received, expected, m_id);
}

void PlainHTTPLayer::requestDidReceiveData(HTTPRequest&, const QByteArray& data) {
    const auto self = shared_from_this();
    if (auto* receiving = std::get_if<ReceivingResponse>(&m_state)) {
        appendPiece(receiving->body, data, m_expectedResponseSize);
        if (!m_context.callbacks ||
            !m_context.callbacks->shouldStreamResponse(receiving->head, receiving->body))
            return;
        const HTTPResponseHead head = receiving->head;
        const QByteArray collected = std::move(receiving->body);
        auto request = std::move(receiving->request);
        m_state = StreamingResponse{std::move(request)};
        startStreaming(head, collected);
        if (const auto delegate = m_context.delegate.lock())
            delegate->responseStreamingStarted(m_id);
        holdBackIfCongested();
        return;
    }
    if (std::holds_alternative<StreamingResponse>(m_state)) {
        (void)m_writer->writeBody(data);
        holdBackIfCongested();
    }
}

void PlainHTTPLayer::noteUpstreamActivity() {
    // A response collected before it is written moves nothing on the client's side.
    if (m_context.progress)
        m_context.progress->touch();
}

void PlainHTTPLayer::holdBackIfCongested() {
    auto* streaming = std::get_if<StreamingResponse>(&m_state);
    if (!streaming || m_holdingBack || m_writer->unsentBytes() <= LayerIODelegate::highWater)
        return;
    m_holdingBack = true;
    streaming->request->setReadingPaused(true);
    m_writer->whenDrained([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->m_holdingBack = false;
        if (auto* state = std::get_if<StreamingResponse>(&self->m_state))
            state->request->setReadingPaused(false);
    });
}

void PlainHTTPLayer::startStreaming(const HTTPResponseHead& head, const QByteArray& collected) {
    if (m_unframedStream) {
        HttpHeaderCollection headers = headersForClient(head);
        headers.setHeader("Content-Length", std::nullopt);
        headers.setHeader("Transfer-Encoding", std::nullopt);
        headers.setHeader("Connection", QByteArray("close"));
        (void)m_writer->writeHead(head.statusCode, head.reasonPhrase, headers, std::nullopt);
    } else {
        (void)m_writer->writeHead(head.statusCode, head.reasonPhrase, headersForClient(head),
                                  HTTPWriter::BodyType::chunked());
    }
    (void)m_writer->writeBody(collected);
}

void PlainHTTPLayer::requestDidComplete(HTTPRequest&,
                                        const std::optional<HTTPRequestError>& error) {
    if (std::holds_alternative<Done>(m_state))
        return;
    const auto self = shared_from_this();
    if (error) {
        m_state = Done{};
        const QByteArray description = error->localizedDescription.toUtf8();
        HttpHeaderCollection headers;
        headers.append("Content-Type", "text/plain");
        if (m_writer->writeHead(502, std::nullopt, headers,
                                HTTPWriter::BodyType::contentLength(description.size()))) {
            (void)m_writer->writeBody(description);
            (void)m_writer->end();
        } else {
            // Part of the response is out already: the client must see it cut off.
            m_writer->forceEnd(error->localizedDescription);
        }
        reportFailure(error->localizedDescription);
        return;
    }
    if (auto* receiving = std::get_if<ReceivingResponse>(&m_state)) {
        // Taken out of the state so the delegate holds the only reference: a delegate that
        // edits the body in place does not copy it.
        QByteArray body = std::move(receiving->body);
        HTTPResponseHead head = receiving->head;
        // The answer is here: the connection no longer waits for its server.
        m_state = Done{};
        if (const auto delegate = m_context.delegate.lock())
            delegate->responseCompleted(body, head, m_id);
        const std::optional<HTTPWriter::BodyType> bodyType =
            m_isHeadMethod ? std::nullopt
                           : std::optional(HTTPWriter::BodyType::contentLength(body.size()));
        (void)m_writer->writeHead(head.statusCode, head.reasonPhrase, headersForClient(head),
                                  bodyType);
        (void)m_writer->writeBody(body);
        (void)m_writer->end();
        return;
    }
    if (std::holds_alternative<StreamingResponse>(m_state)) {
        if (m_unframedStream)
            m_writer->forceEnd();
        else
            (void)m_writer->end();
        if (const auto delegate = m_context.delegate.lock())
            delegate->responseStreamEnded(m_id);
    }
}

void PlainHTTPLayer::abort(const std::optional<LayerError>& error) {
    const auto self = shared_from_this();
    m_state = Done{};
    reportFailure(error ? error->description() : AbortedError{true}.printed());
}

void PlainHTTPLayer::reportFailure(const QString& printedError) {
    if (m_id == 0)
        return;
    if (const auto delegate = m_context.delegate.lock())
        delegate->flowFailed(printedError, m_id);
}

} // namespace wendax
