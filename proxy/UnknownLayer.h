#pragma once

#include "proxy/HostResolver.h"
#include "proxy/Layer.h"
#include "proxy/LayerContext.h"
#include "proxy/LayerIODelegate.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <variant>

class QSslSocket;
class QTimer;

namespace wendax {

// Relays a tunnel's bytes that are not HTTP to the tunnel's target, unchanged both ways,
// over TCP or (inside an intercepted tunnel) over its own TLS connection. Records nothing.
class UnknownLayer final : public Layer, public std::enable_shared_from_this<UnknownLayer> {
public:
    static constexpr int ioTimeoutMs = 120 * 1000;
    // How long a relay closed by its client may still spend delivering what it queued.
    static constexpr int flushOnCloseMs = 10 * 1000;

    static std::shared_ptr<UnknownLayer> make(const LayerContext& context, const QString& host,
                                              std::uint16_t port, bool tls,
                                              WeakLayerIODelegate delegate,
                                              int ioTimeout = ioTimeoutMs);
    ~UnknownLayer() override;

    void input(const QByteArray& data) override;
    void close(const std::optional<LayerError>& error) override;

    struct SocketDeleter {
        void operator()(QSslSocket* socket) const;
    };
    using Socket = std::unique_ptr<QSslSocket, SocketDeleter>;

    UnknownLayer(WeakLayerIODelegate delegate, int ioTimeout);

private:
    struct Connecting {
        QByteArray head;
        Socket socket;
    };
    struct Connected {
        Socket socket;
    };
    struct Done {};

    void start(const LayerContext& context, const QString& host, std::uint16_t port, bool tls);
    QSslSocket* socket() const;
    void upstreamDidConnect();
    void upstreamDidRead();
    // `evenIfPaused`: the server has closed, and what it sent last still goes out.
    void relayUpstream(bool evenIfPaused);
    void upstreamDidWrite();
    void upstreamDidDisconnect();
    void writeUpstream(const QByteArray& data);

    std::variant<Connecting, Connected, Done> m_state;
    ConnectAttempts* m_attempts = nullptr; // a child of the socket
    WeakLayerIODelegate m_delegate;
    int m_ioTimeout;
    bool m_tls = false;
    QTimer* m_readTimer = nullptr;  // child of the socket
    QTimer* m_writeTimer = nullptr; // child of the socket
    bool m_upstreamPaused = false;  // the client has much left to receive
    bool m_clientPaused = false;    // the server has much left to receive
};

} // namespace wendax
