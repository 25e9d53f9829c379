#pragma once

#include "proxy/Layer.h"
#include "proxy/LayerContext.h"
#include "proxy/LayerHandOff.h"
#include "proxy/LayerIODelegate.h"
#include "proxy/ProtocolHeadDetector.h"
#include "proxy/TunnelTarget.h"

#include <optional>

namespace wendax {

// Holds a stream's first bytes until they show whether an HTTP request begins; then hands
// everything to an HTTP layer, or inside a tunnel to the raw relay. A direct connection
// that does not start with a request is closed without a reply.
class TCPLayer final : public Layer {
public:
    static std::shared_ptr<TCPLayer> make(const LayerContext& context,
                                          const std::optional<TunnelTarget>& target, bool tls,
                                          WeakLayerIODelegate delegate);

    TCPLayer(const LayerContext& context, const std::optional<TunnelTarget>& target, bool tls,
             WeakLayerIODelegate delegate);

    void input(const QByteArray& data) override;
    void close(const std::optional<LayerError>& error) override;

private:
    struct Undecided {
        ProtocolHeadDetector httpDetector;
        std::optional<TunnelTarget> target;
        bool tls;
        LayerContext context;
    };

    LayerHandOff<Undecided> m_state;
    WeakLayerIODelegate m_delegate;
};

} // namespace wendax
