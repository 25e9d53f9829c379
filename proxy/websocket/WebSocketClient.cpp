/*
 * Runs one WebSocket connection from this proxy to a server. make builds the endpoint and the
 * handshake bytes, and open starts an upstream connection and a handshake deadline. The
 * connection's callbacks then move the client through Connecting, Handshaking, Open and Closed.
 * Incoming bytes go to readHandshake until the 101 answer is checked, and after that to the
 * message reader, whose events reach the delegate or are answered here. Small outgoing frames are
 * masked and written at once; others are queued in m_outgoing and handed over as the connection's
 * unsent bytes fall below the low-water mark. If close leaves frames queued, the client keeps a
 * shared pointer to itself until they have gone, the connection ends or the drain deadline fires.
 */
#include "proxy/websocket/WebSocketClient.h"

#include "proxy/EngineDeadlines.h"
#include "proxy/LayerIODelegate.h"
#include "proxy/upstream/HTTPRequestSession.h"
#include "proxy/upstream/UpstreamURL.h"
#include "proxy/websocket/WebSocketServerDriver.h"

#include <QRandomGenerator>
#include <QTimer>

namespace wendax {

namespace {

// Limits how much of the answer is buffered before its blank line arrives; past this the handshake
// fails.
constexpr qsizetype maxHandshakeAnswer = 64 * 1024;
// A large payload toward the server is masked this much at a time.
constexpr qsizetype maskedPiece = 256 * 1024;
// How long a closed client waits for the server to take what was sent before the close.
constexpr int drainMs = 120 * 1000;

// ws and wss are http and https for the connection.
QString connectionURL(const QString& url) {
    if (url.startsWith(QLatin1String("ws://"), Qt::CaseInsensitive))
        return QStringLiteral("http://") + url.mid(5);
    if (url.startsWith(QLatin1String("wss://"), Qt::CaseInsensitive))
        return QStringLiteral("https://") + url.mid(6);
    // Any other scheme passes through unchanged, so http and https URLs are used as given and
    // anything else is left for UpstreamURL::parse to refuse.
    return url;
}

// Each frame gets a fresh key, whose four bytes are taken high byte first from one 32-bit random
// value.
std::array<std::uint8_t, 4> maskKey() {
    const quint32 value = QRandomGenerator::global()->generate();
    return {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
            std::uint8_t(value)};
}

} // namespace

std::shared_ptr<WebSocketClient> WebSocketClient::make(const WebSocketRequest& request,
                                                       const HTTPRequestSession* session) {
    // Because encodeNonAscii is true, non-ASCII characters in the URL are sent percent-encoded as
    // UTF-8 instead of failing the parse.
    const auto url = UpstreamURL::parse(connectionURL(request.url), true);
    if (!url || WebSocketHandshake::requestProblem(request.method, request.headers))
        return nullptr;
    // With a session, the session chooses the endpoint for this URL; without one, the endpoint is
    // filled straight from the parsed URL.
    UpstreamEndpoint endpoint = session ? session->endpointFor(*url) : UpstreamEndpoint{};
    if (!session) {
        endpoint.tls = url->tls;
        endpoint.host = url->host;
        endpoint.port = url->port;
    }
    endpoint.tunnel = true;

    // Kept in m_key so that readHandshake can check the server's Sec-WebSocket-Accept against it.
    const QByteArray key = WebSocketHandshake::makeKey();
    HttpHeaderCollection::Items items;
    bool hasHost = false;
    for (const HttpHeaderItem& item : request.headers) {
        const QByteArray name = item.field.toLower();
        if (name == "sec-websocket-key") {
            // The server's accept key must answer our own handshake.
            items.append({item.field, key});
            continue;
        }
        // Extension offers are dropped, so a server that picks one is refused in readHandshake.
        // Proxy-only fields and body-length fields are dropped as well, since the handshake
        // carries no body.
        if (name == "sec-websocket-extensions" || name == "proxy-connection" ||
            name == "proxy-authorization" || name == "content-length" ||
            name == "transfer-encoding")
            continue;
        if (name == "host")
            hasHost = true;
        items.append(item);
    }
    // A Host field is added, at the front, only when the caller gave none; its value is the URL's
    // authority as written.
    if (!hasHost)
        items.prepend({"Host", url->hostHeader});
    // Builds a request line such as "GET /chat?x=1 HTTP/1.1", then the header block and the empty
    // line that ends it.
    const QByteArray handshake = request.method + ' ' + url->target + " HTTP/1.1\r\n" +
                                 HttpHeaderCollection(items).headerBytes() + "\r\n";
    return std::make_shared<WebSocketClient>(std::move(endpoint), handshake, key);
}

WebSocketClient::WebSocketClient(UpstreamEndpoint endpoint, QByteArray handshake, QByteArray key)
    : m_endpoint(std::move(endpoint)), m_handshake(std::move(handshake)), m_key(std::move(key)) {}

WebSocketClient::~WebSocketClient() {
    release();
}

// Drain handlers are dropped first, so none runs after release. Queued frames are then handed over
// in full before the connection is told to close once written. Clearing the pointer makes any
// later callback from that connection fail the `&connection != m_connection` checks.
void WebSocketClient::release() {
    m_drainHandlers.clear();
    if (!m_connection)
        return;
    // What was sent before the end still goes, in order.
    writeOutgoing(true);
    UpstreamConnection* connection = std::exchange(m_connection, nullptr);
    connection->closeAfterWritingAndDelete();
}

// Only the first call acts. The deadline holds a weak pointer, so it does not keep the client
// alive; it fails the client only if the handshake is still unfinished when it fires.
void WebSocketClient::open() {
    if (m_phase != Phase::Created)
        return;
    m_phase = Phase::Connecting;
    m_handshakeDeadline.start(engineDeadlines().webSocketHandshakeMs, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (self && (self->m_phase == Phase::Connecting || self->m_phase == Phase::Handshaking))
            self->fail(
                QStringLiteral("The WebSocket server did not answer the handshake in time."));
    });
    m_connection = new UpstreamConnection(m_endpoint);
    m_connection->setClient(this);
    m_connection->open();
}

