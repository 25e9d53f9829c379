/*
 * Turns host names into addresses off the event loop. lookup answers IP literals at once and hands
 * names to a shared pool of worker threads that call getaddrinfo, keeping successful answers in a
 * small cache. Each answer travels back through deliver as a queued call on the receiver's thread,
 * so done never runs inside lookup itself. The returned Lookup holds the request open: destroying
 * it clears the receiver, and the worker and the queued call both check that under the state's
 * mutex before going on. ConnectAttempts builds on this to try each resolved address in turn.
 */
#include "proxy/HostResolver.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace wendax {

namespace {

constexpr int resolverThreads = 8;
// An answer is reused for 60 s, and the cache is emptied whole once it holds 1024 names.
constexpr qint64 answerKeptMs = 60 * 1000;
constexpr qsizetype answersKept = 1024;

// For example, "[::1]" becomes "::1", which QHostAddress can parse; any other text is returned
// unchanged.
QString withoutBrackets(const QString& host) {
    // An IPv6 literal may come bracketed, as in a CONNECT authority.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        return host.mid(1, host.size() - 2);
    return host;
}

// Shared by the caller's Lookup, the queue, the worker and each queued delivery, so it outlives
// whichever of them ends first. The mutex guards receiver.
struct LookupState {
    QString host;
    HostResolver::Done done;
    std::mutex mutex;
    QObject* receiver = nullptr; // none once the answer is not wanted
};

// The mutex is held while posting. A Lookup destroyed at the same time either clears receiver
// first, so nothing is posted, or waits until the post is made.
void deliver(const std::shared_ptr<LookupState>& state, HostResolver::Answer answer) {
    const std::lock_guard lock(state->mutex);
    if (!state->receiver)
        return;
    QMetaObject::invokeMethod(
        state->receiver,
        [state, answer = std::move(answer)] {
            {
                // Checked again on the receiver's thread, because the Lookup may have been
                // destroyed after the post. The lock is released before done runs, since done may
                // destroy the Lookup, whose destructor takes this same mutex.
                const std::lock_guard lock(state->mutex);
                if (!state->receiver)
                    return;
            }
            state->done(answer);
        },
        Qt::QueuedConnection);
}

HostResolver::Answer resolve(const QString& host) {
    HostResolver::Answer answer;
    // An international name is looked up in its ASCII form.
    const QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty()) {
        answer.error = QStringLiteral("not a host name");
        return answer;
    }
    addrinfo hints{};
    // AF_UNSPEC asks for IPv4 and IPv6 alike, and SOCK_STREAM limits the entries to stream
    // sockets. The contains check below still drops repeated addresses while keeping getaddrinfo's
    // order.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(ace.constData(), nullptr, &hints, &found);
    if (status != 0) {
        answer.error = QString::fromLocal8Bit(::gai_strerror(status));
        return answer;
    }
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        const QHostAddress address(entry->ai_addr);
        if (!address.isNull() && !answer.addresses.contains(address))
            answer.addresses.append(address);
    }
    ::freeaddrinfo(found);
    // A successful call that yields no usable address still counts as an error, so callers can
    // test addresses alone.
    if (answer.addresses.isEmpty())
        answer.error = QStringLiteral("no address");
    return answer;
}

class Resolver {
public:
    // Created on first use, from start() or the first name lookup. Its destructor runs at program
    // exit and joins the workers.
    static Resolver& instance() {
        static Resolver resolver;
        return resolver;
    }

