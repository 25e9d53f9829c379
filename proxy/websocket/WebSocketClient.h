#pragma once

#include "Core/HttpHeaderCollection.h"
#include "proxy/Deadline.h"
#include "proxy/upstream/UpstreamConnection.h"
#include "proxy/websocket/WebSocketHandshake.h"
#include "proxy/websocket/WebSocketMessageReader.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wendax {

class HTTPRequestSession;

// Events of the upstream WebSocket client, on the engine thread.
class WebSocketClientDelegate {
public:
    virtual ~WebSocketClientDelegate() = default;
    virtual void wsClientDidOpen() = 0;
    virtual void wsClientDidFail(const std::optional<WebSocketError>& error) = 0;
    virtual void wsClientDidReceiveMessage(const WebSocketMessage& message) = 0;
    // 1006 with `wasClean` false when the connection ended without a close frame.
    virtual void wsClientDidClose(int code, const std::optional<QString>& reason,
                                  bool wasClean) = 0;
};

// A WebSocket client toward a server, on an upstream connection of our own: it sends the
// handshake fields it was given (with its own key, and no extension offer), checks the
// server's answer and keeps its header lines for the record. Pings are answered here.
class WebSocketClient final : public std::enable_shared_from_this<WebSocketClient>,
                              public UpstreamConnection::Client {
public:
    // None when the URL is not ws, wss, http or https or the fields are not a handshake.
    // The session gives the upstream proxy and TLS verification of this proxy run.
    static std::shared_ptr<WebSocketClient> make(const WebSocketRequest& request,
                                                 const HTTPRequestSession* session);
    ~WebSocketClient();

    void setDelegate(std::weak_ptr<WebSocketClientDelegate> delegate) {
        m_delegate = std::move(delegate);
    }
    void open();
    // The server's handshake answer, once open: header lines in order.
    const HttpHeaderCollection& responseHeaders() const { return m_responseHeaders; }

    // Back-pressure: while paused nothing more is taken from the server (which then stalls);
    // what the server has not taken yet of what was sent, and a one-shot call once that is
    // down to little (never after the client has closed).
    void setReadingPaused(bool paused);
    qint64 unsentBytes() const;
    void whenDrained(std::function<void()> handler);

    void sendText(const QString& text);
    void sendBinary(const QByteArray& data);
    // Sends a close frame (1005: without status; 1006, 1015: as 1001) and lets the
    // connection end; nothing more is told to the delegate.
    void close(int code, const std::optional<QString>& reason);
    void close();

    WebSocketClient(UpstreamEndpoint endpoint, QByteArray handshake, QByteArray key);

private:
    enum class Phase { Created, Connecting, Handshaking, Open, Closed };
    void connectionReady(UpstreamConnection& connection) override;
    void connectionFailed(UpstreamConnection& connection, const HTTPRequestError& error) override;
    void connectionReadable(UpstreamConnection& connection) override;
    void connectionBytesWritten(UpstreamConnection& connection, qint64) override;
    void connectionClosed(UpstreamConnection& connection) override;

    void readHandshake(const QByteArray& bytes);
    void readFrames(QByteArrayView bytes);
    void sendFrame(const WebSocketFrame& frame);
    // Hands queued frames to the connection while it has little unsent, or all of them.
    void writeOutgoing(bool all);
    void finishDraining();
    void fail(const QString& description, int closeCode = 0);
    void release(); // lets the connection finish on its own
    std::shared_ptr<WebSocketClientDelegate> delegate() const { return m_delegate.lock(); }

    UpstreamEndpoint m_endpoint;
    QByteArray m_handshake;
    QByteArray m_key;
    UpstreamConnection* m_connection = nullptr; // owned until released
    std::weak_ptr<WebSocketClientDelegate> m_delegate;
    Phase m_phase = Phase::Created;
    QByteArray m_answer;
    HttpHeaderCollection m_responseHeaders;
    WebSocketMessageReader m_reader{false};
    bool m_closeSent = false;
    Deadline m_handshakeDeadline; // from open until the server's answer
    bool m_readingPaused = false;
    bool m_closedWhilePaused = false;
    std::vector<std::function<void()>> m_drainHandlers;
    // Frames not handed to the connection yet, the first maybe in part: a large payload is
    // masked and handed over piece by piece as the server takes it, not copied whole.
    struct Outgoing {
        QByteArray header;
        QByteArray payload;
        std::array<std::uint8_t, 4> key{};
        qsizetype sent = -1; // of the payload; -1 while the header waits
    };
    std::deque<Outgoing> m_outgoing;
    // Closed with frames still queued: kept alive until they have gone.
    std::shared_ptr<WebSocketClient> m_drainingSelf;
    Deadline m_drainDeadline;
};

} // namespace wendax