void WebSocketClient::connectionReady(UpstreamConnection& connection) {
    // Readiness from a connection that is not the current one, or that comes outside Connecting,
    // is ignored, so the handshake is written only once.
    if (&connection != m_connection || m_phase != Phase::Connecting)
        return;
    m_phase = Phase::Handshaking;
    connection.write(m_handshake);
}

void WebSocketClient::connectionFailed(UpstreamConnection& connection,
                                       const HTTPRequestError& error) {
    if (&connection != m_connection)
        return;
    // While draining after close, the delegate is already gone, so a failure only ends the
    // draining.
    if (m_drainingSelf) {
        finishDraining();
        return;
    }
    fail(error.localizedDescription);
}

void WebSocketClient::fail(const QString& description, int closeCode) {
    // Taken before anything else, so this client stays alive while the delegate runs, even if the
    // delegate drops its last reference. A call made once Closed does nothing.
    const auto self = shared_from_this();
    if (m_phase == Phase::Closed)
        return;
    m_phase = Phase::Closed;
    m_handshakeDeadline.stop();
    release();
    if (const auto d = delegate())
        d->wsClientDidFail(WebSocketError{description, closeCode});
}

void WebSocketClient::connectionReadable(UpstreamConnection& connection) {
    // While paused, the bytes stay in the connection until setReadingPaused(false) reads them.
    if (&connection != m_connection || m_readingPaused)
        return;
    const auto self = shared_from_this();
    const QByteArray bytes = connection.readAll();
    if (m_phase == Phase::Handshaking)
        readHandshake(bytes);
    else if (m_phase == Phase::Open)
        readFrames(bytes);
}

void WebSocketClient::readHandshake(const QByteArray& bytes) {
    // Bytes collect in m_answer until "\r\n\r\n" appears, so an answer that comes in three reads
    // is parsed only after the third.
    m_answer += bytes;
    const qsizetype end = m_answer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_answer.size() > maxHandshakeAnswer)
            fail(QStringLiteral("The server's handshake answer is too large."));
        return;
    }
    const QList<QByteArray> lines = m_answer.left(end).split('\n');
    const QByteArray statusLine = lines.value(0).trimmed();
    const QList<QByteArray> status = statusLine.split(' ');
    // "HTTP/1.1 200 OK" splits into ["HTTP/1.1", "200", "OK"], and status[1] is not "101", so the
    // client fails with that status line as the reason.
    if (!statusLine.startsWith("HTTP/1.") || status.size() < 2 || status[1] != "101") {
        fail(QStringLiteral("The server refused the WebSocket handshake: %1")
                 .arg(QString::fromUtf8(statusLine)));
        return;
    }
    HttpHeaderCollection headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one that starts with a colon, fails the whole handshake rather
        // than being skipped.
        if (colon <= 0) {
            fail(QStringLiteral("The server's handshake answer has a malformed header line."));
            return;
        }
        headers.append(line.left(colon), line.mid(colon + 1).trimmed());
    }
    // Both tokens must be present, and the accept value must equal the one derived from m_key.
    if (!WebSocketHandshake::hasToken(headers, "upgrade", "websocket") ||
        !WebSocketHandshake::hasToken(headers, "connection", "upgrade") ||
        headers.headerValue("sec-websocket-accept").value_or(QByteArray()).trimmed() !=
            WebSocketHandshake::acceptKey(m_key)) {
        fail(QStringLiteral("The server's handshake answer does not accept this WebSocket."));
        return;
    }
    // No extension was offered, so any Sec-WebSocket-Extensions answer is refused.
    if (headers.headerValue("sec-websocket-extensions")) {
        fail(QStringLiteral("The server agreed to an extension that was not offered."));
        return;
    }
    m_responseHeaders = headers;
    // Bytes after the empty line are already the server's first frames; they are decoded once the
    // client is open.
    const QByteArray rest = m_answer.mid(end + 4);
    m_answer.clear();
    m_phase = Phase::Open;
    m_handshakeDeadline.stop();
    if (const auto d = delegate())
        d->wsClientDidOpen();
    // The phase is checked again because wsClientDidOpen may have closed the client.
    if (m_phase == Phase::Open && !rest.isEmpty())
        readFrames(rest);
}

