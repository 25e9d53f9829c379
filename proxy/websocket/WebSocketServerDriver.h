#pragma once

#include "proxy/websocket/WebSocketHandshake.h"
#include "proxy/websocket/WebSocketMessageReader.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace wendax {

// Events of the server-side driver, raised from within the calls made on it.
class WebSocketServerDriverDelegate {
public:
    virtual ~WebSocketServerDriverDelegate() = default;
    // Extra header fields for the handshake answer.
    virtual std::optional<QMap<QByteArray, QByteArray>> wsServerDriverWillOpen() = 0;
    virtual void wsServerDriverDidOpen() = 0;
    // Bytes for the client.
    virtual void wsServerDriverWrite(const QByteArray& bytes) = 0;
    virtual void wsServerDriverDidReceiveMessage(const WebSocketMessage& message) = 0;
    virtual void wsServerDriverDidReceivePing(const std::optional<QByteArray>& payload) = 0;
    virtual void wsServerDriverDidReceivePong(const std::optional<QByteArray>& payload) = 0;
    virtual void wsServerDriverDidFail(const std::optional<WebSocketError>& error) = 0;
    virtual void wsServerDriverDidClose(int code, const std::optional<QString>& reason) = 0;
};

// The server side of a WebSocket without a socket of its own: it is fed the client's bytes
// and hands back, through its delegate, the bytes to write and what the client sent.
// A close frame from the client is answered before the close is told.
class WebSocketServerDriver : public std::enable_shared_from_this<WebSocketServerDriver> {
public:
    // None when the request is not an opening handshake this driver can answer.
    static std::shared_ptr<WebSocketServerDriver> make(const WebSocketRequest& request);

    explicit WebSocketServerDriver(QByteArray clientKey);
    void setDelegate(std::weak_ptr<WebSocketServerDriverDelegate> delegate) {
        m_delegate = std::move(delegate);
    }

    // Writes the handshake answer: 101, the driver's own Upgrade, Connection and
    // Sec-WebSocket-Accept, then the delegate's fields except those and extensions.
    void start();
    void execute(QByteArrayView bytes);
    void sendText(const QString& text);
    void sendBinary(const QByteArray& data);
    void sendPong(const std::optional<QByteArray>& payload);
    // 1005 goes out as a close frame without status; 1006 and 1015 as 1001.
    void sendClose(int code, const std::optional<QString>& reason);

private:
    enum class Phase { Created, Open, CloseSent, Closed };
    void send(const WebSocketFrame& frame);
    std::shared_ptr<WebSocketServerDriverDelegate> delegate() const { return m_delegate.lock(); }

    QByteArray m_clientKey;
    std::weak_ptr<WebSocketServerDriverDelegate> m_delegate;
    WebSocketMessageReader m_reader{true};
    Phase m_phase = Phase::Created;
};

// A close frame for a code as it may go on the wire (see sendClose).
WebSocketFrame makeCloseFrame(int code, const std::optional<QString>& reason);

} // namespace wendax
