/*
 * Wraps a QThread that runs its own event loop, plus a QObject moved onto that thread. Every
 * posted closure is delivered as a queued call to that object, so the event loop runs them in
 * order on the thread. sync and after build on the same queued delivery.
 */
#include "Core/SerialQueue.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace wendax {

SerialQueue::SerialQueue(const QString& label)
    : m_label(label), m_thread(std::make_unique<QThread>()),
      m_context(std::make_unique<QObject>()) {
    m_thread->setObjectName(label);
    m_context->moveToThread(m_thread.get());
    m_thread->start();
}

SerialQueue::~SerialQueue() {
    m_thread->quit();
    m_thread->wait();
    // The thread has finished, so its objects may be deleted from here.
    m_context.reset();
}

void SerialQueue::async(std::function<void()> work) const {
    // Queued even when called from the queue's own thread, so work never runs inside the caller.
    QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
}

bool SerialQueue::sync(const std::function<void()>& work) const {
    if (isCurrent() || !m_thread->isRunning())
        return false;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ran = false;
    const bool posted = QMetaObject::invokeMethod(
        m_context.get(),
        [&] {
            work();
            const std::lock_guard lock(mutex);
            ran = finished = true;
            done.notify_one();
        },
        Qt::QueuedConnection);
    if (!posted)
        return false;
    std::unique_lock lock(mutex);
    // A queue stopped with our call still pending never runs it; do not wait forever.
    while (!finished) {
        // Each wait times out after 50 ms, so a queue that stopped with this call pending is
        // noticed within about that long.
        if (done.wait_for(lock, std::chrono::milliseconds(50), [&] { return finished; }))
            break;
        if (!m_thread->isRunning())
            return false;
    }
    return ran;
}

void SerialQueue::after(int msec, std::function<void()> work) const {
    QMetaObject::invokeMethod(
        m_context.get(),
        [context = m_context.get(), msec, work = std::move(work)]() mutable {
            // The timer starts only when this posted closure runs, so the delay counts from then.
            // It is created on the queue's thread with context as its receiver, so it fires there.
            QTimer::singleShot(msec, context, std::move(work));
        },
        Qt::QueuedConnection);
}

bool SerialQueue::isCurrent() const {
    return QThread::currentThread() == m_thread.get();
}

QThread* SerialQueue::thread() const {
    return m_thread.get();
}

QObject* SerialQueue::context() const {
    return m_context.get();
}

} // namespace wendax
