/*
 * Holds the installable factories in one mutex-guarded static struct. Each make or serve call
 * copies the function out under the lock and calls it after the lock is released, so a slow
 * factory blocks no other caller and a factory may install hooks itself. An empty hook yields null
 * or false. The WebSocket hook is the exception: it falls back to the engine's WebSocketLayer.
 */
#include "proxy/EngineHooks.h"

#include "proxy/WebSocketLayer.h"

#include <mutex>

namespace wendax {

namespace {

// One mutex serves all four hooks; setters replace a function and readers only copy one.
struct Hooks {
    std::mutex mutex;
    TLSLayerFactory tlsLayer;
    IdentityPoolFactory identityPool;
    BuiltInPageServer builtInPages;
    WebSocketLayerFactory webSocketLayer;
};

Hooks& hooks() {
    static Hooks instance;
    return instance;
}

} // namespace

void setTLSLayerFactory(TLSLayerFactory factory) {
    const std::lock_guard lock(hooks().mutex);
    hooks().tlsLayer = std::move(factory);
}

std::shared_ptr<Layer> makeTLSLayer(const LayerContext& context, const TunnelTarget& target,
                                    WeakLayerIODelegate delegate) {
    TLSLayerFactory factory;
    {
        const std::lock_guard lock(hooks().mutex);
        factory = hooks().tlsLayer;
    }
    return factory ? factory(context, target, std::move(delegate)) : nullptr;
}

void setIdentityPoolFactory(IdentityPoolFactory factory) {
    const std::lock_guard lock(hooks().mutex);
    hooks().identityPool = std::move(factory);
}

std::shared_ptr<SecIndentityPool> makeIdentityPool(ProxyServerCallbacks& callbacks) {
    IdentityPoolFactory factory;
    {
        const std::lock_guard lock(hooks().mutex);
        factory = hooks().identityPool;
    }
    return factory ? factory(callbacks) : nullptr;
}

void setWebSocketLayerFactory(WebSocketLayerFactory factory) {
    const std::lock_guard lock(hooks().mutex);
    hooks().webSocketLayer = std::move(factory);
}

std::shared_ptr<Layer> makeWebSocketLayer(const LayerContext& context, WeakLayerIODelegate delegate,
                                          const HTTPRequestHead& head,
                                          const HTTPLayerPosition& position) {
    WebSocketLayerFactory factory;
    {
        const std::lock_guard lock(hooks().mutex);
        factory = hooks().webSocketLayer;
    }
    if (factory)
        return factory(context, std::move(delegate), head, position);
    // Reached when no factory is installed, so an upgrade always gets a relay from this path
    // unless that relay's make returns null.
    return WebSocketLayer::make(context, std::move(delegate), head, position);
}

void setBuiltInPageServer(BuiltInPageServer server) {
    const std::lock_guard lock(hooks().mutex);
    hooks().builtInPages = std::move(server);
}

bool serveBuiltInPageHook(const QByteArray& url, HTTPWriter& writer, const LayerContext& context) {
    BuiltInPageServer server;
    {
        const std::lock_guard lock(hooks().mutex);
        server = hooks().builtInPages;
    }
    // An empty server answers false and writes nothing, the same as for a URL that is not one of
    // the pages.
    return server && server(url, writer, context);
}

} // namespace wendax