void WebSocketClient::readFrames(QByteArrayView bytes) {
    WebSocketMessageReader::Result result = m_reader.feed(bytes);
    for (WebSocketEvent& event : result.events) {
        // A delegate call or a close frame may have ended the client; if so, the remaining events
        // are dropped.
        if (m_phase != Phase::Open)
            return;
        switch (event.kind) {
        case WebSocketEvent::Kind::Text:
            if (const auto d = delegate())
                d->wsClientDidReceiveMessage(WebSocketMessage(std::move(event.text)));
            break;
        case WebSocketEvent::Kind::Binary:
            if (const auto d = delegate())
                d->wsClientDidReceiveMessage(WebSocketMessage(std::move(event.data)));
            break;
        case WebSocketEvent::Kind::Ping:
            // Answers a ping with a pong that carries the same payload.
            sendFrame({true, WebSocketFrame::Opcode::Pong, event.data});
            break;
        case WebSocketEvent::Kind::Pong:
            break;
        case WebSocketEvent::Kind::Close:
            // A server close is echoed with its own code and reason unless a close was already
            // sent here; the delegate is told it was clean.
            if (!m_closeSent)
                sendFrame(makeCloseFrame(event.closeCode, event.reason));
            m_phase = Phase::Closed;
            release();
            if (const auto d = delegate())
                d->wsClientDidClose(event.closeCode, event.reason, true);
            return;
        }
    }
    // The reader reports an error after the frames that came before it. It is answered with a
    // close frame carrying its code, and then the client fails with that same code.
    if (result.error && m_phase == Phase::Open) {
        sendFrame(makeCloseFrame(result.error->closeCode, result.error->description));
        fail(result.error->description, result.error->closeCode);
    }
}

void WebSocketClient::setReadingPaused(bool paused) {
    if (m_readingPaused == paused)
        return;
    m_readingPaused = paused;
    if (paused || !m_connection)
        return;
    // What the socket holds is read from the event loop: no new readyRead may come for it.
    QTimer::singleShot(0, m_connection, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->m_readingPaused || !self->m_connection)
            return;
        UpstreamConnection& connection = *self->m_connection;
        self->connectionReadable(connection);
        // Once the buffered bytes have been handled, a close that came while paused is delivered,
        // but only if the same connection is still held.
        if (self->m_closedWhilePaused && self->m_connection == &connection) {
            self->m_closedWhilePaused = false;
            self->connectionClosed(connection);
        }
    });
}

// A frame whose header still waits has sent -1, so its whole payload counts. The connection's own
// unsent bytes are added, and the total is 0 once there is no connection.
qint64 WebSocketClient::unsentBytes() const {
    qint64 queued = 0;
    for (const Outgoing& frame : m_outgoing)
        queued += frame.payload.size() - std::max<qsizetype>(frame.sent, 0);
    return m_connection ? m_connection->bytesToWrite() + queued : 0;
}

// A handler given after release or close is dropped, so it never runs.
void WebSocketClient::whenDrained(std::function<void()> handler) {
    if (!m_connection || m_phase == Phase::Closed)
        return;
    m_drainHandlers.push_back(std::move(handler));
}

