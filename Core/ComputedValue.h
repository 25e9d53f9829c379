#pragma once

#include <optional>
#include <variant>

namespace wendax {

// The entry of a per-object cache whose computation can fail for good: either the value, or
// the remembered fact that there is none (so it is never tried again).
template <typename T> class ComputedValue {
public:
    struct Uncomputable {
        friend bool operator==(const Uncomputable&, const Uncomputable&) = default;
    };

    static ComputedValue computed(T value) { return ComputedValue(std::move(value)); }
    static ComputedValue uncomputable() { return ComputedValue(Uncomputable{}); }

    bool isComputed() const { return std::holds_alternative<T>(m_state); }
    // The computed value, none for uncomputable.
    std::optional<T> value() const {
        if (const T* v = std::get_if<T>(&m_state))
            return *v;
        return std::nullopt;
    }
    const T* get() const { return std::get_if<T>(&m_state); }

    friend bool operator==(const ComputedValue&, const ComputedValue&) = default;

private:
    explicit ComputedValue(T value) : m_state(std::move(value)) {}
    explicit ComputedValue(Uncomputable) : m_state(Uncomputable{}) {}

    std::variant<T, Uncomputable> m_state;
};

} // namespace wendax
