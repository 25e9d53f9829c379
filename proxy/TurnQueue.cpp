#include "proxy/TurnQueue.h"

#include "Core/SerialQueue.h"

namespace wendax {

std::shared_ptr<TurnQueue> TurnQueue::make(SerialQueue* queue) {
    return std::shared_ptr<TurnQueue>(new TurnQueue(queue));
}

void TurnQueue::add(Step step) {
    m_steps.push_back(std::move(step));
    schedule();
}

void TurnQueue::schedule() {
    if (m_scheduled || m_steps.empty())
        return;
    m_scheduled = true;
    // A posted call waits behind what the queue already has: the other connections' events.
    m_queue->async([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->runOne();
    });
}

void TurnQueue::runOne() {
    m_scheduled = false;
    if (m_steps.empty())
        return;
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    if (step())
        m_steps.push_back(std::move(step));
    schedule();
}

} // namespace wendax