    ~Resolver() {
        {
            const std::lock_guard lock(m_mutex);
            // Workers check the flag before taking work, so lookups still queued are abandoned
            // rather than resolved.
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    void submit(std::shared_ptr<LookupState> state) {
        // Names are cached without regard to case, so "Example.COM" and "example.com" share an
        // entry.
        const QString key = state->host.toLower();
        {
            const std::lock_guard lock(m_mutex);
            // Only an unexpired cached answer is reused. Lookups of the same uncached name made at
            // the same time are not merged, and each is resolved on its own.
            if (const auto it = m_answers.constFind(key);
                it != m_answers.cend() && !it->kept.hasExpired()) {
                HostResolver::Answer answer{it->addresses, {}};
                deliver(state, std::move(answer));
                return;
            }
            m_pending.push_back(std::move(state));
        }
        // Notified after the lock is dropped, so the woken worker need not wait for it.
        m_wake.notify_one();
    }

private:
    struct Kept {
        QList<QHostAddress> addresses;
        QDeadlineTimer kept;
    };

    Resolver() {
        for (int i = 0; i < resolverThreads; ++i)
            m_threads.emplace_back([this] { run(); });
    }

    void run() {
        for (;;) {
            std::shared_ptr<LookupState> state;
            {
                std::unique_lock lock(m_mutex);
                // Wakes on shutdown or new work; the predicate guards against spurious wakeups.
                m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
                if (m_stopping)
                    return;
                state = std::move(m_pending.front());
                m_pending.pop_front();
            }
            {
                const std::lock_guard lock(state->mutex);
                // A lookup cancelled while queued is skipped before the blocking call. One
                // cancelled during resolution is dropped later by deliver.
                if (!state->receiver)
                    continue; // no longer wanted
            }
            HostResolver::Answer answer = resolve(state->host);
            // Failures are not cached, so a name that failed is tried again on the next lookup.
            if (!answer.addresses.isEmpty()) {
                const std::lock_guard lock(m_mutex);
                // With 1024 names kept, the next answer clears them all and starts the cache over
                // with itself. Until then, expired entries stay until they are replaced.
                if (m_answers.size() >= answersKept)
                    m_answers.clear();
                m_answers.insert(state->host.toLower(),
                                 Kept{answer.addresses, QDeadlineTimer(answerKeptMs)});
            }
            deliver(state, std::move(answer));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<LookupState>> m_pending;
    QHash<QString, Kept> m_answers;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace

class HostResolver::Lookup {
public:
    explicit Lookup(std::shared_ptr<LookupState> state) : m_state(std::move(state)) {}
    // Dropping the handle is how a caller cancels: no delivery happens once receiver is cleared.
    ~Lookup() {
        const std::lock_guard lock(m_state->mutex);
        m_state->receiver = nullptr;
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

private:
    std::shared_ptr<LookupState> m_state;
};

// Constructing the pool early has the threads running before the first lookup.
void HostResolver::start() {
    (void)Resolver::instance();
}

std::shared_ptr<HostResolver::Lookup> HostResolver::lookup(const QString& host, QObject* receiver,
                                                           Done done) {
    auto state = std::make_shared<LookupState>();
    state->host = host;
    state->done = std::move(done);
    state->receiver = receiver;
    auto lookup = std::make_shared<Lookup>(state);
    // An IP literal skips the pool but is still delivered through the queue, so done runs only
    // after lookup has returned.
    if (const QHostAddress address(withoutBrackets(host)); !address.isNull())
        deliver(state, Answer{{address}, {}});
    else
        Resolver::instance().submit(std::move(state));
    // The caller must keep this handle, because dropping it at once cancels the answer.
    return lookup;
}

void ConnectAttempts::start(const QString& host, Attempt attempt, Failure failed) {
    m_attempt = std::move(attempt);
    m_left.clear();
    // Unlike lookup, a literal address is attempted synchronously, inside start.
    if (const QHostAddress address(withoutBrackets(host)); !address.isNull()) {
        m_attempt(address);
        return;
    }
    m_lookup = HostResolver::lookup(
        host, this, [this, failed = std::move(failed)](const HostResolver::Answer& answer) {
            // Resetting the handle here is allowed because deliver calls done with the state's
            // mutex released, and the queued call keeps the state alive.
            m_lookup.reset();
            if (answer.addresses.isEmpty()) {
                failed(answer.error);
                return;
            }
            m_left = answer.addresses;
            // The first address is tried now; the rest wait for next().
            m_attempt(m_left.takeFirst());
        });
}

bool ConnectAttempts::next() {
    if (m_left.isEmpty())
        return false;
    // From the event loop: the socket that failed may still be inside its own signal.
    QTimer::singleShot(0, this, [this] {
        // Checked again because cancel may have emptied the list before this call runs; with this
        // as its context, the call is dropped if the object is destroyed first.
        if (!m_left.isEmpty())
            m_attempt(m_left.takeFirst());
    });
    return true;
}

void ConnectAttempts::cancel() {
    // Dropping the handle cancels a pending answer, and clearing m_left turns a call already
    // queued by next() into nothing.
    m_lookup.reset();
    m_left.clear();
}

} // namespace wendax
