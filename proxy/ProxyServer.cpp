#include "proxy/ProxyServer.h"

#include "Core/SerialQueue.h"
#include "proxy/ClientSocket.h"
#include "proxy/DescriptorBudget.h"
#include "proxy/EngineHooks.h"
#include "proxy/HostResolver.h"
#include "proxy/ProxyServerCallbacks.h"
#include "proxy/TCPLayer.h"
#include "proxy/TunnelLayer.h"
#include "proxy/TurnQueue.h"
#include "proxy/upstream/HTTPRequestSession.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

namespace wendax {

namespace {

// A connection whose bytes moved less than this long ago is in use and is never let go.
constexpr qint64 busyWithinMs = 250;
// A client is given this long to send the start of its request before it counts as idle.
constexpr qint64 headGraceMs = 1000;
// The longest pause between the steps of a tunnel's opening (its client's first bytes, the
// steps of a TLS handshake, the first request inside) that is not yet idleness: a client
// on a busy machine may take that long to answer.
constexpr qint64 openingQuietMs = 2000;
// A request waiting for its server is given this long before it may go: slow servers
// commonly answer within seconds, and a request let go sooner would lose its work to
// clients that merely come and go.
constexpr qint64 answerGraceMs = 5000;
// How often a listener paused for want of descriptors looks whether it may go on.
constexpr int resumeCheckMs = 100;

const QString shedReason = QStringLiteral(
    "The proxy ran short of descriptors and closed this idle connection to serve others.");

} // namespace

// The engine-thread half: listeners and client sockets. It keeps within the descriptor
// budget: while the budget is used up it lets go of the connections that cost most and
// serve least, and when none can go it accepts nothing until room is made.
class ProxyServer::Engine {
public:
    explicit Engine(LayerContext context)
        : m_context(std::move(context)), m_budget(DescriptorBudget::process()),
          m_roomToAccept(roomPerClient +
                         std::min<std::size_t>(acceptBatch, m_budget.capacity() / 8)),
          m_shedding([this] { return letOneConnectionGo(); }) {
        m_resumeCheck.setInterval(resumeCheckMs);
        QObject::connect(&m_resumeCheck, &QTimer::timeout, [this] {
            if (m_budget.makeRoom(m_roomToAccept))
                resumeAccepting();
        });
    }

