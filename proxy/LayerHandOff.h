#pragma once

#include "proxy/Layer.h"
#include "proxy/LayerError.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <variant>

namespace wendax {

// The state of a layer that watches a stream's first bytes, then hands the whole stream to
// the layer it chose: still watching (`Undecided`, the owner's own data), handed off, or done.
template <typename Undecided> class LayerHandOff {
public:
    struct Decided {
        std::shared_ptr<Layer> next;
    };
    struct Done {};
    using State = std::variant<Undecided, Decided, Done>;

    LayerHandOff(State state) : m_state(std::move(state)) {}

    Undecided* undecided() { return std::get_if<Undecided>(&m_state); }
    bool isDone() const { return std::holds_alternative<Done>(m_state); }

    // Passes the bytes to the chosen layer; false while none is chosen.
    bool forward(const QByteArray& data) {
        const auto* decided = std::get_if<Decided>(&m_state);
        if (!decided)
            return false;
        const auto next = decided->next;
        next->input(data);
        return true;
    }

    // Hands the bytes held while watching to the chosen layer and keeps it.
    void decide(std::shared_ptr<Layer> next, const QByteArray& held) {
        next->input(held);
        // The new layer may have ended the connection from inside input; a close that came
        // meanwhile has already moved this layer on.
        if (std::holds_alternative<Undecided>(m_state))
            m_state = Decided{std::move(next)};
    }

    void finish() { m_state = Done{}; }

    void close(const std::optional<LayerError>& error) {
        if (const auto* decided = std::get_if<Decided>(&m_state)) {
            const auto next = decided->next;
            next->close(error);
        }
        m_state = Done{};
    }

private:
    State m_state;
};

} // namespace wendax
