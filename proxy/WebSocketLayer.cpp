/*
 * Relays a WebSocket upgrade. The request is recorded, its URL is checked, and an upstream
 * WebSocketClient is opened, while the client's bytes are held until that client opens. On open,
 * the 101 head is recorded, and a server driver built from the request takes the held bytes and
 * talks to the client. From then on each message in either direction is recorded before it is
 * forwarded, and reading is paused on whichever side feeds a congested peer. A close or failure on
 * one side closes the other, sets the state to Done and reports to the store. Handlers hold
 * shared_from_this and check m_state again after calls into the store or either peer, since those
 * calls may end the relay.
 */
#include "proxy/WebSocketLayer.h"

#include "Core/ProxyServerDelegate.h"
#include "proxy/HTTPWriter.h"
#include "proxy/upstream/HTTPRequestSession.h"
#include "proxy/upstream/URLRepair.h"
#include "proxy/upstream/UpstreamURL.h"

namespace wendax {

namespace {

using Sender = Flow::WebSocket::Sender;

// This is the body of the 502 answer sent when the upstream fails before it opens.
const QByteArray badGatewayBody = "Unable to connect to the WebSocket server.";

// The URL text when it is usable as it is or after repair.
std::optional<QString> usableURL(const QString& text) {
    const auto parses = [](const QString& url, bool encodeNonAscii) {
        QString forConnection = url;
        if (url.startsWith(QLatin1String("ws://"), Qt::CaseInsensitive))
            forConnection = QStringLiteral("http://") + url.mid(5);
        else if (url.startsWith(QLatin1String("wss://"), Qt::CaseInsensitive))
            forConnection = QStringLiteral("https://") + url.mid(6);
        return UpstreamURL::parse(forConnection, encodeNonAscii).has_value();
    };
    // The text is first checked as it stands, without encoding non-ASCII characters; a repaired
    // form is accepted only if it parses with that encoding.
    if (parses(text, false))
        return text;
    const auto repaired = repairURLString(text);
    if (repaired && parses(*repaired, true))
        return repaired;
    return std::nullopt;
}

// The fields as a URL request holds them: a later field of the same name replaces the
// value of an earlier one, in the earlier one's place.
HttpHeaderCollection requestFields(const HttpHeaderCollection& headers) {
    HttpHeaderCollection::Items items;
    for (const HttpHeaderItem& item : headers) {
        // Each field is searched for among the kept ones. For example, "X: 1", "Y: 2", "X: 3" give
        // "X: 3", "Y: 2": the earlier spelling and place are kept, with the later value.
        const auto same = std::find_if(items.begin(), items.end(), [&](const HttpHeaderItem& i) {
            return headerNameEquals(i.field, item.field);
        });
        if (same != items.end())
            same->value = item.value;
        else
            items.append(item);
    }
    return HttpHeaderCollection(std::move(items));
}

Flow::WebSocket::Message::Content contentOf(const WebSocketMessage& message) {
    if (const auto* text = std::get_if<QString>(&message))
        return *text;
    return std::get<QByteArray>(message);
}

} // namespace

std::shared_ptr<WebSocketLayer> WebSocketLayer::make(const LayerContext& context,
                                                     WeakLayerIODelegate delegate,
                                                     const HTTPRequestHead& head,
                                                     const HTTPLayerPosition& position) {
    // start runs after make_shared because it passes weak_from_this() to the client, and that
    // pointer is empty in the constructor.
    auto layer = std::make_shared<WebSocketLayer>(context, std::move(delegate));
    layer->start(head, position);
    return layer;
}

WebSocketLayer::WebSocketLayer(const LayerContext& context, WeakLayerIODelegate delegate)
    : m_context(context), m_delegate(std::move(delegate)) {}

void WebSocketLayer::start(HTTPRequestHead head, const HTTPLayerPosition& position) {
    // An origin-form target such as "/chat" gets the origin that position gives for the ws or wss
    // scheme, so the store and the upstream both see an absolute URL.
    if (head.url.startsWith('/'))
        head.url.prepend(
            position.originPrefix(QStringLiteral("ws"), QStringLiteral("wss")).toUtf8());
    if (const auto s = store())
        m_id = s->requestHeadReceived(head);
    // The upgrade is recorded as a complete request with an empty body at once; the outcome of
    // requestCompleted is not used.
    if (const auto s = store()) {
        QByteArray body;
        (void)s->requestCompleted(body, head, m_id);
    }
    const auto url = usableURL(QString::fromUtf8(head.url));
    if (!url) {
        // A URL that cannot be used even after repair gets a 400 answer, and no upstream is tried.
        rejectUpgrade();
        return;
    }
    WebSocketRequest request{*url, head.method, requestFields(head.wireHeaders())};
    auto client = WebSocketClient::make(request, m_context.requestSession.get());
    if (!client) {
        rejectUpgrade();
        return;
    }
    client->setDelegate(weak_from_this());
    client->open();
    // The Connecting state keeps an empty buffer for the client's early bytes, the client, and the
    // request, from which the server driver is built on open.
    m_state = Connecting{{}, std::move(client), std::move(request), AnswerWait(m_context.progress)};
}

void WebSocketLayer::rejectUpgrade() {
    // Done is set first so that any later callback finds no relay.
    m_state = Done{};
    if (const auto io = m_delegate.lock()) {
        io->write(HTTPWriter::serializeResponse(400, "Bad request", std::nullopt, {}));
        io->disconnect();
    }
    reportFailure(NotWebSocketRequest::description());
}

void WebSocketLayer::reportFailure(const QString& error) {
    if (const auto s = store())
        s->flowFailed(error, m_id);
}

void WebSocketLayer::input(const QByteArray& data) {
    // This keeps the layer alive while the driver's execute may call back and end the relay.
    const auto self = shared_from_this();
    if (auto* connecting = std::get_if<Connecting>(&m_state))
        connecting->clientHead += data;
    else if (auto* connected = std::get_if<Connected>(&m_state))
        connected->wsServerDriver->execute(data);
}

void WebSocketLayer::close(const std::optional<LayerError>&) {
    const auto self = shared_from_this();
    std::shared_ptr<WebSocketClient> client;
    if (auto* connecting = std::get_if<Connecting>(&m_state))
        client = connecting->wsClient;
    else if (auto* connected = std::get_if<Connected>(&m_state))
        client = connected->wsClient;
    else
        return;
    // Done is set before client->close so that callbacks raised by the close find nothing to act
    // on.
    m_state = Done{};
    client->close();
    // The client side's own error is not passed on.
    reportFailure(AbortedError::description());
}

void WebSocketLayer::wsClientDidOpen() {
    const auto self = shared_from_this();
    auto* connecting = std::get_if<Connecting>(&m_state);
    if (!connecting)
        return;
    HTTPResponseHead responseHead;
    responseHead.statusCode = 101;
    responseHead.reasonPhrase = "Switching protocols";
    responseHead.httpVersion = HttpVersion{1, 1};
    responseHead.headers = connecting->wsClient->responseHeaders();
    if (const auto s = store())
        s->responseHeadReceived(responseHead, true, m_id);
    // The store may have ended the relay during the report.
    if (!std::holds_alternative<Connecting>(m_state))
        return;
    Connecting old = std::move(std::get<Connecting>(m_state));
    auto driver = WebSocketServerDriver::make(old.urlRequest);
    if (!driver) {
        // The client's request was checked when the upstream was made; kept for safety.
        old.wsClient->close();
        rejectUpgrade();
        return;
    }
    driver->setDelegate(weak_from_this());
    // Connected must hold the response head before start, because wsServerDriverWillOpen reads the
    // upstream's headers from it.
    m_state = Connected{driver, old.wsClient, std::move(responseHead)};
    driver->start();
    // start may already have ended the relay; otherwise the bytes the client sent during the
    // connect are replayed to the driver.
    if (std::holds_alternative<Connected>(m_state))
        driver->execute(old.clientHead);
}

// The driver answers the client's upgrade with the headers the upstream answered with, and with
// none once the relay is not connected.
std::optional<QMap<QByteArray, QByteArray>> WebSocketLayer::wsServerDriverWillOpen() {
    if (const auto* connected = std::get_if<Connected>(&m_state))
        return connected->responseHead.headers.headerDictionary();
    return std::nullopt;
}

void WebSocketLayer::wsServerDriverWrite(const QByteArray& bytes) {
    writeTo(m_delegate, bytes);
}

namespace {

// Text stays text and binary stays binary across the relay.
template <typename Peer> void sendMessage(Peer& peer, const WebSocketMessage& message) {
    if (const auto* text = std::get_if<QString>(&message))
        peer.sendText(*text);
    else
        peer.sendBinary(std::get<QByteArray>(message));
}

} // namespace

// Recorded before it is forwarded; the report may end the relay, hence the second check.
template <typename Forward>
void WebSocketLayer::recordAndForward(Sender sender, const WebSocketMessage& message,
                                      Forward forward) {
    // The check is made before recording so that a relay already ended records nothing more.
    const auto self = shared_from_this();
    if (!std::holds_alternative<Connected>(m_state))
        return;
    if (const auto s = store())
        s->webSocketMessageReceived(sender, contentOf(message), m_id);
    if (const auto* connected = std::get_if<Connected>(&m_state))
        forward(*connected);
}

void WebSocketLayer::wsClientDidReceiveMessage(const WebSocketMessage& message) {
    // A server message goes to the client through the driver; afterwards the client connection's
    // backlog is checked.
    recordAndForward(Sender::server, message, [&](const Connected& connected) {
        sendMessage(*connected.wsServerDriver, message);
    });
    holdBackServerIfCongested();
}

void WebSocketLayer::wsServerDriverDidReceiveMessage(const WebSocketMessage& message) {
    recordAndForward(Sender::client, message, [&](const Connected& connected) {
        sendMessage(*connected.wsClient, message);
    });
    holdBackClientIfCongested();
}

// When more than highWater bytes wait to go to the client, reading from the upstream pauses until
// the client connection drains. The flag keeps this to one pending resume at a time.
void WebSocketLayer::holdBackServerIfCongested() {
    const auto* connected = std::get_if<Connected>(&m_state);
    const auto io = m_delegate.lock();
    if (!connected || !io || m_serverHeldBack || io->unsentBytes() <= LayerIODelegate::highWater)
        return;
    m_serverHeldBack = true;
    connected->wsClient->setReadingPaused(true);
    io->whenDrained([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->m_serverHeldBack = false;
        // The relay may have ended while draining; in that case there is no client left to resume.
        if (const auto* state = std::get_if<Connected>(&self->m_state))
            state->wsClient->setReadingPaused(false);
    });
}

// The client's input pauses while the upstream has more than highWater bytes to send, and resumes
// once it drains.
void WebSocketLayer::holdBackClientIfCongested() {
    const auto* connected = std::get_if<Connected>(&m_state);
    const auto io = m_delegate.lock();
    if (!connected || !io || m_clientHeldBack ||
        connected->wsClient->unsentBytes() <= LayerIODelegate::highWater)
        return;
    m_clientHeldBack = true;
    io->setInputPaused(true);
    connected->wsClient->whenDrained([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->m_clientHeldBack = false;
        if (const auto client = self->m_delegate.lock())
            client->setInputPaused(false);
    });
}

// The client's pings are answered by the relay itself and never reach the server.
void WebSocketLayer::wsServerDriverDidReceivePing(const std::optional<QByteArray>& payload) {
    if (const auto* connected = std::get_if<Connected>(&m_state))
        connected->wsServerDriver->sendPong(payload);
}

// A server close is recorded and passed to the client, but the state stays Connected, so messages
// still flow until the client answers.
void WebSocketLayer::wsClientDidClose(int code, const std::optional<QString>& reason, bool) {
    const auto self = shared_from_this();
    if (!std::holds_alternative<Connected>(m_state))
        return;
    if (const auto s = store())
        s->webSocketClosed(Sender::server, {code, reason}, m_id);
    // The relay ends when the client answers the close.
    if (const auto* connected = std::get_if<Connected>(&m_state))
        connected->wsServerDriver->sendClose(code, reason);
}

// The client's close ends the relay: the client connection is dropped, the close is recorded, and
// the upstream gets the same code and reason.
void WebSocketLayer::wsServerDriverDidClose(int code, const std::optional<QString>& reason) {
    const auto self = shared_from_this();
    auto* connected = std::get_if<Connected>(&m_state);
    if (!connected) {
        m_state = Done{};
        return;
    }
    const std::shared_ptr<WebSocketClient> client = connected->wsClient;
    m_state = Done{};
    disconnectFrom(m_delegate);
    if (const auto s = store())
        s->webSocketClosed(Sender::client, {code, reason}, m_id);
    client->close(code, reason);
}

void WebSocketLayer::wsClientDidFail(const std::optional<WebSocketError>& error) {
    const auto self = shared_from_this();
    const QString description = error ? error->description : UnKnownError::description();
    // Before the upgrade is answered, the client gets a 502 instead of a 101.
    if (std::holds_alternative<Connecting>(m_state)) {
        m_state = Done{};
        if (const auto io = m_delegate.lock()) {
            io->write(
                HTTPWriter::serializeResponse(502, "Bad gateway", std::nullopt, badGatewayBody));
            io->disconnect();
        }
        reportFailure(description);
        return;
    }
    if (auto* connected = std::get_if<Connected>(&m_state)) {
        const std::shared_ptr<WebSocketClient> client = connected->wsClient;
        const std::shared_ptr<WebSocketServerDriver> driver = connected->wsServerDriver;
        m_state = Done{};
        client->close();
        // The server sent more than may be kept and was told so (1009); the client is
        // told that the relay goes away rather than losing its connection unexplained.
        if (error && error->closeCode == WebSocketCloseCode::messageTooBig)
            driver->sendClose(WebSocketCloseCode::goingAway, error->description);
        disconnectFrom(m_delegate);
        reportFailure(description);
    }
}

void WebSocketLayer::wsServerDriverDidFail(const std::optional<WebSocketError>& error) {
    const auto self = shared_from_this();
    // Without a connected relay, only the state changes: nothing is reported and no peer is
    // closed.
    auto* connected = std::get_if<Connected>(&m_state);
    if (!connected) {
        m_state = Done{};
        return;
    }
    const std::shared_ptr<WebSocketClient> client = connected->wsClient;
    m_state = Done{};
    // The client sent more than may be kept and was told so (1009); the server is told
    // that the relay goes away.
    if (error && error->closeCode == WebSocketCloseCode::messageTooBig)
        client->close(WebSocketCloseCode::goingAway, error->description);
    else
        client->close();
    disconnectFrom(m_delegate);
    reportFailure(error ? error->description : UnKnownError::description());
}

} // namespace wendax
