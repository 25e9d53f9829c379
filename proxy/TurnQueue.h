#pragma once

#include <deque>
#include <functional>
#include <memory>

namespace wendax {

class SerialQueue;

// Long work of any number of connections, done a step per turn of the engine queue and in
// rotation: however many connections have such work, a turn runs one step, so the queue's
// other events (every other connection) wait for one step at most.
class TurnQueue : public std::enable_shared_from_this<TurnQueue> {
public:
    // Answers whether the work has more steps to take.
    using Step = std::function<bool()>;

    static std::shared_ptr<TurnQueue> make(SerialQueue* queue);

    // Called on the queue's thread. The step's first run comes in a later turn.
    void add(Step step);

private:
    explicit TurnQueue(SerialQueue* queue) : m_queue(queue) {}
    void schedule();
    void runOne();

    SerialQueue* m_queue; // not owned; outlives every turn posted to it
    std::deque<Step> m_steps;
    bool m_scheduled = false;
};

} // namespace wendax
