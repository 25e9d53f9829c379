#pragma once

#include "Core/HTTPHead.h"
#include "proxy/HTTPLayerPosition.h"
#include "proxy/Layer.h"
#include "proxy/LayerContext.h"
#include "proxy/LayerIODelegate.h"
#include "proxy/TunnelTarget.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace wendax {

class HTTPWriter;
class ProxyServerCallbacks;
class SecIndentityPool;

// Parts of the engine that other modules provide: TLS interception and the proxy's own
// pages. Installed once at start-up, before any proxy runs; read on the engine thread.

// Makes the layer that terminates TLS in a decrypted tunnel. Without one, a TLS handshake
// in a tunnel is relayed raw.
using TLSLayerFactory = std::function<std::shared_ptr<Layer>(
    const LayerContext& context, const TunnelTarget& target, WeakLayerIODelegate delegate)>;
void setTLSLayerFactory(TLSLayerFactory factory);
// None when no factory is installed.
std::shared_ptr<Layer> makeTLSLayer(const LayerContext& context, const TunnelTarget& target,
                                    WeakLayerIODelegate delegate);

// Makes the identity pool of one proxy run, asked once as a server is created (the factory
// asks the callbacks for the CA pair). Without one, a server has no pool.
using IdentityPoolFactory =
    std::function<std::shared_ptr<SecIndentityPool>(ProxyServerCallbacks& callbacks)>;
void setIdentityPoolFactory(IdentityPoolFactory factory);
// None when no factory is installed.
std::shared_ptr<SecIndentityPool> makeIdentityPool(ProxyServerCallbacks& callbacks);

// Makes the relay of a request that upgrades its connection (WebSocket). Without one, the
// engine's own WebSocketLayer relays it; tests may put another in its place.
using WebSocketLayerFactory = std::function<std::shared_ptr<Layer>(
    const LayerContext& context, WeakLayerIODelegate delegate, const HTTPRequestHead& head,
    const HTTPLayerPosition& position)>;
void setWebSocketLayerFactory(WebSocketLayerFactory factory);
std::shared_ptr<Layer> makeWebSocketLayer(const LayerContext& context, WeakLayerIODelegate delegate,
                                          const HTTPRequestHead& head,
                                          const HTTPLayerPosition& position);

// Answers a request for one of the proxy's own pages on `writer`; false when the URL is
// not one of them (nothing written).
using BuiltInPageServer =
    std::function<bool(const QByteArray& url, HTTPWriter& writer, const LayerContext& context)>;
void setBuiltInPageServer(BuiltInPageServer server);
bool serveBuiltInPageHook(const QByteArray& url, HTTPWriter& writer, const LayerContext& context);

} // namespace wendax
