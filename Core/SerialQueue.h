#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace wendax {

// A serial queue backed by a QThread with its own event loop. Work runs in posting
// order on that thread; objects that need an event loop (sockets, timers) are given
// `context()` or are moved to `thread()`.
class SerialQueue {
public:
    explicit SerialQueue(const QString& label);
    ~SerialQueue(); // stops the event loop and joins; pending work is dropped
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }

    // Posts `work` to run on the queue's thread.
    void async(std::function<void()> work) const;
    // Runs `work` on the queue's thread and waits for it. Refused (returns false, `work`
    // not run) when called from the queue's own thread, where waiting would deadlock,
    // or after the queue has stopped.
    bool sync(const std::function<void()>& work) const;
    // Runs `work` after `msec` milliseconds on the queue's thread.
    void after(int msec, std::function<void()> work) const;

    bool isCurrent() const;
    QThread* thread() const;
    // A QObject living on the queue's thread: a parent/context for objects and calls there.
    QObject* context() const;

private:
    QString m_label;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context;
};

} // namespace wendax
