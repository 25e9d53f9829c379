/*
 * Reads a client's HTTP requests through a parser whose callbacks drive a state machine: Idle,
 * ReadingHeaders, ReadingBody holding its PlainHTTPLayer exchange, UpgradeOrTunnel holding the
 * next layer, and Done. A plain request gets an HTTPWriter whose output comes back through
 * writerOutput to the client. The writer's finish ends the connection, so one exchange runs per
 * connection. A CONNECT passes the rest of the stream to a TunnelLayer, and a WebSocket upgrade
 * passes it to the relay. One Deadline guards first the head and then a stalled body, each ending
 * in a 408.
 */
#include "proxy/HTTPLayer.h"

#include "proxy/EngineDeadlines.h"
#include "proxy/EngineHooks.h"
#include "proxy/PlainHTTPLayer.h"
#include "proxy/TunnelLayer.h"
#include "proxy/websocket/WebSocketHandshake.h"

namespace wendax {

namespace {

// A short plain-text answer for a request this layer ends itself.
QByteArray refusal(std::uint32_t status, const QByteArray& reason, const QString& line) {
    HttpHeaderCollection headers;
    headers.append("Content-Type", "text/plain; charset=utf-8");
    QByteArray body = line.toUtf8();
    // CR and LF become spaces, so the reason stays on one line of the body.
    body.replace('\r', ' ').replace('\n', ' ');
    return HTTPWriter::serializeResponse(status, reason, headers, body + '\n');
}

} // namespace

// There is one enumerator, so every value maps to clientDataNotFullyParsed.
LayerError toLayerError(HTTPLayerError error) {
    switch (error) {
    case HTTPLayerError::clientDataNotFullyParsed:
        break;
    }
    return LayerError(QStringLiteral("clientDataNotFullyParsed"));
}

LayerError toLayerError(const HttpParserExecuteError& error) {
    return LayerError(error.printed());
}

QString HTTPLayerPosition::originPrefix(const QString& plainScheme,
                                        const QString& secureScheme) const {
    const auto* inside = std::get_if<Inside>(&value);
    if (!inside)
        return {};
    const bool defaultPort = inside->tls ? inside->port == 443 : inside->port == 80;
    QString prefix =
        (inside->tls ? secureScheme : plainScheme) + QStringLiteral("://") + inside->host;
    if (!defaultPort)
        prefix += u':' + QString::number(inside->port);
    return prefix;
}

std::shared_ptr<HTTPLayer> HTTPLayer::make(const LayerContext& context, Position position,
                                           WeakLayerIODelegate delegate) {
    auto layer = std::make_shared<HTTPLayer>(context, std::move(position), std::move(delegate));
    // The parser gets a weak pointer, made once the shared_ptr exists, so it never keeps the layer
    // alive.
    layer->m_requestParser = std::make_unique<HTTPParser>(
        std::weak_ptr<HttpRequestParserDelegate>(layer), HttpMessageType::Request);
    // The head deadline runs from creation, so it also covers the wait before the first bytes,
    // until onRequestHeadersComplete stops it. The weak capture lets the layer go while the timer
    // is armed.
    layer->m_clientDeadline.start(engineDeadlines().requestHeadMs,
                                  [weak = std::weak_ptr<HTTPLayer>(layer)] {
                                      if (const auto self = weak.lock())
                                          self->headDeadlineExpired();
                                  });
    return layer;
}

HTTPLayer::HTTPLayer(const LayerContext& context, Position position, WeakLayerIODelegate delegate)
    : m_ioDelegate(std::move(delegate)), m_context(context), m_position(std::move(position)) {}

void HTTPLayer::input(const QByteArray& data) {
    // Keeps this layer alive to the end of the call, even if something it calls drops the owner's
    // reference.
    const auto self = shared_from_this();
    if (auto* upgraded = std::get_if<UpgradeOrTunnel>(&m_requestState)) {
        // Copied out before the call, since the next layer may end the chain and close() replaces
        // the state that holds it.
        const auto next = upgraded->next;
        next->input(data);
        return;
    }
    if (std::holds_alternative<Done>(m_requestState))
        return;
    // Every response closes the connection, so a request sent before the running
    // exchange has answered is not read: it would only cut that exchange short.
    if (exchangeRunning())
        return;

    // Yields the number of bytes consumed, or an error whose reason is sent back in the 400.
    const auto consumed = m_requestParser->execute(data);
    if (!consumed) {
        fail(toLayerError(consumed.error()), consumed.error().reason);
        return;
    }
    if (auto* upgraded = std::get_if<UpgradeOrTunnel>(&m_requestState)) {
        // The parser stops at the end of an upgrade or CONNECT head, so what followed in the same
        // read goes to the next layer. Example: 120 bytes with a 100-byte head pass the last 20
        // on.
        if (consumed.value() < data.size()) {
            const auto next = upgraded->next;
            next->input(data.sliced(consumed.value()));
        }
        return;
    }
    // Leftover bytes are an error only while requests are still parsed. After Done, or while an
    // exchange runs, they stay unread.
    if (consumed.value() < data.size() && !std::holds_alternative<Done>(m_requestState) &&
        !exchangeRunning()) {
        fail(toLayerError(HTTPLayerError::clientDataNotFullyParsed),
             QStringLiteral("unexpected data after the request"));
        return;
    }
    // A body that did not come with its head gets a deadline; most requests end in one read.
    if (std::holds_alternative<ReadingBody>(m_requestState) && !m_clientDeadline.isRunning())
        startBodyDeadline(engineDeadlines().requestBodyMs);
}

void HTTPLayer::fail(const LayerError& error, const QString& reason) {
    m_clientDeadline.stop();
    if (auto* reading = std::get_if<ReadingBody>(&m_requestState)) {
        const auto handler = reading->handler;
        // The exchange hears the error before Done drops the state's hold on it.
        handler->abort(error);
    }
    m_requestState = Done{};
    // Nothing of a response has been written yet: the client learns why it is refused.
    writeTo(m_ioDelegate, refusal(400, "Bad Request", reason));
    disconnectFrom(m_ioDelegate);
}

void HTTPLayer::headDeadlineExpired() {
    const auto self = shared_from_this();
    // Acts only while a head is being read or before any request; any other state means the head
    // arrived, and a late expiry does nothing.
    if (!std::holds_alternative<ReadingHeaders>(m_requestState) &&
        !(std::holds_alternative<Idle>(m_requestState) && !exchangeRunning()))
        return;
    m_requestState = Done{};
    writeTo(m_ioDelegate, refusal(408, "Request Timeout",
                                  QStringLiteral("the request head did not arrive in time")));
    disconnectFrom(m_ioDelegate);
}

// The deadline is re-armed, not left running, because bodyDeadlineExpired restarts it with
// whatever is left of the bound.
void HTTPLayer::startBodyDeadline(int remainingMs) {
    m_clientDeadline.start(remainingMs, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->bodyDeadlineExpired();
    });
}

