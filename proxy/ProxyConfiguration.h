#pragma once

#include <QString>

#include <cstdint>
#include <variant>

namespace wendax {

// The upstream proxy the upstream request session uses.
struct ProxyConfiguration {
    // Send HTTP and HTTPS requests through this HTTP proxy.
    struct Http {
        QString hostName;
        std::uint16_t port = 0;
        friend bool operator==(const Http&, const Http&) = default;
    };
    // Use the platform's proxy settings.
    struct System {
        friend bool operator==(const System&, const System&) = default;
    };
    // Connect directly.
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };

    std::variant<Http, System, None> value = None{};

    static ProxyConfiguration http(QString hostName, std::uint16_t port) {
        return {Http{std::move(hostName), port}};
    }
    static ProxyConfiguration system() { return {System{}}; }
    static ProxyConfiguration none() { return {None{}}; }

    bool isHttp() const { return std::holds_alternative<Http>(value); }
    bool isSystem() const { return std::holds_alternative<System>(value); }
    bool isNone() const { return std::holds_alternative<None>(value); }

    friend bool operator==(const ProxyConfiguration&, const ProxyConfiguration&) = default;
};

} // namespace wendax
