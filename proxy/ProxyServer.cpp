#include "proxy/ProxyServer.h"

#include "Core/SerialQueue.h"
#include "proxy/ClientSocket.h"
#include "proxy/EngineHooks.h"
#include "proxy/ProxyServerCallbacks.h"
#include "proxy/TCPLayer.h"
#include "proxy/TunnelLayer.h"
#include "proxy/upstream/HTTPRequestSession.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <QSslSocket>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

namespace wendax {

namespace {

// Descriptors kept free of client connections, for the upstream side of the exchanges
// and for new clients: without them a crowd of connections that never finish a request
// would keep every other client out.
std::size_t clientConnectionLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    const std::size_t descriptors = std::size_t(limit.rlim_cur);
    const std::size_t reserve = std::max<std::size_t>(32, descriptors / 4);
    return descriptors > 2 * reserve ? descriptors - reserve : descriptors / 2;
}

} // namespace

// The engine-thread half: listeners and client sockets.
class ProxyServer::Engine {
public:
    explicit Engine(LayerContext context)
        : m_context(std::move(context)), m_clientLimit(clientConnectionLimit()) {}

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
    struct Client {
        std::shared_ptr<ClientSocket> socket;
        std::shared_ptr<ClientProgress> progress;
    };

    Expected<std::uint16_t, ListenError> listenOn(const QHostAddress& address, std::uint16_t port) {
        auto server = std::make_unique<QTcpServer>();
        // The kernel caps this at the system's maximum; bursts of clients are queued, not
        // dropped.
        server->setListenBacklogSize(std::numeric_limits<int>::max());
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
        // Out of descriptors the listener pauses itself for good; make room and go on.
        QObject::connect(raw, &QTcpServer::acceptError, raw, [this, raw] {
            const bool freed = letGoOfOldestWaitingClient();
            QTimer::singleShot(freed ? 0 : 100, raw, [raw] { raw->resumeAccepting(); });
        });
        const std::uint16_t bound = server->serverPort();
        m_listeners.push_back(std::move(server));
        return bound;
    }

    void accept(QTcpSocket* socket) {
        while (m_clients.size() >= m_clientLimit && letGoOfOldestWaitingClient()) {
        }
        auto client = std::make_shared<ClientSocket>(socket);
        const quint64 serial = m_nextSerial++;
        LayerContext context = m_context;
        context.progress = std::make_shared<ClientProgress>();
        m_clients.emplace(serial, Client{client, context.progress});
        const WeakLayerIODelegate io = client;
        auto tcp = TCPLayer::make(context, std::nullopt, false, io);
        client->setRootLayer(TunnelLayer::makeDecided(io, std::move(tcp)));
        client->start([this, serial](ClientSocket&, const std::optional<LayerError>&) {
            m_clients.erase(serial);
        });
    }

    // Closes the longest-waiting connection that has not sent a whole request head.
    bool letGoOfOldestWaitingClient() {
        for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
            if (it->second.progress->requestHeadSeen)
                continue;
            // Dropping it closes it quietly; it has no exchange to report.
            const Client dropped = std::move(it->second);
            m_clients.erase(it);
            return true;
        }
        return false;
    }

    LayerContext m_context;
    std::vector<std::unique_ptr<QTcpServer>> m_listeners;
    std::map<quint64, Client> m_clients; // in order of acceptance
    quint64 m_nextSerial = 0;
    const std::size_t m_clientLimit;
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

    context.certPool = makeIdentityPool(*callbacks);
    const bool verifyUpstream = callbacks->verifyUpstreamCert();
    const ProxyConfiguration upstreamProxy = callbacks->upstreamProxy();

    const bool allowRemote = callbacks->allowRemoteClients();
    const std::uint16_t port = callbacks->listenPort();

    // Qt loads its TLS backend on first use; loaded later, at a moment when descriptors
    // run short, it would fail for the rest of the process.
    (void)QSslSocket::supportsSsl();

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
