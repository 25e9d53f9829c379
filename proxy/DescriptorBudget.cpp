/*
 * Counts the descriptors held by engine sockets against a capacity worked out once from the soft
 * limit and what was open at that point. Leases add to and subtract from an atomic count. makeRoom
 * asks the calling thread's registered shedders, one connection at a time, until the wanted count
 * fits.
 */
#include "proxy/DescriptorBudget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace wendax {

namespace {

std::size_t softLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max() / 2;
    return std::size_t(limit.rlim_cur);
}

std::size_t openDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count > 0 ? count - 1 : 0; // the directory's own
}

// The shedders of the engines that run on this thread.
thread_local std::vector<const DescriptorBudget::Shedder*> t_shedders;

} // namespace

std::size_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return softLimit();
}

DescriptorBudget& DescriptorBudget::process() {
    static DescriptorBudget budget(softLimit(), openDescriptors());
    return budget;
}

DescriptorBudget::DescriptorBudget(std::size_t limit, std::size_t openAtStart) {
    // Example: limit 1024 gives reserve 128; with 20 open, 1024 > 276, so capacity is 1024 - 20 -
    // 128 = 876. Limit 200 with 100 open gives reserve 64; 200 is not above 228, so capacity falls
    // back to 50.
    const std::size_t reserve = std::clamp<std::size_t>(limit / 8, 64, 1024);
    m_capacity = limit > openAtStart + 2 * reserve ? limit - openAtStart - reserve : limit / 4;
}

DescriptorBudget::Lease& DescriptorBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        reset();
        m_budget = other.m_budget;
        other.m_budget = nullptr;
    }
    return *this;
}

void DescriptorBudget::Lease::reset() {
    if (m_budget)
        m_budget->m_inUse.fetch_sub(1, std::memory_order_relaxed);
    m_budget = nullptr;
}

DescriptorBudget::Lease DescriptorBudget::lease() {
    m_inUse.fetch_add(1, std::memory_order_relaxed);
    return Lease(this);
}

bool DescriptorBudget::hasRoom(std::size_t count) const {
    return inUse() + count <= m_capacity;
}

bool DescriptorBudget::makeRoom(std::size_t count) {
    // Each pass sheds at most one connection and then checks again. A pass in which every shedder
    // declines ends with false.
    while (!hasRoom(count)) {
        bool shed = false;
        // A copy: letting a connection go may end an engine.
        const std::vector<const Shedder*> shedders = t_shedders;
        for (const Shedder* shedder : shedders) {
            if ((*shedder)()) {
                shed = true;
                break;
            }
        }
        if (!shed)
            return false;
    }
    return true;
}

DescriptorBudget::Registration::Registration(Shedder shedder) : m_shedder(std::move(shedder)) {
    t_shedders.push_back(&m_shedder);
}

DescriptorBudget::Registration::~Registration() {
    std::erase(t_shedders, &m_shedder);
}

} // namespace wendax
