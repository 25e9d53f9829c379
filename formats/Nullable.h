#pragma once

#include <cassert>
#include <optional>
#include <utility>

namespace wendax {

// A value that is either set or an explicit null. A field of type std::optional<Nullable<T>>
// therefore has three states: absent (key left out), null (key written as null), or a value.
template <typename T> class Nullable {
public:
    static Nullable some(T value) { return Nullable(std::move(value)); }
    static Nullable null() { return Nullable(); }

    bool isNull() const { return !m_value.has_value(); }
    bool isSome() const { return m_value.has_value(); }
    const T& value() const {
        assert(m_value);
        return *m_value;
    }
    // The value, or none for null.
    const std::optional<T>& asOptional() const { return m_value; }

    bool operator==(const Nullable&) const = default;

private:
    Nullable() = default;
    explicit Nullable(T value) : m_value(std::move(value)) {}

    std::optional<T> m_value;
};

} // namespace wendax