void HTTPLayer::bodyDeadlineExpired() {
    auto* reading = std::get_if<ReadingBody>(&m_requestState);
    if (!reading)
        return;
    const auto self = shared_from_this();
    // Pieces that came since the deadline was set have moved it on (noted, not re-armed per
    // piece).
    const int bound = engineDeadlines().requestBodyMs;
    // Example: with a 60000 ms bound and the last piece 45000 ms ago, the wait is re-armed for
    // 15000 ms instead of failing.
    if (const qint64 quiet = m_sinceBodyPiece.elapsed(); quiet < bound) {
        startBodyDeadline(int(bound - quiet));
        return;
    }
    const auto handler = reading->handler;
    // Done comes before the 408, so input() and the parser callbacks ignore anything the client
    // still sends. The copied handler keeps the exchange alive for its abort.
    m_requestState = Done{};
    writeTo(m_ioDelegate,
            refusal(408, "Request Timeout", QStringLiteral("the request body stopped arriving")));
    disconnectFrom(m_ioDelegate);
    handler->abort(LayerError(QStringLiteral("The request body stopped arriving.")));
}

void HTTPLayer::close(const std::optional<LayerError>& error) {
    const auto self = shared_from_this();
    // Passes the end to whichever part holds work: the next layer, the exchange still reading its
    // body, or the exchange waiting for its answer.
    if (auto* upgraded = std::get_if<UpgradeOrTunnel>(&m_requestState)) {
        const auto next = upgraded->next;
        next->close(error);
    } else if (auto* reading = std::get_if<ReadingBody>(&m_requestState)) {
        const auto handler = reading->handler;
        handler->abort(error);
    } else if (auto* idle = std::get_if<Idle>(&m_requestState); idle && idle->handler) {
        const auto handler = idle->handler;
        handler->abort(error);
    }
    m_requestState = Done{};
}

bool HTTPLayer::exchangeRunning() const {
    // The first Idle holds no handler. From onMessageComplete until writerFinished, Idle holds the
    // exchange, and that is what makes an exchange running.
    const auto* idle = std::get_if<Idle>(&m_requestState);
    return idle && idle->handler;
}

void HTTPLayer::onMessageBegin() {
    // Finished, or a further request in the same piece as one whose exchange runs: not
    // read (see input()).
    if (exchangeRunning() || std::holds_alternative<Done>(m_requestState) ||
        std::holds_alternative<UpgradeOrTunnel>(m_requestState))
        return;
    m_requestState = ReadingHeaders{};
}

