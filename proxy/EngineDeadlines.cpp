/*
 * Keeps one process-wide set of deadlines behind a mutex. Readers get a copy, so a later set never
 * changes values a connection has already taken.
 */
#include "proxy/EngineDeadlines.h"

#include <mutex>

namespace wendax {

namespace {

std::mutex& deadlinesMutex() {
    static std::mutex mutex;
    return mutex;
}

EngineDeadlines& current() {
    static EngineDeadlines deadlines;
    return deadlines;
}

} // namespace

EngineDeadlines engineDeadlines() {
    const std::lock_guard lock(deadlinesMutex());
    return current();
}

void setEngineDeadlines(const EngineDeadlines& deadlines) {
    const std::lock_guard lock(deadlinesMutex());
    current() = deadlines;
}

} // namespace wendax
