#pragma once

#include <QHash>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace wendax {

// Drops, in every associated-value map of the program, the entries whose object is gone.
// Called when many objects go at once (flows cleared or deleted), since the maps otherwise
// notice only on their next use, and a large cached text could stay until then. It can run
// on any thread.
void sweepAllAssociatedValues();

namespace detail {
// What the program-wide sweep sees of a map.
class SweepableMap {
public:
    virtual void sweep() const = 0;

protected:
    SweepableMap();
    ~SweepableMap();
    // Leaves the sweep; a map calls it first when it goes, before its entries do.
    void leaveSweep();
    SweepableMap(const SweepableMap&) = delete;
    SweepableMap& operator=(const SweepableMap&) = delete;
};
} // namespace detail

// Side data of one kind attached to shared model objects (a message's detected language,
// its highlighted text, a viewer's remembered state) without the model declaring it. An
// entry lives no longer than its object: an object whose last owner let go has no entry,
// even when a new object later takes the same address, and such entries are dropped as
// the map grows and at most a few seconds after they die (checked on the next read or write),
// so large cached texts of removed flows do not linger. Each read or write is consistent on its own
// (a lock is held for it).
template <typename T> class AssociatedValueMap final : public detail::SweepableMap {
public:
    AssociatedValueMap() = default;
    ~AssociatedValueMap() { leaveSweep(); }

    std::optional<T> value(const std::shared_ptr<const void>& object) const {
        const std::lock_guard lock(m_mutex);
        sweepIfDue();
        const auto found = m_entries.constFind(object.get());
        if (found == m_entries.constEnd() || !owns(found->owner, object))
            return std::nullopt;
        return found->value;
    }

    // Stores `value` for `object`, or removes its entry when given none.
    void setValue(const std::shared_ptr<const void>& object, std::optional<T> value) {
        const std::lock_guard lock(m_mutex);
        if (!value) {
            m_entries.remove(object.get());
            return;
        }
        m_entries.insert(object.get(), Entry{object, std::move(*value)});
        if (m_entries.size() >= 2 * m_sizeAfterSweep + 64)
            sweepLocked();
        else
            sweepIfDue();
    }

    void remove(const std::shared_ptr<const void>& object) { setValue(object, std::nullopt); }

    qsizetype size() const {
        const std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

    // Drops the entries of objects that are gone.
    void sweep() const override {
        const std::lock_guard lock(m_mutex);
        sweepLocked();
    }

private:
    struct Entry {
        std::weak_ptr<const void> owner;
        T value;
    };

    // Same control block: the entry was made for this very object, not an earlier one.
    static bool owns(const std::weak_ptr<const void>& owner,
                     const std::shared_ptr<const void>& object) {
        return !owner.expired() && !owner.owner_before(object) && !object.owner_before(owner);
    }

    void sweepLocked() const {
        m_entries.removeIf([](const auto& entry) { return entry.value().owner.expired(); });
        m_sizeAfterSweep = m_entries.size();
        m_lastSweep = std::chrono::steady_clock::now();
    }
    void sweepIfDue() const {
        if (!m_entries.isEmpty() && std::chrono::steady_clock::now() - m_lastSweep > sweepInterval)
            sweepLocked();
    }

    static constexpr std::chrono::seconds sweepInterval{2};

    mutable std::mutex m_mutex;
    mutable QHash<const void*, Entry> m_entries;
    mutable qsizetype m_sizeAfterSweep = 0;
    mutable std::chrono::steady_clock::time_point m_lastSweep = std::chrono::steady_clock::now();
};

// The value attached to `object`; when there is none, `create()` makes it and it is stored.
template <typename T, typename Object, typename Create>
T associatedValue(AssociatedValueMap<T>& map, const std::shared_ptr<Object>& object,
                  Create&& create) {
    if (auto stored = map.value(object))
        return std::move(*stored);
    T created = std::forward<Create>(create)();
    map.setValue(object, created);
    return created;
}

// The same with a `create` that may answer none ("not decided yet"): nothing is stored
// then, and the next call asks again.
template <typename T, typename Object, typename Create>
std::optional<T> optionalAssociatedValue(AssociatedValueMap<T>& map,
                                         const std::shared_ptr<Object>& object, Create&& create) {
    if (auto stored = map.value(object))
        return stored;
    std::optional<T> created = std::forward<Create>(create)();
    if (created)
        map.setValue(object, created);
    return created;
}

} // namespace wendax
