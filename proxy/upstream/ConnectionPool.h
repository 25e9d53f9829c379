#pragma once

#include "proxy/upstream/UpstreamConnection.h"

#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace wendax {

// Upstream connections of one session, per scheme, host and port: at most
// `maxPerHost` open at once, idle keep-alive connections kept for reuse for a while.
// Lives on the engine thread.
class ConnectionPool final : public UpstreamConnection::Client {
public:
    static constexpr int maxPerHost = 20;
    static constexpr int idleTimeoutMs = 30000;

    // Called with a connection that is ready (reused) or still opening (new).
    using Grant = std::function<void(UpstreamConnection& connection)>;

    ConnectionPool() = default;
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Grants a connection now when an idle one or a free slot exists (`fresh`: never an
    // idle one), or later when one frees. Returns a ticket for `cancelWait`.
    quint64 acquire(const UpstreamEndpoint& endpoint, bool fresh, Grant grant);
    void cancelWait(quint64 ticket);
    // The user is done with the connection: kept idle when reusable, closed otherwise.
    void release(UpstreamConnection& connection, bool reusable);

    int openConnections(const QString& key) const;
    // Closes the longest-idle kept-alive connection, to free its descriptor; false when
    // none is idle.
    bool closeOldestIdle();

private:
    struct Waiter {
        quint64 ticket;
        UpstreamEndpoint endpoint;
        bool fresh;
        Grant grant;
    };
    struct Host {
        std::vector<std::unique_ptr<UpstreamConnection, void (*)(UpstreamConnection*)>> all;
        std::vector<UpstreamConnection*> idle;
        std::deque<Waiter> waiters;
    };

    UpstreamConnection& open(Host& host, const UpstreamEndpoint& endpoint);
    void discard(UpstreamConnection& connection);
    void serveWaiters(const QString& key);

    // Client, for idle connections: any event but a timer means the connection is over.
    void connectionReady(UpstreamConnection&) override {}
    void connectionFailed(UpstreamConnection& c, const HTTPRequestError&) override { discard(c); }
    void connectionReadable(UpstreamConnection& c) override { discard(c); }
    void connectionBytesWritten(UpstreamConnection&, qint64) override {}
    void connectionClosed(UpstreamConnection& c) override { discard(c); }

    std::map<QString, Host> m_hosts; // node-based: references survive other inserts
    quint64 m_nextTicket = 1;
};

} // namespace wendax
