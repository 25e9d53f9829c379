#pragma once

#include "proxy/LayerError.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace wendax {

// One stage of a connection's chain. The first layer receives what the client socket
// reads; each layer consumes the bytes or hands them to the next layer it created and
// owns. Layers are held by std::shared_ptr so that weak back references (writers,
// parsers, upstream sockets) can tell whether they are still alive.
class Layer {
public:
    virtual ~Layer() = default;

    // A piece of bytes from the client side, in arrival order, of any length.
    virtual void input(const QByteArray& data) = 0;
    // The client side is gone; `error` is what the socket (or TLS) reported, if anything.
    virtual void close(const std::optional<LayerError>& error) = 0;
};

} // namespace wendax
