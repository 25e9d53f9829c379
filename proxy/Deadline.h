#pragma once

#include <functional>
#include <memory>

class QTimer;

namespace wendax {

// A one-shot timer of the calling thread, for a peer that must act in time. Stopped when
// it goes; the owner may release itself from inside `expired`.
class Deadline {
public:
    Deadline();
    ~Deadline();
    Deadline(Deadline&&) noexcept;
    Deadline& operator=(Deadline&&) noexcept;

    // (Re)starts the wait; `expired` runs once unless stopped before.
    void start(int ms, std::function<void()> expired);
    void stop();
    bool isRunning() const;

private:
    struct TimerDeleter {
        void operator()(QTimer* timer) const;
    };
    std::unique_ptr<QTimer, TimerDeleter> m_timer;
};

} // namespace wendax
