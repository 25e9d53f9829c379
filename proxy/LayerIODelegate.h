#pragma once

#include <QByteArray>
#include <QTimer>

#include <functional>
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

    // Back-pressure. A relay that finds more than `highWater` bytes unsent toward the client
    // stops reading its other side and asks to hear when they are down to `lowWater`; a
    // relay whose other side is slow pauses what the client sends.
    static constexpr qint64 highWater = qint64(4) << 20;
    static constexpr qint64 lowWater = qint64(1) << 20;

    // Bytes queued toward the client that have not left yet.
    virtual qint64 unsentBytes() const { return 0; }
    // `handler` runs once, later and from the event loop, when unsentBytes() is at lowWater
    // or below; never when the connection ends first.
    virtual void whenDrained(std::function<void()> handler) {
        QTimer::singleShot(0, std::move(handler));
    }
    // Stops (true) or resumes (false) handing the chain what the client sends.
    virtual void setInputPaused(bool paused) { (void)paused; }
    // Bytes wait to be read from the client or to be sent to it: a wait on the client may
    // be a wait on this side.
    virtual bool hasBytesWaiting() const { return false; }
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
inline bool isCongested(const WeakLayerIODelegate& delegate) {
    const auto io = delegate.lock();
    return io && io->unsentBytes() > LayerIODelegate::highWater;
}

} // namespace wendax
