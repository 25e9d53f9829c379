/*
 * Runs closures one at a time, in posting order, on a thread the constructor starts. async queues
 * each closure under the mutex and wakes run, which executes it outside the lock. sync waits on a
 * shared guard that reports whether its item ran or was dropped. shutdown makes run discard the
 * queue and exit.
 */
#include "Core/SerialExecutor.h"

#include <memory>

#include <pthread.h>

namespace wendax {

SerialExecutor::SerialExecutor(std::string label) : m_label(std::move(label)) {
    // Started in the body, so every member, m_label included, is built before run reads it.
    m_thread = std::thread([this] { run(); });
}

SerialExecutor::~SerialExecutor() {
    shutdown();
}

bool SerialExecutor::async(std::function<void()> work) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_pending.push_back(std::move(work));
    }
    m_wake.notify_one();
    return true;
}

bool SerialExecutor::sync(const std::function<void()>& work) {
    if (isCurrent())
        return false;
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    enum class Outcome { Pending, Ran, Dropped } outcome = Outcome::Pending;
    // The guard reports back even when shutdown drops the item without running it.
    struct Reporter {
        std::mutex& mutex;
        std::condition_variable& signal;
        Outcome& outcome;
        bool ran = false;
        Reporter(std::mutex& m, std::condition_variable& s, Outcome& o)
            : mutex(m), signal(s), outcome(o) {}
        Reporter(const Reporter&) = delete;
        ~Reporter() {
            const std::lock_guard lock(mutex);
            outcome = ran ? Outcome::Ran : Outcome::Dropped;
            signal.notify_one();
        }
    };
    // The queued closure must end up as the only owner. The caller's copy is released below, so
    // the Reporter is destroyed, and signals, exactly when the closure finishes or is destroyed
    // without running.
    auto reporter = std::make_shared<Reporter>(doneMutex, doneSignal, outcome);
    const bool posted = async([reporter, &work]() mutable {
        work();
        reporter->ran = true;
        // Releasing here signals as soon as work returns, not when the executor later destroys the
        // std::function.
        reporter.reset();
    });
    reporter.reset();
    if (!posted)
        return false;
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return outcome != Outcome::Pending; });
    return outcome == Outcome::Ran;
}

bool SerialExecutor::isCurrent() const {
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialExecutor::shutdown() {
    {
        const std::lock_guard lock(m_mutex);
        // A second call after the join finds nothing to do.
        if (m_stopping && !m_thread.joinable())
            return;
        m_stopping = true;
    }
    m_wake.notify_one();
    // From the executor's own thread a join would wait on itself; the loop exits on its own once
    // the current item returns.
    if (m_thread.joinable() && !isCurrent())
        m_thread.join();
}

void SerialExecutor::run() {
    // Thread names are limited to 16 bytes including the terminator, so longer labels are cut to
    // 15 characters.
    pthread_setname_np(pthread_self(), m_label.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
            if (m_stopping) {
                // Destroy dropped work outside the lock: its captures may call back in.
                std::deque<std::function<void()>> dropped;
                dropped.swap(m_pending);
                lock.unlock();
                dropped.clear();
                return;
            }
            work = std::move(m_pending.front());
            m_pending.pop_front();
        }
        work();
    }
}

SerialExecutor& tlsQueue() {
    // Built on first use; static destruction runs its destructor, which shuts it down and joins.
    static SerialExecutor queue("TLS Queue");
    return queue;
}

} // namespace wendax
