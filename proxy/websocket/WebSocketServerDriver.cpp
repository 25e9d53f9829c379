/*
 * Runs the server side of a WebSocket over bytes that are handed to it. make checks the request
 * and creates the driver, and start writes the 101 answer. execute feeds the client's bytes
 * through a reader that expects masked frames and turns its events into delegate calls, while the
 * send methods encode frames and pass them to the delegate's write. m_phase moves from Created to
 * Open, to CloseSent once sendClose has run, and then to Closed; start, execute and the send
 * methods check it first. The delegate is held weakly and fetched again before each call, because
 * any earlier callback may release it.
 */
#include "proxy/websocket/WebSocketServerDriver.h"

namespace wendax {

WebSocketFrame makeCloseFrame(int code, const std::optional<QString>& reason) {
    // Codes that only describe a close locally never go on the wire.
    std::optional<int> wireCode = code;
    // A reason is written only together with a status code, so a close sent without a code carries
    // no reason either.
    if (code == WebSocketCloseCode::noStatusReceived)
        wireCode.reset();
    else if (code == WebSocketCloseCode::abnormalClosure ||
             code == WebSocketCloseCode::tlsHandshake)
        wireCode = WebSocketCloseCode::goingAway;
    WebSocketFrame frame;
    frame.opcode = WebSocketFrame::Opcode::Close;
    frame.payload = encodeClosePayload(wireCode, wireCode ? reason.value_or(QString()) : QString());
    return frame;
}

std::shared_ptr<WebSocketServerDriver>
WebSocketServerDriver::make(const WebSocketRequest& request) {
    // Any problem gives no driver. Otherwise requestProblem has already required the key, so
    // headerValue holds a value here.
    if (WebSocketHandshake::requestProblem(request.method, request.headers))
        return nullptr;
    return std::make_shared<WebSocketServerDriver>(
        request.headers.headerValue("sec-websocket-key")->trimmed());
}

WebSocketServerDriver::WebSocketServerDriver(QByteArray clientKey)
    : m_clientKey(std::move(clientKey)) {}

void WebSocketServerDriver::start() {
    if (m_phase != Phase::Created)
        return;
    // Holding a shared pointer to itself keeps the driver alive while delegate calls run.
    // shared_from_this requires the driver to be owned by a shared_ptr, as make provides.
    const auto self = shared_from_this();
    std::optional<QMap<QByteArray, QByteArray>> extra;
    if (const auto d = delegate())
        extra = d->wsServerDriverWillOpen();
    HttpHeaderCollection headers;
    headers.append("Upgrade", "websocket");
    headers.append("Connection", "Upgrade");
    headers.append("Sec-WebSocket-Accept", WebSocketHandshake::acceptKey(m_clientKey));
    if (extra) {
        // QMap walks its keys in sorted order, so the extra fields follow the driver's own fields
        // in that order. Names are compared in lower case, so "UPGRADE" is skipped as well.
        for (auto it = extra->cbegin(); it != extra->cend(); ++it) {
            const QByteArray name = it.key().toLower();
            // Ours win; no extension is agreed since none is implemented.
            if (name == "upgrade" || name == "connection" || name == "sec-websocket-accept" ||
                name == "sec-websocket-extensions")
                continue;
            headers.append(it.key(), it.value());
        }
    }
    // The phase becomes Open before the delegate writes the answer or hears of the open, so sends
    // made from those callbacks go out.
    m_phase = Phase::Open;
    if (const auto d = delegate()) {
        d->wsServerDriverWrite("HTTP/1.1 101 Switching Protocols\r\n" + headers.headerBytes() +
                               "\r\n");
    }
    if (const auto d = delegate())
        d->wsServerDriverDidOpen();
}

void WebSocketServerDriver::execute(QByteArrayView bytes) {
    // In CloseSent the driver still reads, so that it receives the client's answer to its own
    // close.
    if (m_phase != Phase::Open && m_phase != Phase::CloseSent)
        return;
    const auto self = shared_from_this();
    WebSocketMessageReader::Result result = m_reader.feed(bytes);
    for (WebSocketEvent& event : result.events) {
        // A delegate call earlier in this loop, such as a nested execute, may have closed the
        // driver; the remaining events are then dropped.
        if (m_phase == Phase::Closed)
            return;
        const auto d = delegate();
        switch (event.kind) {
        case WebSocketEvent::Kind::Text:
            if (d)
                d->wsServerDriverDidReceiveMessage(WebSocketMessage(std::move(event.text)));
            break;
        case WebSocketEvent::Kind::Binary:
            if (d)
                d->wsServerDriverDidReceiveMessage(WebSocketMessage(std::move(event.data)));
            break;
        case WebSocketEvent::Kind::Ping:
            // An empty ping payload reaches the delegate as std::nullopt.
            if (d)
                d->wsServerDriverDidReceivePing(event.data.isEmpty() ? std::nullopt
                                                                     : std::optional(event.data));
            break;
        case WebSocketEvent::Kind::Pong:
            if (d)
                d->wsServerDriverDidReceivePong(event.data.isEmpty() ? std::nullopt
                                                                     : std::optional(event.data));
            break;
        case WebSocketEvent::Kind::Close:
            // The client's close is answered at once, unless it answers ours.
            if (m_phase == Phase::Open)
                send(makeCloseFrame(event.closeCode, event.reason));
            // The echoed code passes through makeCloseFrame, so a client close with no status
            // arrives as 1005 and is answered with an empty close frame. The phase is set to
            // Closed before the delegate hears of it, so sends made from wsServerDriverDidClose do
            // nothing.
            m_phase = Phase::Closed;
            if (const auto after = delegate())
                after->wsServerDriverDidClose(event.closeCode, event.reason);
            return;
        }
    }
    // A reader error goes to the client as a close frame with the error's code and description,
    // but only while Open; in CloseSent a close has already gone out.
    if (result.error && m_phase != Phase::Closed) {
        if (m_phase == Phase::Open)
            send(makeCloseFrame(result.error->closeCode, result.error->description));
        m_phase = Phase::Closed;
        if (const auto d = delegate())
            d->wsServerDriverDidFail(
                WebSocketError{result.error->description, result.error->closeCode});
    }
}

void WebSocketServerDriver::send(const WebSocketFrame& frame) {
    // A large payload follows its header as it is, without a copy.
    constexpr qsizetype largePayload = 64 * 1024;
    const auto d = delegate();
    if (!d)
        return;
    // A frame whose payload is under 64 KiB is written as one buffer. A larger one is written as
    // its header first and then its payload in a second write.
    if (frame.payload.size() < largePayload) {
        d->wsServerDriverWrite(frame.encode(std::nullopt));
        return;
    }
    d->wsServerDriverWrite(frame.encodeHeader(std::nullopt));
    // The delegate is fetched again because the first write may have released it; in that case the
    // payload is not written.
    if (const auto after = delegate())
        after->wsServerDriverWrite(frame.payload);
}

void WebSocketServerDriver::sendText(const QString& text) {
    if (m_phase == Phase::Open)
        send({true, WebSocketFrame::Opcode::Text, text.toUtf8()});
}

void WebSocketServerDriver::sendBinary(const QByteArray& data) {
    if (m_phase == Phase::Open)
        send({true, WebSocketFrame::Opcode::Binary, data});
}

void WebSocketServerDriver::sendPong(const std::optional<QByteArray>& payload) {
    if (m_phase == Phase::Open)
        send({true, WebSocketFrame::Opcode::Pong, payload.value_or(QByteArray())});
}

void WebSocketServerDriver::sendClose(int code, const std::optional<QString>& reason) {
    // Only one close frame is ever sent. From CloseSent onward, this method and the other send
    // methods do nothing.
    if (m_phase != Phase::Open)
        return;
    m_phase = Phase::CloseSent;
    send(makeCloseFrame(code, reason));
}

} // namespace wendax
