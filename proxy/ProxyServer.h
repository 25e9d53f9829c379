#pragma once

#include "Core/Expected.h"
#include "proxy/LayerContext.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace wendax {

class SerialQueue;
class ProxyServerCallbacks;
class ProxyServerDelegate;

// The listening end of the proxy. Created and released on the main thread; every socket
// and layer lives on the engine queue. Releasing it closes the listener and every client
// connection at once, so the port can be bound again immediately.
class ProxyServer {
public:
    struct ListenError {
        QString message; // the socket layer's own text
    };

    // Asks caPair (for the identity pool, when TLS interception is installed),
    // verifyUpstreamCert, upstreamProxy, allowRemoteClients and listenPort, in this order, on
    // the calling thread, then listens on 127.0.0.1 and ::1 (or on
    // every interface when remote clients are allowed).
    static Expected<std::unique_ptr<ProxyServer>, ListenError>
    create(std::shared_ptr<ProxyServerCallbacks> callbacks, SerialQueue& delegateQueue,
           std::weak_ptr<ProxyServerDelegate> delegate);

    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // The port actually listened on (differs from the asked one only for port 0).
    std::uint16_t serverPort() const { return m_port; }

private:
    class Engine;
    ProxyServer(SerialQueue& queue, LayerContext context);

    SerialQueue& m_queue;
    LayerContext m_context;
    std::unique_ptr<Engine> m_engine; // lives on the engine queue
    std::uint16_t m_port = 0;
};

} // namespace wendax
