#pragma once

#include "proxy/websocket/WebSocketFrame.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace wendax {

// What one side of a WebSocket receives, message by message.
struct WebSocketEvent {
    enum class Kind { Text, Binary, Ping, Pong, Close };
    Kind kind = Kind::Text;
    QString text;                  // Text
    QByteArray data;               // Binary, and the payload of Ping and Pong
    int closeCode = 0;             // Close: 1005 when the frame had no status
    std::optional<QString> reason; // Close
};

// Reassembles fragmented messages from frames, checks text for UTF-8 and messages
// against a size cap, and reads close frames. Nothing is read after a close frame.
class WebSocketMessageReader {
public:
    static constexpr qint64 defaultMaxMessage = qint64(64) * 1024 * 1024;

    WebSocketMessageReader(bool expectMasked, qint64 maxMessage = defaultMaxMessage);

    struct Result {
        std::vector<WebSocketEvent> events;
        std::optional<WebSocketProtocolError> error; // after the events before it
    };
    Result feed(QByteArrayView data);

private:
    std::optional<WebSocketProtocolError> take(WebSocketFrame frame,
                                               std::vector<WebSocketEvent>& events);

    WebSocketFrameDecoder m_decoder;
    qint64 m_maxMessage;
    std::optional<WebSocketFrame::Opcode> m_messageOpcode; // a fragmented message is open
    QByteArray m_message;
    bool m_closed = false;
};

} // namespace wendax
