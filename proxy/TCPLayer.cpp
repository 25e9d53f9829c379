/*
 * Decides what a client stream carries. Bytes go to an HTTP method-head detector until it answers,
 * and then go with those held bytes to an HTTP layer or, inside a tunnel with a target, to a layer
 * for unknown traffic. A deadline started at creation covers a silent client: a plain tunnel falls
 * to the unknown layer, and anything else is closed. Once decided, input passes through the state
 * to the chosen layer.
 */
#include "proxy/TCPLayer.h"

#include "proxy/EngineDeadlines.h"
#include "proxy/HTTPLayer.h"
#include "proxy/UnknownLayer.h"

namespace wendax {

std::shared_ptr<TCPLayer> TCPLayer::make(const LayerContext& context,
                                         const std::optional<TunnelTarget>& target, bool tls,
                                         WeakLayerIODelegate delegate) {
    // The layer must be owned by a shared pointer before startWaiting, because the timer callback
    // takes a weak reference from weak_from_this.
    auto layer = std::make_shared<TCPLayer>(context, target, tls, std::move(delegate));
    layer->startWaiting();
    return layer;
}

TCPLayer::TCPLayer(const LayerContext& context, const std::optional<TunnelTarget>& target, bool tls,
                   WeakLayerIODelegate delegate)
    : m_state(Undecided{ProtocolHeadDetector(ProtocolHeadDetector::httpMethodHeads()), target, tls,
                        context, Deadline()}),
      m_delegate(std::move(delegate)) {}

void TCPLayer::startWaiting() {
    auto* undecided = m_state.undecided();
    if (!undecided)
        return;
    const EngineDeadlines deadlines = engineDeadlines();
    // Inside decrypted TLS a silent client is more likely an idle preconnect than one
    // waiting for a banner; it gets the idle deadline so its requests stay recorded.
    const bool plainTunnel = undecided->target && !undecided->tls;
    undecided->wait.start(plainTunnel ? deadlines.clientFirstBytesMs : deadlines.idleMs,
                          [weak = weak_from_this()] {
                              if (const auto self = weak.lock())
                                  self->waitExpired();
                          });
}

void TCPLayer::waitExpired() {
    auto* undecided = m_state.undecided();
    if (!undecided)
        return;
    // With no target, or inside TLS, silence ends the connection. Only a plain tunnel is kept, and
    // its bytes are relayed as unknown traffic.
    if (!undecided->target || undecided->tls) {
        m_state.finish();
        disconnectFrom(m_delegate);
        return;
    }
    decide(UnknownLayer::make(undecided->context, undecided->target->host, undecided->target->port,
                              false, m_delegate));
}

void TCPLayer::decide(std::shared_ptr<Layer> next) {
    auto* undecided = m_state.undecided();
    if (!undecided)
        return;
    // Holds a strong reference for the rest of the call, so the layer outlives the state change it
    // makes.
    const auto self = shared_from_this();
    undecided->wait.stop();
    // The bytes consumed while detecting are passed on, so the next layer sees the stream from its
    // first byte.
    const QByteArray held = undecided->httpDetector.takeFedData();
    m_state.decide(std::move(next), held);
}

void TCPLayer::input(const QByteArray& data) {
    // When a next layer has been chosen, forward hands it the data and answers true.
    if (m_state.forward(data))
        return;
    auto* undecided = m_state.undecided();
    if (!undecided)
        return;

    std::shared_ptr<Layer> next;
    switch (undecided->httpDetector.feed(data)) {
    case ProtocolHeadDetector::DetectionResult::undecided:
        return;
    case ProtocolHeadDetector::DetectionResult::yes: {
        HTTPLayer::Position position = HTTPLayer::Position::top();
        if (undecided->target)
            position = HTTPLayer::Position::inside(undecided->target->host, undecided->target->port,
                                                   undecided->tls);
        next = HTTPLayer::make(undecided->context, position, m_delegate);
        break;
    }
    case ProtocolHeadDetector::DetectionResult::no:
        // Non-HTTP bytes on a connection with no tunnel target have nowhere to be relayed, so the
        // connection is closed.
        if (!undecided->target) {
            m_state.finish();
            disconnectFrom(m_delegate);
            return;
        }
        next = UnknownLayer::make(undecided->context, undecided->target->host,
                                  undecided->target->port, undecided->tls, m_delegate);
        break;
    }
    decide(std::move(next));
}

void TCPLayer::close(const std::optional<LayerError>& error) {
    m_state.close(error);
}

} // namespace wendax
