#pragma once

#include <QObject>

#include <atomic>
#include <cstddef>
#include <functional>

namespace wendax {

// Raises the soft limit on open descriptors to the hard limit, as servers and language
// runtimes do at start: a desktop default of 1,024 is soon used up by a proxy. Returns the
// soft limit in force afterwards.
std::size_t raiseDescriptorLimit();

// How many descriptors the engine's sockets may hold: the process's limit, less what was
// open when the first proxy started, less a reserve that the rest of the process always
// finds (threads and their wakeups, files, the autosave). A process out of descriptors can
// end at the next thread or file it makes, so the engine stops short of the reserve: it
// makes room by letting go of the connections that cost most and serve least, and when
// none can go it accepts no more until descriptors free up.
class DescriptorBudget {
public:
    // The process-wide budget, worked out on first use.
    static DescriptorBudget& process();

    // One descriptor held by the engine, counted while the lease lives.
    class Lease {
    public:
        Lease() = default;
        ~Lease() { reset(); }
        Lease(Lease&& other) noexcept : m_budget(other.m_budget) { other.m_budget = nullptr; }
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        explicit operator bool() const { return m_budget != nullptr; }
        void reset();

    private:
        friend class DescriptorBudget;
        explicit Lease(DescriptorBudget* budget) : m_budget(budget) {}
        DescriptorBudget* m_budget = nullptr;
    };

    // Counts a descriptor that is about to be opened (or was just accepted).
    Lease lease();
    // Whether `count` more descriptors fit.
    bool hasRoom(std::size_t count = 1) const;
    // Lets connections go (see Shedder) until `count` more fit; false when none could go.
    // Calls only the shedders of the calling thread, which own what they let go.
    bool makeRoom(std::size_t count = 1);

    std::size_t capacity() const { return m_capacity; }
    std::size_t inUse() const { return m_inUse.load(std::memory_order_relaxed); }

    // Lets one connection go, the cheapest first; false when it has none it may let go.
    // Registered by an engine on its own thread for as long as it lives.
    using Shedder = std::function<bool()>;
    class Registration {
    public:
        explicit Registration(Shedder shedder);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        Shedder m_shedder;
    };

    DescriptorBudget(std::size_t limit, std::size_t openAtStart);

private:
    std::size_t m_capacity;
    std::atomic<std::size_t> m_inUse{0};
};

// Holds a lease for as long as its parent, a socket, lives: a socket may outlive the layer
// that made it while it delivers its last bytes.
class DescriptorLeaseHolder final : public QObject {
public:
    DescriptorLeaseHolder(DescriptorBudget::Lease lease, QObject* socket)
        : QObject(socket), m_lease(std::move(lease)) {}

private:
    DescriptorBudget::Lease m_lease;
};

} // namespace wendax
