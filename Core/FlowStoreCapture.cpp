// The engine side of the store: each report does its light work on the engine thread and
// hands one update step to the main thread. Bodies are kept as bytes; their decoded forms
// are worked out when first read.
#include "Core/FlowStore.h"

namespace wendax {

namespace {

// Request line and headers are recorded as text; the version becomes "HTTP/1.1" style through
// httpVersionString.
std::shared_ptr<Flow> flowFromHead(qint64 id, const HTTPRequestHead& head) {
    return Flow::make(id, Flow::HttpRequest::make(QString::fromUtf8(head.url),
                                                  QString::fromUtf8(head.method), head.headers,
                                                  httpVersionString(head.httpVersion)));
}

std::shared_ptr<Flow::HttpResponse> responseFromHead(const HTTPResponseHead& head,
                                                     bool isWebSocket) {
    // A WebSocket head gets a fresh WebSocket record; the WebSocket handlers below return early
    // when it is missing.
    return Flow::HttpResponse::make(head.statusCode, head.headers,
                                    QString::fromUtf8(head.reasonPhrase),
                                    httpVersionString(head.httpVersion),
                                    isWebSocket ? std::make_shared<Flow::WebSocket>() : nullptr);
}

} // namespace

// The change returns false to mean "nothing changed", which skips announceChanges and the
// observers. A flow absent from m_flowTable (never inserted because recording was off, for
// example) is skipped the same way.
template <typename Change>
void FlowStore::updateFlow(qint64 id, bool tellObservers, Change change) {
    const auto flow = m_flowTable.value(id);
    if (!flow || !change(*flow))
        return;
    announceChanges(flow);
    if (tellObservers)
        notifyFlowUpdated(flow, false);
}

void FlowStore::insertNewFlow(const std::shared_ptr<Flow>& flow) {
    // Flows that arrive while recording is off never enter the list or the table, so every later
    // step for their id finds nothing in updateFlow.
    if (!m_recording)
        return;
    append(List::flows, flow);
    m_flowTable.insert(flow->id(), flow);
    notifyFlowUpdated(flow, true);
}

void FlowStore::discardProcessingFlows() {
    // Reports that need a processing copy then return early for those ids; reports that only hand
    // a step still do so.
    m_processingFlows.clear();
}

qint64 FlowStore::requestHeadReceived(const HTTPRequestHead& head) {
    // The id is taken on the engine thread, so the steps handed later for this flow can name it
    // before the main thread has inserted it.
    const qint64 id = m_idCounter.next();
    m_processingFlows.insert(id, flowFromHead(id, head));
    // A second flowFromHead call builds the flow handed to the main thread, in the same way the
    // response is built twice below, instead of passing the processing copy kept in
    // m_processingFlows.
    hand([this, flow = flowFromHead(id, head)] { insertNewFlow(flow); });
    return id;
}

std::optional<InterceptedResponse> FlowStore::requestCompleted(QByteArray& body,
                                                               HTTPRequestHead& head, qint64 id) {
    // The processing copy stays in m_processingFlows here: the response reports still need it.
    const auto processing = processingFlow(id);
    if (!processing)
        return std::nullopt;
    // The flag is inverted: a body whose coding was undone gives false, one left coded gives true,
    // and no attempt gives none.
    const auto codingKept =
        head.bodyContentDecoded ? std::optional(!*head.bodyContentDecoded) : std::nullopt;
    // The body is built against the processing request and stored on it as well, so the
    // engine-side copy matches the published one.
    auto decoded = Flow::HttpMessage::Body::make(body, processing->request().get(), codingKept);
    processing->request()->setBody(decoded);
    // The date is taken on the engine thread when the body completes, not when the main thread
    // runs the step.
    hand([this, id, decoded, date = Date::now()] {
        updateFlow(id, true, [&](Flow& flow) {
            flow.request()->setStartDate(date);
            flow.request()->setBody(decoded);
            return true;
        });
    });
    return std::nullopt;
}

void FlowStore::requestBodySent(qint64 sent, qint64 expected, qint64 id) {
    // Example: with expected 1000, sent 400 carries no date and sent 1000 carries one; any later
    // report leaves the first end date in place.
    const auto date = sent >= expected ? std::optional(Date::now()) : std::nullopt;
    hand([this, id, sent, date] {
        // false: progress changes are announced but observers are not told.
        updateFlow(id, false, [&](Flow& flow) {
            const auto& request = flow.request();
            request->setCountOfTransmittedBodyBytes(sent);
            if (!request->endDate() && date)
                request->setEndDate(date);
            return true;
        });
    });
}

void FlowStore::responseBodyReceived(qint64 received, qint64 expected, qint64 id) {
    const auto date = received >= expected ? std::optional(Date::now()) : std::nullopt;
    hand([this, id, received, date] {
        updateFlow(id, false, [&](Flow& flow) {
            const auto& response = flow.response();
            // Before the response head arrives there is nothing to count, so the step reports no
            // change.
            if (!response)
                return false;
            response->setCountOfTransmittedBodyBytes(received);
            if (!response->endDate() && date)
                response->setEndDate(date);
            return true;
        });
    });
}

void FlowStore::responseHeadReceived(const HTTPResponseHead& head, bool isWebSocket, qint64 id) {
    // Taken before the lookup, so the head date also serves as the request end date below.
    const Date date = Date::now();
    const auto processing = processingFlow(id);
    if (!processing)
        return;
    processing->setResponse(responseFromHead(head, isWebSocket));
    // The kept flow gets its own response, built here too so the main thread only links it.
    hand([this, id, response = responseFromHead(head, isWebSocket), date] {
        updateFlow(id, true, [&](Flow& flow) {
            response->setHeadDate(date);
            flow.setResponse(response);
            // When no body report set the request end, the response head time closes it.
            if (!flow.request()->endDate())
                flow.request()->setEndDate(date);
            return true;
        });
    });
}

void FlowStore::responseStreamingStarted(qint64 id) {
    // From here on the processing copy is gone, so responseCompleted and WebSocket messages for
    // this id return early; the end comes through responseStreamEnded.
    takeProcessingFlow(id);
    hand([this, id] {
        updateFlow(id, true, [&](Flow& flow) {
            if (!flow.response())
                return false;
            flow.response()->setStreaming(true);
            return true;
        });
    });
}

void FlowStore::responseCompleted(QByteArray& body, HTTPResponseHead&, qint64 id) {
    const Date date = Date::now();
    // Taking the copy ends engine-side tracking of the flow; a flow with no response head yet
    // hands no step.
    const auto processing = takeProcessingFlow(id);
    if (!processing || !processing->response())
        return;
    auto decoded = Flow::HttpMessage::Body::make(body, processing->response().get());
    hand([this, id, decoded, date] {
        updateFlow(id, true, [&](Flow& flow) {
            const auto& response = flow.response();
            if (!response)
                return false;
            response->setBody(decoded);
            // Set without the endDate check, so it replaces any end date set by
            // responseBodyReceived.
            response->setEndDate(date);
            return true;
        });
    });
}

void FlowStore::responseStreamEnded(qint64 id) {
    hand([this, id] {
        updateFlow(id, true, [&](Flow& flow) {
            const auto& response = flow.response();
            if (!response)
                return false;
            // The streamed marker body is set instead of bytes, since streamed bytes were not
            // collected.
            response->setBody(Flow::HttpMessage::Body::streamedBody());
            return true;
        });
    });
}

void FlowStore::flowFailed(QString error, qint64 id) {
    // Dropping the processing copy makes later reports for this id that need it return early.
    takeProcessingFlow(id);
    hand([this, id, error = std::move(error)] {
        updateFlow(id, true, [&](Flow& flow) {
            flow.setError(error);
            return true;
        });
    });
}

void FlowStore::webSocketMessageReceived(Flow::WebSocket::Sender sender,
                                         const Flow::WebSocket::Message::Content& content,
                                         qint64 id) {
    const auto processing = processingFlow(id);
    // Messages only count for a flow whose processing copy holds a response made with isWebSocket
    // true.
    if (!processing || !processing->response() || !processing->response()->webSocket())
        return;
    // Only the published flow keeps the messages: a copy here would hold every message of a
    // long-lived WebSocket until it closes, also after the flow was removed.
    Flow::WebSocket::Message message{content, sender, Date::now()};
    hand([this, id, message = std::move(message)] {
        updateFlow(id, true, [&](Flow& flow) {
            const auto& response = flow.response();
            if (!response || !response->webSocket())
                return false;
            response->appendWebSocketMessage(message);
            return true;
        });
    });
}

void FlowStore::webSocketClosed(Flow::WebSocket::Sender sender,
                                const Flow::WebSocket::CloseMessage::Content& content, qint64 id) {
    Flow::WebSocket::CloseMessage close{Date::now(), content, sender};
    // After the close, webSocketMessageReceived finds no processing copy and drops further
    // messages for this id.
    takeProcessingFlow(id);
    hand([this, id, close = std::move(close)] {
        updateFlow(id, true, [&](Flow& flow) {
            const auto& response = flow.response();
            // The first close is the one that started the closing handshake; the other
            // side's answer echoes it and must not take its place.
            if (!response || !response->webSocket() || response->webSocket()->closeMessage())
                return false;
            response->setWebSocketCloseMessage(close);
            return true;
        });
    });
}

} // namespace wendax
