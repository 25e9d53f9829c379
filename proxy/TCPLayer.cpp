#include "proxy/TCPLayer.h"

#include "proxy/HTTPLayer.h"
#include "proxy/UnknownLayer.h"

namespace wendax {

std::shared_ptr<TCPLayer> TCPLayer::make(const LayerContext& context,
                                         const std::optional<TunnelTarget>& target, bool tls,
                                         WeakLayerIODelegate delegate) {
    return std::make_shared<TCPLayer>(context, target, tls, std::move(delegate));
}

TCPLayer::TCPLayer(const LayerContext& context, const std::optional<TunnelTarget>& target, bool tls,
                   WeakLayerIODelegate delegate)
    : m_state(Undecided{ProtocolHeadDetector(ProtocolHeadDetector::httpMethodHeads()), target, tls,
                        context}),
      m_delegate(std::move(delegate)) {}

void TCPLayer::input(const QByteArray& data) {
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
        if (!undecided->target) {
            m_state.finish();
            disconnectFrom(m_delegate);
            return;
        }
        next = UnknownLayer::make(undecided->context, undecided->target->host,
                                  undecided->target->port, undecided->tls, m_delegate);
        break;
    }
    const QByteArray held = undecided->httpDetector.takeFedData();
    m_state.decide(std::move(next), held);
}

void TCPLayer::close(const std::optional<LayerError>& error) {
    m_state.close(error);
}

} // namespace wendax
