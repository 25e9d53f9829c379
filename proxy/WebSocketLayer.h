#pragma once

#include "Core/Flow.h"
#include "Core/HTTPHead.h"
#include "proxy/HTTPLayerPosition.h"
#include "proxy/Layer.h"
#include "proxy/LayerContext.h"
#include "proxy/LayerIODelegate.h"
#include "proxy/websocket/WebSocketClient.h"
#include "proxy/websocket/WebSocketServerDriver.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <variant>

namespace wendax {

// Relays one WebSocket between the client and its server and records it as one flow:
// the upgrade request, the server's handshake answer, every message both ways and the
// close, each recorded before it is forwarded. Client pings are answered here.
class WebSocketLayer final : public Layer,
                             public WebSocketClientDelegate,
                             public WebSocketServerDriverDelegate,
                             public std::enable_shared_from_this<WebSocketLayer> {
public:
    // Errors the relay reports; each prints as its name and "()".
    struct NotWebSocketRequest {
        static QString description() { return QStringLiteral("NotWebSocketRequest()"); }
    };
    struct UnKnownError {
        static QString description() { return QStringLiteral("UnKnownError()"); }
    };
    struct AbortedError {
        static QString description() { return QStringLiteral("AbortedError()"); }
    };

    // Records the request and opens the upstream WebSocket, or answers 400 when the
    // request cannot become one.
    static std::shared_ptr<WebSocketLayer> make(const LayerContext& context,
                                                WeakLayerIODelegate delegate,
                                                const HTTPRequestHead& head,
                                                const HTTPLayerPosition& position);

    WebSocketLayer(const LayerContext& context, WeakLayerIODelegate delegate);

    void input(const QByteArray& data) override;
    void close(const std::optional<LayerError>& error) override;

    qint64 flowId() const { return m_id; }

private:
    struct Connecting {
        QByteArray clientHead; // client bytes that came before the upstream opened
        std::shared_ptr<WebSocketClient> wsClient;
        WebSocketRequest urlRequest;
        AnswerWait wait; // for the server's handshake answer
    };
    struct Connected {
        std::shared_ptr<WebSocketServerDriver> wsServerDriver;
        std::shared_ptr<WebSocketClient> wsClient;
        HTTPResponseHead responseHead;
    };
    struct Done {};
    using State = std::variant<Connecting, Connected, Done>;

    void start(HTTPRequestHead head, const HTTPLayerPosition& position);
    void rejectUpgrade();
    // Back-pressure both ways: a slow side pauses reading of the other.
    void holdBackServerIfCongested();
    void holdBackClientIfCongested();
    void fail(const QString& error);
    void reportFailure(const QString& error);
    std::shared_ptr<ProxyServerDelegate> store() const { return m_context.delegate.lock(); }

    // Upstream client socket.
    void wsClientDidOpen() override;
    void wsClientDidFail(const std::optional<WebSocketError>& error) override;
    template <typename Forward>
    void recordAndForward(Flow::WebSocket::Sender sender, const WebSocketMessage& message,
                          Forward forward);
    void wsClientDidReceiveMessage(const WebSocketMessage& message) override;
    void wsClientDidClose(int code, const std::optional<QString>& reason, bool wasClean) override;

    // Server-side driver toward the client.
    std::optional<QMap<QByteArray, QByteArray>> wsServerDriverWillOpen() override;
    void wsServerDriverDidOpen() override {}
    void wsServerDriverWrite(const QByteArray& bytes) override;
    void wsServerDriverDidReceiveMessage(const WebSocketMessage& message) override;
    void wsServerDriverDidReceivePing(const std::optional<QByteArray>& payload) override;
    void wsServerDriverDidReceivePong(const std::optional<QByteArray>&) override {}
    void wsServerDriverDidFail(const std::optional<WebSocketError>& error) override;
    void wsServerDriverDidClose(int code, const std::optional<QString>& reason) override;

    State m_state = Done{};
    LayerContext m_context;
    qint64 m_id = 0;
    WeakLayerIODelegate m_delegate;
    bool m_serverHeldBack = false;
    bool m_clientHeldBack = false;
};

} // namespace wendax
