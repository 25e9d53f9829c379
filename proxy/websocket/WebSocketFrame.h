#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace wendax {

// One RFC 6455 frame.
struct WebSocketFrame {
    enum class Opcode : std::uint8_t {
        Continuation = 0x0,
        Text = 0x1,
        Binary = 0x2,
        Close = 0x8,
        Ping = 0x9,
        Pong = 0xA,
    };
    bool fin = true;
    Opcode opcode = Opcode::Text;
    QByteArray payload; // unmasked

    bool isControl() const { return (std::uint8_t(opcode) & 0x8) != 0; }

    // The frame on the wire; masked with `maskKey` when one is given (client to server).
    QByteArray encode(const std::optional<std::array<std::uint8_t, 4>>& maskKey) const;
    // The frame's header alone, mask key included: the payload may follow on its own, so
    // that a large one is not copied (and, masked, is masked piece by piece).
    QByteArray encodeHeader(const std::optional<std::array<std::uint8_t, 4>>& maskKey) const;
};

// Masks (or unmasks) bytes in place; `offset` is the position of the first byte in the
// payload.
void applyMask(char* data, qsizetype size, const std::array<std::uint8_t, 4>& key, qint64 offset);

// Close status codes with a meaning of their own.
namespace WebSocketCloseCode {
constexpr int normal = 1000;
constexpr int goingAway = 1001;
constexpr int protocolError = 1002;
constexpr int noStatusReceived = 1005; // never on the wire
constexpr int abnormalClosure = 1006;  // never on the wire
constexpr int invalidPayload = 1007;
constexpr int messageTooBig = 1009;
constexpr int tlsHandshake = 1015; // never on the wire
} // namespace WebSocketCloseCode

// Why the peer's bytes broke the protocol, with the close code that answers it.
struct WebSocketProtocolError {
    int closeCode;
    QString description;
};

// Cuts a byte stream into frames. `expectMasked`: frames must be masked (a server reading
// a client) or must not be (a client reading a server). Frames whose payload passes
// `maxPayload` are refused before their payload is buffered. A payload is gathered once,
// in room of its announced size, and unmasked as it comes.
class WebSocketFrameDecoder {
public:
    WebSocketFrameDecoder(bool expectMasked, qint64 maxPayload);

    struct Result {
        std::vector<WebSocketFrame> frames;
        std::optional<WebSocketProtocolError> error; // after the frames before it
    };
    Result feed(QByteArrayView data);

private:
    // A frame whose header has been read and whose payload is still coming.
    struct Incoming {
        WebSocketFrame frame;
        qint64 left = 0;
        std::optional<std::array<std::uint8_t, 4>> mask;
    };
    // Reads a header from m_header: the frame begun, none while it is incomplete, or an
    // error.
    std::optional<Incoming> readHeader(std::optional<WebSocketProtocolError>& error,
                                       qsizetype& headerSize) const;

    bool m_expectMasked;
    qint64 m_maxPayload;
    QByteArray m_header; // a header not complete yet
    std::optional<Incoming> m_incoming;
    bool m_failed = false;
};

// The payload of a close frame: empty for "no status", else the code and the UTF-8 reason.
QByteArray encodeClosePayload(std::optional<int> code, const QString& reason);

} // namespace wendax
