#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThreadPool;

namespace wendax {

// The pool that viewers prepare large bodies on. Not Qt's global pool: painting waits on that
// one for its own parallel work, so a long job there would freeze the window.
QThreadPool& viewerWorkPool();

// Body-sized work of one viewer, run on the viewer pool, with its result handed back on the
// interface thread. Each start replaces the work before it: a result of replaced work, or
// one that comes after the viewer is gone, is dropped (on the worker when it can be told in
// time). The work is given `isStale`, which says whether it has been replaced, so that it
// can give up early.
class ViewerWork {
public:
    using IsStale = std::function<bool()>;

    // Results are delivered through `context` (the viewer owning this object).
    explicit ViewerWork(QObject* context);
    ~ViewerWork();
    ViewerWork(const ViewerWork&) = delete;
    ViewerWork& operator=(const ViewerWork&) = delete;

    // `done` is called with the result on the interface thread, unless the work has been
    // replaced or cancelled by then, or this object is gone.
    template <typename Result>
    void start(std::function<Result(const IsStale&)> work, std::function<void(Result)> done) {
        const quint64 generation = replace();
        m_pending = true;
        run([relay = m_relay, generation, work = std::move(work),
             done = std::move(done)]() mutable {
            const IsStale isStale = [&] { return relay->generation.load() != generation; };
            auto result = std::make_shared<Result>(work(isStale));
            if (isStale())
                return; // freed here, off the interface thread
            relay->post(
                [relay, generation, result = std::move(result), done = std::move(done)]() mutable {
                    if (!relay->owner || relay->generation.load() != generation)
                        return;
                    relay->owner->m_pending = false;
                    done(std::move(*result));
                });
        });
    }
    // Drops the result of the work in flight.
    void cancel();
    // Work has been started and its result has not come back yet.
    bool isPending() const { return m_pending; }

private:
    // Set to none when the owner goes; a result is posted only while it is set.
    struct Relay {
        std::mutex mutex;
        ViewerWork* owner = nullptr;
        QObject* context = nullptr;
        std::atomic<quint64> generation = 0;

        template <typename Call> void post(Call&& call) {
            const std::lock_guard lock(mutex);
            if (owner)
                QMetaObject::invokeMethod(context, std::forward<Call>(call), Qt::QueuedConnection);
        }
    };

    quint64 replace();
    static void run(std::function<void()> job);

    std::shared_ptr<Relay> m_relay;
    bool m_pending = false;
};

} // namespace wendax
