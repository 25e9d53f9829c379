#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace wendax {

// A serial executor on one plain thread (no event loop): work runs in posting order.
// Shutdown lets the running item finish, drops what is still queued and joins, so a
// process can exit with work pending.
class SerialExecutor {
public:
    explicit SerialExecutor(std::string label);
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    const std::string& label() const { return m_label; }

    // Returns false (and drops `work`) once the executor has shut down.
    bool async(std::function<void()> work);
    // Runs `work` on the executor's thread and waits. Refused (false, not run) from the
    // executor's own thread, where it would deadlock, and after shutdown.
    bool sync(const std::function<void()>& work);
    bool isCurrent() const;
    void shutdown();

private:
    void run();

    std::string m_label;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_pending;
    bool m_stopping = false;
    std::thread m_thread;
};

// The process-wide "TLS Queue": every TLS library call of the interception engine runs here.
SerialExecutor& tlsQueue();

} // namespace wendax
