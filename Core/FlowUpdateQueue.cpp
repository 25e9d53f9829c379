/*
 * Moves update steps from any thread onto the thread that owns the queue. enqueue appends under
 * the mutex, and the timer started in the constructor calls flush on the owning thread. flush
 * swaps the whole list out under the lock and runs it after the lock is released, so a running
 * step can enqueue more without blocking on the mutex. m_flushing makes a nested flush from inside
 * a step do nothing.
 */
#include "Core/FlowUpdateQueue.h"

#include <QThread>

namespace wendax {

FlowUpdateQueue::FlowUpdateQueue(int intervalMs, QObject* parent) : QObject(parent) {
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { flush(); });
    m_timer.start();
}

FlowUpdateQueue::~FlowUpdateQueue() = default;

void FlowUpdateQueue::enqueue(Step step) {
    const std::lock_guard lock(m_mutex);
    m_steps.push_back(std::move(step));
}

qsizetype FlowUpdateQueue::pendingCount() const {
    const std::lock_guard lock(m_mutex);
    return qsizetype(m_steps.size());
}

qsizetype FlowUpdateQueue::flush() {
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_flushing)
        return 0;
    std::vector<Step> batch;
    {
        const std::lock_guard lock(m_mutex);
        batch.swap(m_steps);
    }
    if (batch.empty())
        return 0;
    m_flushing = true;
    Q_EMIT batchAboutToRun();
    for (auto& step : batch)
        step();
    m_flushing = false;
    Q_EMIT batchFinished();
    return qsizetype(batch.size());
}

} // namespace wendax
