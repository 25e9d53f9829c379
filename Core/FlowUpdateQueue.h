#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <mutex>
#include <vector>

namespace wendax {

// Carries update steps from the engine thread to the thread this object lives on (the
// main thread). Any thread may enqueue; the owning thread runs the pending steps in
// arrival order every `interval`, or at once through `flush()`. Nothing here waits for
// the owning thread, so a busy or quitting main thread cannot stall the engine.
class FlowUpdateQueue : public QObject {
    Q_OBJECT
public:
    using Step = std::function<void()>;

    static constexpr int defaultIntervalMs = 200;

    explicit FlowUpdateQueue(int intervalMs = defaultIntervalMs, QObject* parent = nullptr);
    ~FlowUpdateQueue() override;

    // Any thread.
    void enqueue(Step step);
    qsizetype pendingCount() const;

    // Owning thread only: runs, in arrival order, every step queued before the call; steps
    // queued meanwhile wait for the next flush. A call from inside a step does nothing.
    // Returns the number of steps run.
    qsizetype flush();

Q_SIGNALS:
    // Around each non-empty batch, so listeners can coalesce what the steps announce.
    void batchAboutToRun();
    void batchFinished();

private:
    mutable std::mutex m_mutex;
    std::vector<Step> m_steps;
    QTimer m_timer;
    bool m_flushing = false;
};

} // namespace wendax
