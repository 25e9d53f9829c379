#include "proxy/ProxyServer.h"

#include "Core/SerialQueue.h"
#include "proxy/ClientSocket.h"
#include "proxy/ProxyServerCallbacks.h"
#include "proxy/TCPLayer.h"
#include "proxy/TunnelLayer.h"
#include "proxy/upstream/HTTPRequestSession.h"
#include "tls/SecIndentityPool.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <unordered_map>
#include <vector>

namespace wendax {

// The engine-thread half: listeners and client sockets.
class ProxyServer::Engine {
public:
    explicit Engine(LayerContext context) : m_context(std::move(context)) {}

    ~Engine() {
        for (auto& server : m_listeners)
            server->close();
        m_listeners.clear();
        // Dropping the sockets closes them quietly; their chains are not told.
        m_clients.clear();
    }

    Expected<std::uint16_t, ListenError> listen(bool allowRemote, std::uint16_t port) {
        if (allowRemote)
            return listenOn(QHostAddress::Any, port);
        const auto v4 = listenOn(QHostAddress::LocalHost, port);
        if (!v4)
            return v4;
        // "localhost" is ::1 as well; a host without IPv6 loopback only has 127.0.0.1.
        const auto v6 = listenOn(QHostAddress::LocalHostIPv6, v4.value());
        if (!v6 && !m_lastErrorIsUnavailableAddress)
            return v6;
        return v4.value();
    }

private:
    Expected<std::uint16_t, ListenError> listenOn(const QHostAddress& address, std::uint16_t port) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(address, port)) {
            const auto error = server->serverError();
            m_lastErrorIsUnavailableAddress =
                error == QAbstractSocket::SocketAddressNotAvailableError ||
                error == QAbstractSocket::UnsupportedSocketOperationError;
            return Unexpected{ListenError{server->errorString()}};
        }
        QTcpServer* raw = server.get();
        QObject::connect(raw, &QTcpServer::newConnection, raw, [this, raw] {
            while (QTcpSocket* socket = raw->nextPendingConnection())
                accept(socket);
        });
        const std::uint16_t bound = server->serverPort();
        m_listeners.push_back(std::move(server));
        return bound;
    }

    void accept(QTcpSocket* socket) {
        auto client = std::make_shared<ClientSocket>(socket);
        ClientSocket* key = client.get();
        m_clients.emplace(key, client);
        const WeakLayerIODelegate io = client;
        auto tcp = TCPLayer::make(m_context, std::nullopt, false, io);
        client->setRootLayer(TunnelLayer::makeDecided(io, std::move(tcp)));
        client->start([this](ClientSocket& closed, const std::optional<LayerError>&) {
            m_clients.erase(&closed);
        });
    }

    LayerContext m_context;
    std::vector<std::unique_ptr<QTcpServer>> m_listeners;
    std::unordered_map<ClientSocket*, std::shared_ptr<ClientSocket>> m_clients;
    bool m_lastErrorIsUnavailableAddress = false;
};

ProxyServer::ProxyServer(SerialQueue& queue, LayerContext context)
    : m_queue(queue), m_context(std::move(context)) {}

ProxyServer::~ProxyServer() {
    // Sockets, layers and the upstream session are released on the engine thread.
    auto release = [this] {
        m_engine.reset();
        m_context = {};
    };
    if (m_queue.isCurrent() || !m_queue.sync(release))
        release();
}

Expected<std::unique_ptr<ProxyServer>, ProxyServer::ListenError>
ProxyServer::create(std::shared_ptr<ProxyServerCallbacks> callbacks, SerialQueue& delegateQueue,
                    std::weak_ptr<ProxyServerDelegate> delegate) {
    LayerContext context;
    context.queue = &delegateQueue;
    context.callbacks = callbacks;
    context.delegate = std::move(delegate);

    context.certPool = std::make_shared<SecIndentityPool>(callbacks->caPair());
    const bool verifyUpstream = callbacks->verifyUpstreamCert();
    const ProxyConfiguration upstreamProxy = callbacks->upstreamProxy();

    const bool allowRemote = callbacks->allowRemoteClients();
    const std::uint16_t port = callbacks->listenPort();

    std::unique_ptr<ProxyServer> server;
    std::optional<ListenError> failure;
    auto start = [&] {
        // The session's sockets belong to the engine thread.
        context.requestSession =
            std::make_shared<HTTPRequestSession>(&delegateQueue, verifyUpstream, upstreamProxy);
        server.reset(new ProxyServer(delegateQueue, context));
        auto engine = std::make_unique<Engine>(context);
        auto bound = engine->listen(allowRemote, port);
        if (!bound) {
            failure = bound.error();
            // The partly built server goes here, on the engine thread.
            engine.reset();
            server.reset();
            context = {};
            return;
        }
        server->m_port = bound.value();
        server->m_engine = std::move(engine);
    };
    if (delegateQueue.isCurrent())
        start();
    else if (!delegateQueue.sync(start))
        return Unexpected{ListenError{QStringLiteral("The engine queue is not running.")}};
    if (failure)
        return Unexpected{*failure};
    return server;
}

} // namespace wendax