void WebSocketClient::connectionBytesWritten(UpstreamConnection& connection, qint64) {
    if (&connection != m_connection)
        return;
    // Each write acknowledgement tops up the connection from the queue.
    writeOutgoing(false);
    // While draining, an empty queue ends the drain; otherwise the deadline restarts, so the 120 s
    // are counted from the last progress.
    if (m_drainingSelf) {
        if (m_outgoing.empty())
            finishDraining();
        else
            m_drainDeadline.start(drainMs, [this] { finishDraining(); });
        return;
    }
    // Handlers run only once the queue is empty and the connection holds at most lowWater bytes.
    if (m_drainHandlers.empty() || !m_outgoing.empty() ||
        connection.bytesToWrite() > LayerIODelegate::lowWater)
        return;
    const auto self = shared_from_this();
    std::vector<std::function<void()>> handlers;
    // The handlers are swapped out first, so a handler can register another one for the next
    // drain.
    handlers.swap(m_drainHandlers);
    for (const auto& handler : handlers)
        handler();
}

void WebSocketClient::connectionClosed(UpstreamConnection& connection) {
    if (&connection != m_connection)
        return;
    if (m_drainingSelf) {
        finishDraining();
        return;
    }
    if (m_readingPaused) {
        // What is still buffered is read first, when reading resumes.
        m_closedWhilePaused = true;
        return;
    }
    const auto self = shared_from_this();
    // An open connection that ends without a close frame is reported as 1006 and not clean.
    if (m_phase == Phase::Open) {
        m_phase = Phase::Closed;
        release();
        if (const auto d = delegate())
            d->wsClientDidClose(WebSocketCloseCode::abnormalClosure, std::nullopt, false);
        return;
    }
    if (m_phase == Phase::Handshaking || m_phase == Phase::Connecting)
        fail(QStringLiteral("The server closed the connection during the WebSocket handshake."));
}

void WebSocketClient::sendFrame(const WebSocketFrame& frame) {
    if (!m_connection)
        return;
    const auto key = maskKey();
    // A frame goes out whole only when nothing is queued ahead of it and it is smaller than
    // maskedPiece. Otherwise it joins the queue to keep its order; a 300 KiB message, for
    // instance, goes out as 256 KiB and then 44 KiB.
    if (m_outgoing.empty() && frame.payload.size() < maskedPiece) {
        m_connection->write(frame.encode(key));
        return;
    }
    m_outgoing.push_back({frame.encodeHeader(key), frame.payload, key});
    writeOutgoing(false);
}

void WebSocketClient::writeOutgoing(bool all) {
    while (m_connection && !m_outgoing.empty()) {
        if (!all && m_connection->bytesToWrite() >= LayerIODelegate::lowWater)
            return;
        Outgoing& next = m_outgoing.front();
        // The header is written once; setting sent from -1 to 0 marks it as written.
        if (next.sent < 0) {
            m_connection->write(next.header);
            next.sent = 0;
        }
        const qsizetype left = next.payload.size() - next.sent;
        const qsizetype count = all ? left : std::min(left, maskedPiece);
        if (count > 0) {
            QByteArray piece(next.payload.constData() + next.sent, count);
            // Masking starts at offset next.sent, so the four-byte key cycle carries on across
            // pieces.
            applyMask(piece.data(), count, next.key, next.sent);
            m_connection->write(piece);
            next.sent += count;
        }
        // A frame with an empty payload is removed right after its header is written.
        if (next.sent == next.payload.size())
            m_outgoing.pop_front();
    }
}

void WebSocketClient::sendText(const QString& text) {
    // Text offered before the client is open, or after a close was sent, is dropped without
    // notice.
    if (m_phase == Phase::Open && !m_closeSent)
        sendFrame({true, WebSocketFrame::Opcode::Text, text.toUtf8()});
}

void WebSocketClient::sendBinary(const QByteArray& data) {
    if (m_phase == Phase::Open && !m_closeSent)
        sendFrame({true, WebSocketFrame::Opcode::Binary, data});
}

void WebSocketClient::close(int code, const std::optional<QString>& reason) {
    // A close frame is sent only once, and only while open. In every case the phase becomes Closed
    // and the delegate is dropped, so nothing more is reported.
    if (m_phase == Phase::Open && !m_closeSent) {
        m_closeSent = true;
        sendFrame(makeCloseFrame(code, reason));
    }
    m_phase = Phase::Closed;
    m_delegate.reset();
    if (!m_outgoing.empty() && m_connection) {
        // What is still to go, the close included, goes at the server's pace; this client
        // lives until it has gone, or the server has taken nothing for a long while.
        m_drainingSelf = shared_from_this();
        m_drainDeadline.start(drainMs, [this] { finishDraining(); });
        return;
    }
    release();
}

void WebSocketClient::finishDraining() {
    // Moving the self reference into a local keeps the client alive through release; it may be
    // destroyed when this returns.
    const auto self = std::exchange(m_drainingSelf, nullptr);
    m_drainDeadline.stop();
    release();
}

void WebSocketClient::close() {
    close(WebSocketCloseCode::normal, std::nullopt);
}

} // namespace wendax
