/*
 * Decides how a client stream is carried: at once onto a TCP layer, or, for a CONNECT tunnel whose
 * target the callbacks want decrypted, only after its first bytes show whether a TLS handshake
 * begins. makeForConnect parses the target, writes the 200 reply, marks the progress as opening
 * and passes on to make. make either wraps a TCP layer as already decided, or builds the Undecided
 * state and starts the wait. From then on input feeds the detector until it answers; if the
 * deadline comes first, the raw relay is chosen instead. decide stops the wait and gives the
 * chosen layer, together with every byte the detector held, to the hand-off.
 */
#include "proxy/TunnelLayer.h"

#include "proxy/EngineDeadlines.h"
#include "proxy/EngineHooks.h"
#include "proxy/ProxyServerCallbacks.h"
#include "proxy/TCPLayer.h"
#include "proxy/UnknownLayer.h"

namespace wendax {

namespace {

// The tunnel goes to the raw relay, which has no handshake to finish: from now on it is
// idle like any other connection once quiet.
void endOpening(const LayerContext& context) {
    if (context.progress)
        context.progress->tunnelOpening = false;
}

} // namespace

std::optional<TunnelTarget> parseTunnelTarget(const QByteArray& authority) {
    // The last colon is taken so that the host may itself contain colons: "[::1]:443" gives host
    // "[::1]" and port 443.
    const qsizetype colon = authority.lastIndexOf(':');
    if (colon < 0)
        return std::nullopt;
    QByteArrayView digits = QByteArrayView(authority).sliced(colon + 1);
    if (digits.startsWith('+'))
        digits = digits.sliced(1);
    // Five digits at most keeps the sum below unsigned overflow. "host:" is rejected here, while
    // "70000" passes this check and fails the range check below.
    if (digits.isEmpty() || digits.size() > 5)
        return std::nullopt;
    unsigned port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + unsigned(c - '0');
    }
    if (port > 65535)
        return std::nullopt;
    // Only the port is checked: ":80" gives an empty host with port 80.
    return TunnelTarget{QString::fromUtf8(authority.left(colon)), std::uint16_t(port)};
}

TunnelLayer::TunnelLayer(WeakLayerIODelegate delegate, State state)
    : m_delegate(std::move(delegate)), m_state(std::move(state)) {}

std::shared_ptr<TunnelLayer> TunnelLayer::makeDecided(WeakLayerIODelegate delegate,
                                                      std::shared_ptr<Layer> next) {
    return std::shared_ptr<TunnelLayer>(
        new TunnelLayer(std::move(delegate), HandOff::Decided{next}));
}

std::shared_ptr<TunnelLayer> TunnelLayer::make(const LayerContext& context,
                                               const std::optional<TunnelTarget>& target,
                                               WeakLayerIODelegate delegate) {
    // Without a target or without callbacks, the tunnel is never decrypted and goes straight to
    // the TCP layer.
    if (target && context.callbacks &&
        context.callbacks->shouldDecryptTunnel(target->host, target->port)) {
        auto layer = std::shared_ptr<TunnelLayer>(new TunnelLayer(
            std::move(delegate),
            Undecided{context, *target,
                      ProtocolHeadDetector(ProtocolHeadDetector::tlsRecordHeads()), Deadline()}));
        // This call is made after construction because the deadline's callback captures
        // weak_from_this(), which would be empty inside the constructor.
        layer->startWaiting();
        return layer;
    }
    // The delegate is copied here because the next line moves it.
    auto next = TCPLayer::make(context, target, false, delegate);
    return makeDecided(std::move(delegate), std::move(next));
}

std::shared_ptr<TunnelLayer> TunnelLayer::makeForConnect(const LayerContext& context,
                                                         WeakLayerIODelegate delegate,
                                                         const HTTPRequestHead& head) {
    const auto target = parseTunnelTarget(head.url);
    if (!target) {
        disconnectFrom(delegate);
        // The result is a layer already done and without a delegate, so that the caller still gets
        // an object.
        return std::shared_ptr<TunnelLayer>(new TunnelLayer({}, HandOff::Done{}));
    }
    if (const auto io = delegate.lock()) {
        // The reply repeats the request's own HTTP version.
        io->write(httpVersionString(head.httpVersion).toUtf8() + " 200 Connection Established\r\n");
        io->write(QByteArrayLiteral("Proxy-Connection: Close\r\n\r\n"));
    }
    // This flag is set before make; endOpening clears it once the raw relay is chosen.
    if (context.progress)
        context.progress->tunnelOpening = true;
    return make(context, target, std::move(delegate));
}

void TunnelLayer::startWaiting() {
    if (auto* undecided = m_state.undecided())
        undecided->wait.start(engineDeadlines().clientFirstBytesMs, [weak = weak_from_this()] {
            const auto self = weak.lock();
            auto* undecided = self ? self->m_state.undecided() : nullptr;
            if (!undecided)
                return;
            // The answer to the CONNECT has not left yet, or the client's first bytes have
            // come and wait their turn: the engine is behind, not the client.
            if (const auto io = self->m_delegate.lock(); io && io->hasBytesWaiting()) {
                // Waiting again arms a full new period, as many times as bytes are still pending.
                self->startWaiting();
                return;
            }
            // No handshake is coming: relay whatever the two sides say.
            endOpening(undecided->context);
            self->decide(UnknownLayer::make(undecided->context, undecided->target.host,
                                            undecided->target.port, false, self->m_delegate));
        });
}

void TunnelLayer::decide(std::shared_ptr<Layer> next) {
    auto* undecided = m_state.undecided();
    if (!undecided)
        return;
    // This keeps the layer alive until the hand-off returns, even if the next layer drops the last
    // other reference.
    const auto self = shared_from_this();
    // The deadline is stopped so that it cannot fire after the choice; its callback would also
    // find no Undecided state.
    undecided->wait.stop();
    // Every byte fed to the detector so far is replayed into the chosen layer, so that the
    // handshake reaches it whole.
    const QByteArray held = undecided->tlsDetector.takeFedData();
    m_state.decide(std::move(next), held);
}

void TunnelLayer::input(const QByteArray& data) {
    // forward answers whether the hand-off took the bytes for a layer it already has.
    if (m_state.forward(data))
        return;
    auto* undecided = m_state.undecided();
    if (!undecided)
        return;
    std::shared_ptr<Layer> next;
    // feed keeps the bytes it has seen, so a handshake head split over several reads is still
    // judged as a whole.
    switch (undecided->tlsDetector.feed(data)) {
    case ProtocolHeadDetector::DetectionResult::undecided:
        return;
    case ProtocolHeadDetector::DetectionResult::yes:
        // makeTLSLayer answers null when it cannot intercept.
        next = makeTLSLayer(undecided->context, undecided->target, m_delegate);
        if (next)
            break;
        // No TLS interception available: the handshake goes on to the raw relay.
        [[fallthrough]];
    case ProtocolHeadDetector::DetectionResult::no:
        endOpening(undecided->context);
        next = TCPLayer::make(undecided->context, undecided->target, false, m_delegate);
        break;
    }
    decide(std::move(next));
}

void TunnelLayer::close(const std::optional<LayerError>& error) {
    m_state.close(error);
}

} // namespace wendax
