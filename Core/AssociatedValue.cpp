#include "Core/AssociatedValue.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace wendax {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<const detail::SweepableMap*> maps;
};

// Never destroyed: maps with static storage leave it while the program exits.
Registry& registry() {
    static auto* const instance = new Registry;
    return *instance;
}

} // namespace

namespace detail {

SweepableMap::SweepableMap() {
    Registry& maps = registry();
    const std::lock_guard lock(maps.mutex);
    maps.maps.push_back(this);
}

SweepableMap::~SweepableMap() {
    leaveSweep();
}

void SweepableMap::leaveSweep() {
    Registry& maps = registry();
    const std::lock_guard lock(maps.mutex);
    std::erase(maps.maps, this);
}

} // namespace detail

void sweepAllAssociatedValues() {
    Registry& maps = registry();
    // A map does not leave while it is swept: its destructor waits for the registry's lock.
    const std::lock_guard lock(maps.mutex);
    for (const detail::SweepableMap* map : maps.maps)
        map->sweep();
}

} // namespace wendax
