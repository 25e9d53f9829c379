#pragma once

#include <QString>

#include <cstdint>

namespace wendax {

// The destination of a CONNECT tunnel, as the client wrote it.
struct TunnelTarget {
    QString host;
    std::uint16_t port = 0;

    friend bool operator==(const TunnelTarget&, const TunnelTarget&) = default;
};

} // namespace wendax