    ~Engine() {
        for (const Listener& listener : m_listeners) {
            listener.notifier->setEnabled(false);
            listener.server->close();
        }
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
    // A client and the connection to its server.
    static constexpr std::size_t roomPerClient = 2;

    struct Client {
        std::shared_ptr<ClientSocket> socket;
        qint64 acceptedMs = 0;
    };
    struct Listener {
        std::unique_ptr<QTcpServer> server;
        QSocketNotifier* notifier; // a child of the server
    };
    static constexpr int acceptBatch = 64;

    // QTcpServer binds and listens; the engine accepts, so that it never takes a connection
    // it has no room for (the server's own loop takes every waiting one at once).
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
        server->pauseAccepting();
        const int fd = int(server->socketDescriptor());
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, server.get());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                         [this, fd] { acceptWaiting(fd); });
        const std::uint16_t bound = server->serverPort();
        m_listeners.push_back(Listener{std::move(server), notifier});
        return bound;
    }

    void acceptWaiting(int listener) {
        // A bounded batch, so that other connections' work is not held up by a crowd.
        for (int taken = 0; taken < acceptBatch; ++taken) {
            if (!m_budget.makeRoom(m_roomToAccept)) {
                pauseAccepting();
                return;
            }
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                // Out of descriptors after all (the budget is an estimate).
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    (void)letOneConnectionGo();
                    pauseAccepting();
                }
                return;
            }
            auto socket = std::make_unique<QTcpSocket>();
            if (!socket->setSocketDescriptor(fd)) {
                ::close(fd);
                continue;
            }
            accept(socket.release());
        }
    }

    void accept(QTcpSocket* socket) {
        auto client = std::make_shared<ClientSocket>(socket);
        const quint64 serial = m_nextSerial++;
        LayerContext context = m_context;
        context.progress = client->progress();
        m_clients.emplace(serial, Client{client, ClientProgress::engineClockMs()});
        const WeakLayerIODelegate io = client;
        auto tcp = TCPLayer::make(context, std::nullopt, false, io);
        client->setRootLayer(TunnelLayer::makeDecided(io, std::move(tcp)));
        client->start([this, serial](ClientSocket&, const std::optional<LayerError>&) {
            m_clients.erase(serial);
        });
    }

    void pauseAccepting() {
        for (const Listener& listener : m_listeners)
            listener.notifier->setEnabled(false);
        m_resumeCheck.start();
    }

    void resumeAccepting() {
        m_resumeCheck.stop();
        for (const Listener& listener : m_listeners)
            listener.notifier->setEnabled(true);
    }

    // Lets go of the connection that costs most and serves least: an idle kept-alive
    // connection to a server, then a client connection that has said all and waits for the
    // client's end, then the oldest that has not sent a whole request head, then the one
    // idle longest (a silent tunnel or WebSocket, a stalled request body, a kept-alive
    // client between requests), and only then the request that has waited longest for its
    // server. Never one whose bytes moved a moment ago, one whose work waits on the engine
    // or the TLS queue, a fresh one (a new client, a tunnel still opening), nor a request its
    // server has had only a moment for.
    bool letOneConnectionGo() {
        if (m_context.requestSession && m_context.requestSession->closeIdleConnection())
            return true;
        collectCandidates();
        // A heap: usually the first in order can go, and a shed runs for every client
        // accepted under pressure, so the rest is not put in order.
        auto later = [](const Candidate& a, const Candidate& b) {
            return a.rank != b.rank ? a.rank > b.rank : a.since > b.since;
        };
        std::make_heap(m_candidates.begin(), m_candidates.end(), later);
        while (!m_candidates.empty()) {
            std::pop_heap(m_candidates.begin(), m_candidates.end(), later);
            ClientSocket* const candidate = m_candidates.back().socket;
            m_candidates.pop_back();
            // A client whose bytes wait to be read or sent, or whose work waits on the TLS
            // queue, waits for the engine or the network, not the other way round.
            const ClientProgress& progress = *candidate->progress();
            if (candidate->hasBytesWaiting() || (progress.busy && progress.busy()))
                continue;
            candidate->shed(shedReason);
            return true;
        }
        return false;
    }

    // A client that may go, with what decides its turn.
    struct Candidate {
        int rank;
        // Acceptance for the first ranks, the last activity for the idle, the request's
        // handing upstream for those waiting for their servers.
        qint64 since;
        ClientSocket* socket;
    };

    // The clients that may go, into m_candidates (kept, so that its room is reused).
    void collectCandidates() {
        const qint64 now = ClientProgress::engineClockMs();
        m_candidates.clear();
        for (const auto& [serial, client] : m_clients) {
            ClientSocket& socket = *client.socket;
            const ClientProgress& progress = *socket.progress();
            if (!socket.holdsDescriptor())
                continue;
            if (socket.isLingering()) {
                m_candidates.push_back({0, client.acceptedMs, &socket});
            } else if (!progress.requestHeadSeen) {
                if (now - client.acceptedMs >= headGraceMs)
                    m_candidates.push_back({1, client.acceptedMs, &socket});
            } else if (now - progress.lastActivityMs <
                       (progress.tunnelOpening ? openingQuietMs : busyWithinMs)) {
                continue;
            } else if (const auto since = progress.awaitingAnswerSinceMs) {
                if (now - *since >= answerGraceMs)
                    m_candidates.push_back({3, *since, &socket});
            } else {
                m_candidates.push_back({2, progress.lastActivityMs, &socket});
            }
        }
    }

    LayerContext m_context;
    DescriptorBudget& m_budget;
    // What a new client is accepted with: room for it and its server, and beyond that for
    // the servers of the clients accepted just before, which connect later and, unlike a
    // client waiting in the backlog, fail without a descriptor. Requests waiting for their
    // servers may be all there is to let go, and they are not let go for a new client early.
    const std::size_t m_roomToAccept;
    std::vector<Listener> m_listeners;
    std::map<quint64, Client> m_clients; // in order of acceptance
    std::vector<Candidate> m_candidates;
    quint64 m_nextSerial = 0;
    QTimer m_resumeCheck;
    bool m_lastErrorIsUnavailableAddress = false;
    const DescriptorBudget::Registration m_shedding;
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
    context.turns = TurnQueue::make(&delegateQueue);
    context.callbacks = callbacks;
    context.delegate = std::move(delegate);

    context.certPool = makeIdentityPool(*callbacks);
    const bool verifyUpstream = callbacks->verifyUpstreamCert();
    const ProxyConfiguration upstreamProxy = callbacks->upstreamProxy();

    const bool allowRemote = callbacks->allowRemoteClients();
    const std::uint16_t port = callbacks->listenPort();

    // Qt loads its TLS backend on first use; loaded later, at a moment when descriptors
    // run short, it would fail for the rest of the process. The name lookups' threads are
    // made now for the same reason.
    (void)QSslSocket::supportsSsl();
    HostResolver::start();
    (void)DescriptorBudget::process();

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
