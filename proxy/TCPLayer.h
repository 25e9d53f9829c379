#pragma once

#include "proxy/Deadline.h"
#include "proxy/Layer.h"
#include "proxy/LayerContext.h"
#include "proxy/LayerHandOff.h"
#include "proxy/LayerIODelegate.h"
#include "proxy/ProtocolHeadDetector.h"
#include "proxy/TunnelTarget.h"

#include <memory>
#include <optional>

namespace wendax {

// Holds a stream's first bytes until they show whether an HTTP request begins; then hands
// everything to an HTTP layer, or inside a tunnel to the raw relay. A direct connection
// that does not start with a request is closed without a reply, and so is one that stays
// silent past the idle deadline. In a plain tunnel a client that sends nothing at first
// may be waiting for a server that speaks first (SMTP, SSH, FTP): it is relayed raw.
class TCPLayer final : public Layer, public std::enable_shared_from_this<TCPLayer> {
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
        Deadline wait;
    };

    void startWaiting();
    void waitExpired();
    void decide(std::shared_ptr<Layer> next);

    LayerHandOff<Undecided> m_state;
    WeakLayerIODelegate m_delegate;
};

} // namespace wendax
