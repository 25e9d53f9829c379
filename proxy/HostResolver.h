#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace wendax {

// Looks host names up for the engine's upstream sockets on threads of its own, made once
// and kept. A socket left to look a name up itself would do it on a pool thread that
// comes and goes, and a thread made while descriptors run short ends the process (its
// event loop needs one). Answers are kept for a minute, as the socket's own lookups were.
class HostResolver {
public:
    // Starts the threads; later calls do nothing. Called when a proxy starts.
    static void start();

    struct Answer {
        QList<QHostAddress> addresses; // in the order the system gave them
        QString error;                 // why there are none
    };
    using Done = std::function<void(const Answer& answer)>;

    // A lookup in flight; dropping it means its answer is not wanted any more.
    class Lookup;

    // Answers from the event loop of `receiver`'s thread, never from within this call; an
    // address is answered as it is. Nothing comes once the returned lookup is dropped.
    static std::shared_ptr<Lookup> lookup(const QString& host, QObject* receiver, Done done);
};

// The addresses of one host tried in turn until a connection is made: a name may stand for
// an IPv6 and an IPv4 address of which only one is served. A child of the socket it
// connects, so an attempt under way goes on as long as the socket lives.
class ConnectAttempts final : public QObject {
public:
    using Attempt = std::function<void(const QHostAddress& address)>;
    using Failure = std::function<void(const QString& error)>;

    explicit ConnectAttempts(QObject* socket) : QObject(socket) {}

    // Calls `attempt` with the host's first address: at once for an address, from the
    // event loop after a lookup; `failed` when the name has none.
    void start(const QString& host, Attempt attempt, Failure failed);
    // The last attempt failed: true when another address is tried (from the event loop).
    bool next();
    void cancel();

private:
    std::shared_ptr<HostResolver::Lookup> m_lookup;
    QList<QHostAddress> m_left;
    Attempt m_attempt;
};

} // namespace wendax
