#pragma once

#include <QByteArray>

#include <memory>

namespace wendax {

// Where a layer writes towards the client: the client socket, or the TLS layer, which
// encrypts and passes on. Layers hold it weakly; a call on a vanished delegate is skipped.
class LayerIODelegate {
public:
    virtual ~LayerIODelegate() = default;

    // Queues bytes for the client; writes leave in the order queued.
    virtual void write(const QByteArray& data) = 0;
    // Closes the client connection once every byte queued so far has been sent.
    virtual void disconnect() = 0;
    // Ends the client connection at once and visibly (a reset), so that a response cut
    // short cannot pass for a complete one.
    virtual void abort() { disconnect(); }
};

using WeakLayerIODelegate = std::weak_ptr<LayerIODelegate>;

// Helpers for the weak-reference rule: skipped silently when the delegate is gone.
inline void writeTo(const WeakLayerIODelegate& delegate, const QByteArray& data) {
    if (const auto io = delegate.lock())
        io->write(data);
}
inline void disconnectFrom(const WeakLayerIODelegate& delegate) {
    if (const auto io = delegate.lock())
        io->disconnect();
}
inline void abortFrom(const WeakLayerIODelegate& delegate) {
    if (const auto io = delegate.lock())
        io->abort();
}

} // namespace wendax
