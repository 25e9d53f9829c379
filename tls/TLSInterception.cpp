/*
 * Registers the TLS parts with the proxy engine once per process: a factory that makes a new
 * identity pool from each server's CA pair, a factory that wraps each decrypted tunnel in a
 * TLSLayer for its host and port, and the built-in page server.
 */
#include "tls/TLSInterception.h"

#include "proxy/EngineHooks.h"
#include "proxy/ProxyServerCallbacks.h"
#include "tls/BuiltInPages.h"
#include "tls/SecIndentityPool.h"
#include "tls/TLSLayer.h"
#include "tls/TLSLibrary.h"

#include <mutex>

namespace wendax {

void installTLSInterception() {
    static std::once_flag once;
    std::call_once(once, [] {
        initialiseTLSLibrary();
        setIdentityPoolFactory([](ProxyServerCallbacks& callbacks) {
            return std::make_shared<SecIndentityPool>(callbacks.caPair());
        });
        setTLSLayerFactory([](const LayerContext& context, const TunnelTarget& target,
                              WeakLayerIODelegate delegate) -> std::shared_ptr<Layer> {
            return TLSLayer::make(context, target.host, target.port, std::move(delegate));
        });
        setBuiltInPageServer(serveBuiltInPage);
    });
}

} // namespace wendax
