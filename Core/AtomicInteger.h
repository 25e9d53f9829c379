#pragma once

#include <QtGlobal>

#include <atomic>

namespace wendax {

// The flow-id counter: taken from the engine thread, reserved in blocks on the main thread.
class AtomicInteger {
public:
    // Adds 1 and returns the new value.
    qint64 next() { return m_value.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Reserves `count` values and returns the old value v: the block is v + 1 ... v + count.
    qint64 reserve(qint64 count) { return m_value.fetch_add(count, std::memory_order_relaxed); }
    qint64 value() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<qint64> m_value{0};
};

} // namespace wendax
