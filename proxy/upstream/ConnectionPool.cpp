/*
 * Keeps upstream connections per pool key: Host::all owns every open connection through a
 * unique_ptr whose deleter is deleteConnection, Host::idle points at the ones parked for reuse,
 * and Host::waiters queues grants that found no slot. acquire hands out an idle connection, a new
 * one or a queue place, and release parks or closes a connection. discard is the path that drops a
 * connection; it then calls serveWaiters, which opens connections for queued waiters while slots
 * remain and erases host entries left empty.
 */
#include "proxy/upstream/ConnectionPool.h"

#include <QTimer>

#include <algorithm>

namespace wendax {

namespace {

QTimer* idleTimer(UpstreamConnection& connection);

// Deleter of Host::all: detaching the client and stopping the idle timer before close() keeps
// callbacks and a late timeout from reaching the pool for a connection it has already removed.
void deleteConnection(UpstreamConnection* connection) {
    connection->setClient(nullptr);
    if (QTimer* timer = idleTimer(*connection))
        timer->stop();
    connection->close();
    // It may be deleted from within one of its own signals.
    connection->deleteLater();
}

const char* const idleTimerName = "wendax-idle-timer";

QTimer* idleTimer(UpstreamConnection& connection) {
    return connection.findChild<QTimer*>(QLatin1String(idleTimerName), Qt::FindDirectChildrenOnly);
}

} // namespace

ConnectionPool::~ConnectionPool() {
    m_hosts.clear();
}

int ConnectionPool::openConnections(const QString& key) const {
    const auto it = m_hosts.find(key);
    return it == m_hosts.end() ? 0 : int(it->second.all.size());
}

quint64 ConnectionPool::acquire(const UpstreamEndpoint& endpoint, bool fresh, Grant grant) {
    const QString key = endpoint.poolKey();
    Host& host = m_hosts[key];
    const quint64 ticket = m_nextTicket++;
    if (!fresh && !host.idle.empty()) {
        // The most recently parked connection is reused; its timer is stopped and the pool stops
        // being its client before the grantee gets it.
        UpstreamConnection* connection = host.idle.back();
        host.idle.pop_back();
        if (QTimer* timer = idleTimer(*connection))
            timer->stop();
        connection->setClient(nullptr);
        grant(*connection);
        return ticket;
    }
    if (int(host.all.size()) < maxPerHost) {
        grant(open(host, endpoint));
        return ticket;
    }
    if (fresh && !host.idle.empty()) {
        // Make room by closing an idle connection.
        discard(*host.idle.front());
        // discard runs serveWaiters, which may erase this host entry, so the entry is looked up
        // again.
        Host& again = m_hosts[key];
        grant(open(again, endpoint));
        return ticket;
    }
    host.waiters.push_back({ticket, endpoint, fresh, std::move(grant)});
    return ticket;
}

void ConnectionPool::cancelWait(quint64 ticket) {
    for (auto& [key, host] : m_hosts) {
        const auto it = std::find_if(host.waiters.begin(), host.waiters.end(),
                                     [ticket](const Waiter& w) { return w.ticket == ticket; });
        if (it != host.waiters.end()) {
            host.waiters.erase(it);
            return;
        }
    }
}

bool ConnectionPool::closeOldestIdle() {
    UpstreamConnection* oldest = nullptr;
    int oldestLeft = 0;
    for (auto& [key, host] : m_hosts) {
        // Each host's idle list is in the order the connections went idle.
        if (host.idle.empty())
            continue;
        UpstreamConnection* candidate = host.idle.front();
        const QTimer* timer = idleTimer(*candidate);
        // The front of each idle list has the least time left, and a connection without a timer
        // counts as 0. Example: fronts with 20000 and 25000 ms left pick the first.
        const int left = timer ? timer->remainingTime() : 0;
        if (!oldest || left < oldestLeft) {
            oldest = candidate;
            oldestLeft = left;
        }
    }
    if (!oldest)
        return false;
    discard(*oldest);
    return true;
}

UpstreamConnection& ConnectionPool::open(Host& host, const UpstreamEndpoint& endpoint) {
    host.all.emplace_back(new UpstreamConnection(endpoint), &deleteConnection);
    UpstreamConnection& connection = *host.all.back();
    connection.open();
    return connection;
}

void ConnectionPool::release(UpstreamConnection& connection, bool reusable) {
    connection.watchForEarlyAnswer(false);
    const QString key = connection.endpoint().poolKey();
    auto it = m_hosts.find(key);
    if (it == m_hosts.end())
        return;
    if (!reusable || !connection.isReady()) {
        discard(connection);
        return;
    }
    Host& host = it->second;
    if (!host.waiters.empty()) {
        Waiter waiter = std::move(host.waiters.front());
        host.waiters.pop_front();
        if (!waiter.fresh) {
            connection.setClient(nullptr);
            waiter.grant(connection);
            return;
        }
        // A fresh waiter goes back to the front; discarding this connection frees the slot that
        // serveWaiters then opens for it.
        host.waiters.push_front(std::move(waiter));
        discard(connection);
        return;
    }
    // With the pool as client, a read, failure or close on a parked connection discards it.
    connection.setClient(this);
    host.idle.push_back(&connection);
    QTimer* timer = idleTimer(connection);
    // The timer is made once per connection and restarted on each release; the connection is the
    // slot's context, so the slot is disconnected when the connection is deleted.
    if (!timer) {
        timer = new QTimer(&connection);
        timer->setObjectName(QLatin1String(idleTimerName));
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, &connection,
                         [this, c = &connection] { discard(*c); });
    }
    timer->start(idleTimeoutMs);
}

void ConnectionPool::discard(UpstreamConnection& connection) {
    const QString key = connection.endpoint().poolKey();
    auto it = m_hosts.find(key);
    if (it == m_hosts.end())
        return;
    Host& host = it->second;
    // Erasing from all runs the deleter; a connection not found in all, such as one discarded
    // twice, stops here.
    host.idle.erase(std::remove(host.idle.begin(), host.idle.end(), &connection), host.idle.end());
    const auto owned = std::find_if(host.all.begin(), host.all.end(),
                                    [&](const auto& c) { return c.get() == &connection; });
    if (owned == host.all.end())
        return;
    host.all.erase(owned);
    serveWaiters(key);
}

void ConnectionPool::serveWaiters(const QString& key) {
    auto it = m_hosts.find(key);
    if (it == m_hosts.end())
        return;
    while (!it->second.waiters.empty() && int(it->second.all.size()) < maxPerHost) {
        Waiter waiter = std::move(it->second.waiters.front());
        it->second.waiters.pop_front();
        UpstreamConnection& connection = open(it->second, waiter.endpoint);
        waiter.grant(connection);
        // A grant may call back into acquire or release and erase this entry, so the iterator is
        // found again.
        it = m_hosts.find(key); // a grant may have changed the table
        if (it == m_hosts.end())
            return;
    }
    if (it->second.all.empty() && it->second.waiters.empty())
        m_hosts.erase(it);
}

} // namespace wendax