HeadersCompleteIndicator HTTPLayer::onRequestHeadersComplete(const HTTPRequestHead& head,
                                                             bool upgrade) {
    if (!std::holds_alternative<ReadingHeaders>(m_requestState))
        return HeadersCompleteIndicator::NoBodyOrFurtherResponses;
    m_clientDeadline.stop();
    if (m_context.progress) {
        m_context.progress->requestHeadSeen = true;
        // A request inside the tunnel: its opening is over.
        if (head.method != "CONNECT")
            m_context.progress->tunnelOpening = false;
    }
    // Only WebSocket is relayed as an upgrade; any other offer (h2c) is left out upstream,
    // since the Connection header names it, and the request is forwarded as it is.
    if (upgrade && head.method != "CONNECT" &&
        !WebSocketHandshake::hasToken(head.headers, "upgrade", "websocket"))
        upgrade = false;
    if (upgrade && head.method == "CONNECT") {
        auto tunnel = TunnelLayer::makeForConnect(m_context, m_ioDelegate, head);
        m_requestState = UpgradeOrTunnel{std::move(tunnel)};
        return HeadersCompleteIndicator::NoBodyOrFurtherResponses;
    }
    if (upgrade) {
        auto relay = makeWebSocketLayer(m_context, m_ioDelegate, head, m_position);
        if (!relay) {
            // No relay to hand the connection to: end it without a reply.
            m_requestState = Done{};
            disconnectFrom(m_ioDelegate);
            return HeadersCompleteIndicator::NoBodyOrFurtherResponses;
        }
        m_requestState = UpgradeOrTunnel{std::move(relay)};
        return HeadersCompleteIndicator::NoBodyOrFurtherResponses;
    }
    auto writer = std::make_shared<HTTPWriter>(head.httpVersion);
    // The writer reports back to this layer through a weak pointer, so it never keeps the layer
    // alive.
    writer->setDelegate(std::weak_ptr<HTTPWriterDelegate>(shared_from_this()));
    auto exchange = PlainHTTPLayer::make(m_context, std::move(writer), head, m_position);
    m_requestState = ReadingBody{std::move(exchange)};
    // The body's quiet time counts from the head, as though the head were its first piece.
    m_sinceBodyPiece.start();
    // Set only outside a decrypted tunnel and before any answer byte; writerOutput clears it at
    // the first byte.
    if (m_context.progress && !m_position.decrypted() && !m_answerBegun)
        m_context.progress->plainAnswerPending = true;
    // For HEAD the parser is told to expect no body; other methods let the headers decide.
    return head.method == "HEAD" ? HeadersCompleteIndicator::NoBody
                                 : HeadersCompleteIndicator::Default;
}

void HTTPLayer::onBody(const QByteArray& data) {
    if (auto* reading = std::get_if<ReadingBody>(&m_requestState)) {
        // Each piece restarts the quiet clock instead of the timer, and bodyDeadlineExpired reads
        // the clock.
        m_sinceBodyPiece.start();
        const auto handler = reading->handler;
        handler->requestBodyData(data);
    }
}

void HTTPLayer::onMessageComplete() {
    if (auto* reading = std::get_if<ReadingBody>(&m_requestState)) {
        m_clientDeadline.stop();
        const auto handler = reading->handler;
        // Idle with a handler makes exchangeRunning() true until the writer finishes, so later
        // client bytes are ignored until then.
        m_requestState = Idle{handler};
        handler->requestEnded();
    }
}

void HTTPLayer::writerOutput(const QByteArray& data) {
    // Stays set once any answer byte has gone, so a later head never marks the answer pending
    // again.
    m_answerBegun = true;
    if (m_context.progress)
        m_context.progress->plainAnswerPending = false;
    writeTo(m_ioDelegate, data);
}

qint64 HTTPLayer::unsentOutputBytes() const {
    const auto io = m_ioDelegate.lock();
    // Zero once the client socket is gone.
    return io ? io->unsentBytes() : 0;
}

void HTTPLayer::whenOutputDrained(std::function<void()> handler) {
    if (const auto io = m_ioDelegate.lock())
        io->whenDrained(std::move(handler));
}

void HTTPLayer::writerFinished(const std::optional<QString>& error) {
    // An error aborts the connection at once; a clean finish lets queued bytes leave before the
    // sending side closes.
    m_requestState = Done{};
    if (error)
        abortFrom(m_ioDelegate);
    else
        disconnectFrom(m_ioDelegate);
}

} // namespace wendax
