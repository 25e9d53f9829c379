#pragma once

#include <QString>

#include <cstdint>
#include <variant>

namespace wendax {

// Where an HTTP request stream comes from: straight from the listening socket, or from
// inside a CONNECT tunnel (`tls`: the plaintext of an intercepted TLS connection).
struct HTTPLayerPosition {
    struct Inside {
        QString host;
        std::uint16_t port = 0;
        bool tls = false;
    };
    struct Top {};
    std::variant<Inside, Top> value = Top{};

    static HTTPLayerPosition top() { return {Top{}}; }
    static HTTPLayerPosition inside(QString host, std::uint16_t port, bool tls) {
        return {Inside{std::move(host), port, tls}};
    }
    bool decrypted() const {
        const auto* inside = std::get_if<Inside>(&value);
        return inside && inside->tls;
    }
    // The scheme-and-host prefix of a path-only request target: empty at the top,
    // "scheme://host" inside a tunnel, with ":port" unless it is the scheme's default.
    QString originPrefix(const QString& plainScheme, const QString& secureScheme) const;
};

} // namespace wendax
