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
    Deadline(Deadline&& other) noexcept;
    Deadline& operator=(Deadline&& other) noexcept;

    // (Re)starts the wait; `expired` runs once unless stopped before.
    void start(int ms, std::function<void()> expired);
    void stop();
    bool isRunning() const;

private:
    struct Slot {
        std::function<void()> expired;
        bool firing = false;
    };
    void release();

    // Made on first use and re-armed after: connections start and stop their deadlines
    // on every request.
    QTimer* m_timer = nullptr;
    std::shared_ptr<Slot> m_slot;
};

} // namespace wendax
