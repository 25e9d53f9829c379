#pragma once

#include "Core/HTTPHead.h"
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

// "host:port" of a CONNECT request: the host is everything before the last colon (an
// IPv6 literal keeps its brackets), the port decimal digits with at most one leading "+",
// 0 to 65535. None when the text has no such form.
std::optional<TunnelTarget> parseTunnelTarget(const QByteArray& authority);

// A client stream whose handling is not fixed yet: the root layer of every connection
// (decided at once on a TCP layer), or a CONNECT tunnel, which answers that the tunnel is
// established, asks once whether to decrypt and, if so, watches the first bytes for a TLS
// handshake. A client that sends nothing at first may wait for a server that speaks first:
// after a short wait the tunnel is relayed raw. Records nothing itself.
class TunnelLayer final : public Layer, public std::enable_shared_from_this<TunnelLayer> {
public:
    // The tunnel of a CONNECT request: writes the reply and decides, or closes the client
    // connection when the head names no usable target.
    static std::shared_ptr<TunnelLayer> makeForConnect(const LayerContext& context,
                                                       WeakLayerIODelegate delegate,
                                                       const HTTPRequestHead& head);
    // Designated construction: decides at once unless a target is to be decrypted.
    static std::shared_ptr<TunnelLayer> make(const LayerContext& context,
                                             const std::optional<TunnelTarget>& target,
                                             WeakLayerIODelegate delegate);
    // The root layer of an accepted connection, around its TCP layer.
    static std::shared_ptr<TunnelLayer> makeDecided(WeakLayerIODelegate delegate,
                                                    std::shared_ptr<Layer> next);

    void input(const QByteArray& data) override;
    void close(const std::optional<LayerError>& error) override;

    bool isDone() const { return m_state.isDone(); }

private:
    struct Undecided {
        LayerContext context;
        TunnelTarget target;
        ProtocolHeadDetector tlsDetector;
        Deadline wait;
    };
    using HandOff = LayerHandOff<Undecided>;
    using State = HandOff::State;

    explicit TunnelLayer(WeakLayerIODelegate delegate, State state);
    void startWaiting();
    void decide(std::shared_ptr<Layer> next);

    WeakLayerIODelegate m_delegate;
    HandOff m_state;
};

} // namespace wendax
