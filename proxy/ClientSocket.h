#pragma once

#include "proxy/DescriptorBudget.h"
#include "proxy/Layer.h"
#include "proxy/LayerContext.h"
#include "proxy/LayerIODelegate.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;
class QTimer;

namespace wendax {

// One accepted client connection: owns the socket and the root layer of its chain, feeds
// the chain what the client sends and is the chain's way back to the client.
// Writes leave in order; a write that cannot finish within the write timeout ends the
// connection; disconnect() ends the sending side once what is queued has been sent and
// later writes are dropped; what the client still sends is read and dropped until it
// closes too or the linger time passes. Closing with unread bytes would reset the
// connection and could destroy the last answer (a 400, a close frame) before the client
// reads it. The end of the connection is reported once, after the event that caused
// it has returned, so no layer is released while one of its methods is running. Its
// descriptor counts against the engine's budget, and its progress says how much it is
// worth keeping when descriptors run short.
class ClientSocket final : public LayerIODelegate,
                           public std::enable_shared_from_this<ClientSocket> {
public:
    using ClosedHandler = std::function<void(ClientSocket&, const std::optional<LayerError>&)>;

    static constexpr int writeTimeoutMs = 120 * 1000;
    static constexpr int lingerMs = 2000;

    // Takes ownership of `socket`, which must live on the calling thread.
    explicit ClientSocket(QTcpSocket* socket, int writeTimeout = writeTimeoutMs);
    ~ClientSocket() override;
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // The socket's user data: the root layer, owned.
    void setRootLayer(std::shared_ptr<Layer> layer) { m_rootLayer = std::move(layer); }
    const std::shared_ptr<Layer>& rootLayer() const { return m_rootLayer; }

    // Starts reading; `onClosed` runs once when the connection has ended, after the root
    // layer has been told.
    void start(ClosedHandler onClosed);

    const std::shared_ptr<ClientProgress>& progress() const { return m_progress; }
    // Everything for the client has been sent and the sending side closed; the connection
    // only waits for the client's end.
    bool isLingering() const { return m_sendingShut; }
    // Bytes queued for the client that have not left yet.
    qint64 unsentBytes() const override;
    // False once the connection was let go and its descriptor closed.
    bool holdsDescriptor() const { return static_cast<bool>(m_lease); }
    // Bytes wait to be read from the client or to be sent to it: the connection is in use,
    // however long nothing has moved.
    bool hasBytesWaiting() const override;
    // Lets the connection go at once to free its descriptor: a request still waiting for
    // its answer gets 503 with `reason`, and the chain ends with `reason` as its error.
    void shed(const QString& reason);

    void write(const QByteArray& data) override;
    void disconnect() override;
    void abort() override;
    void whenDrained(std::function<void()> handler) override;
    void setInputPaused(bool paused) override;

    // What the socket takes from the kernel ahead of the chain; a paused connection holds no
    // more than this, and the client's sending stalls.
    static constexpr qint64 readBufferSize = qint64(1) << 20;

private:
    void readAvailable();
    void finish();
    // A call of `member` that is skipped once this socket is gone; `later` makes it from
    // the event loop.
    std::function<void()> guarded(void (ClientSocket::*member)());
    void later(void (ClientSocket::*member)());
    void shutdownSending();
    void runDrainHandlers();

    QTcpSocket* m_socket;
    DescriptorBudget::Lease m_lease;
    std::shared_ptr<ClientProgress> m_progress;
    QTimer* m_writeTimer;
    QTimer* m_lingerTimer;
    std::shared_ptr<Layer> m_rootLayer;
    ClosedHandler m_onClosed;
    std::optional<LayerError> m_error;
    std::vector<std::function<void()>> m_drainHandlers;
    bool m_disconnecting = false;
    bool m_sendingShut = false;
    bool m_finished = false;
    bool m_inputPaused = false;
    bool m_shed = false;
};

} // namespace wendax
