/*
 * Turns received bytes into WebSocket events. feed passes the bytes to a frame decoder and hands
 * each decoded frame to take. take reports ping and pong at once, reads close frames, and gathers
 * text and binary frames into one message until a frame with fin set; a finished text message must
 * be valid UTF-8. m_messageOpcode and m_message carry a fragmented message from one feed to the
 * next. m_closed is set by a close frame or by any error, and after that every later feed returns
 * nothing.
 */
#include "proxy/websocket/WebSocketMessageReader.h"

#include <QStringDecoder>

namespace wendax {

namespace {

std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    // Stateless keeps no state between calls, so bytes cut off at the end count as an error
    // instead of being held back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

WebSocketEvent dataEvent(WebSocketEvent::Kind kind, QByteArray data) {
    WebSocketEvent event;
    event.kind = kind;
    event.data = std::move(data);
    return event;
}

bool isSendableCloseCode(int code) {
    if (code >= 3000 && code <= 4999)
        return true;
    // Accepts 3000 to 4999, and 1000 to 1014 except 1004, 1005 and 1006. So 1000 and 4000 pass,
    // while 1005, 1015 and 2000 are refused.
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

} // namespace

WebSocketMessageReader::WebSocketMessageReader(bool expectMasked, qint64 maxMessage)
    : m_decoder(expectMasked, maxMessage), m_maxMessage(maxMessage) {}

WebSocketMessageReader::Result WebSocketMessageReader::feed(QByteArrayView data) {
    Result result;
    if (m_closed)
        return result;
    WebSocketFrameDecoder::Result frames = m_decoder.feed(data);
    for (WebSocketFrame& frame : frames.frames) {
        // The first failing frame ends the call: the frames after it are dropped, but the events
        // from the frames before it stay in the result.
        if (auto error = take(std::move(frame), result.events)) {
            result.error = error;
            m_closed = true;
            return result;
        }
        // take sets m_closed on a close frame, so frames that arrived in the same bytes after it
        // are ignored.
        if (m_closed)
            return result;
    }
    // A decoder error is reported only after the events of every frame decoded before it.
    if (frames.error) {
        result.error = frames.error;
        m_closed = true;
    }
    return result;
}

std::optional<WebSocketProtocolError>
WebSocketMessageReader::take(WebSocketFrame frame, std::vector<WebSocketEvent>& events) {
    using Opcode = WebSocketFrame::Opcode;
    switch (frame.opcode) {
    case Opcode::Ping:
        events.push_back(dataEvent(WebSocketEvent::Kind::Ping, std::move(frame.payload)));
        return std::nullopt;
    case Opcode::Pong:
        events.push_back(dataEvent(WebSocketEvent::Kind::Pong, std::move(frame.payload)));
        return std::nullopt;
    case Opcode::Close: {
        WebSocketEvent event;
        event.kind = WebSocketEvent::Kind::Close;
        const QByteArray& payload = frame.payload;
        if (payload.size() == 1)
            return WebSocketProtocolError{WebSocketCloseCode::protocolError,
                                          QStringLiteral("A close frame has a one-byte status.")};
        if (payload.isEmpty()) {
            event.closeCode = WebSocketCloseCode::noStatusReceived;
        } else {
            // The status is two bytes, high byte first: 0x03 followed by 0xE8 gives 1000.
            event.closeCode = (static_cast<unsigned char>(payload[0]) << 8) |
                              static_cast<unsigned char>(payload[1]);
            if (!isSendableCloseCode(event.closeCode))
                return WebSocketProtocolError{
                    WebSocketCloseCode::protocolError,
                    QStringLiteral("A close frame carries the invalid code %1.")
                        .arg(event.closeCode)};
            // The reason is whatever follows the status; an empty one leaves event.reason unset.
            const auto reason = decodeUtf8(payload.mid(2));
            if (!reason)
                return WebSocketProtocolError{WebSocketCloseCode::invalidPayload,
                                              QStringLiteral("A close reason is not valid UTF-8.")};
            if (!reason->isEmpty())
                event.reason = *reason;
        }
        m_closed = true;
        events.push_back(std::move(event));
        return std::nullopt;
    }
    case Opcode::Continuation:
        if (!m_messageOpcode)
            return WebSocketProtocolError{
                WebSocketCloseCode::protocolError,
                QStringLiteral("A continuation frame arrived with no message open.")};
        break;
    case Opcode::Text:
    case Opcode::Binary:
        // Ping, pong and close have already returned above, so they may arrive between the
        // fragments of a message, but a new text or binary frame may not.
        if (m_messageOpcode)
            return WebSocketProtocolError{
                WebSocketCloseCode::protocolError,
                QStringLiteral("A new message began before the previous one ended.")};
        m_messageOpcode = frame.opcode;
        break;
    }
    // The cap covers the whole message across all its fragments and is checked before appending.
    // With a cap of 10, 8 bytes already held plus a 3-byte frame gives 11 and fails, while a total
    // of exactly 10 passes.
    if (m_message.size() + frame.payload.size() > m_maxMessage)
        return WebSocketProtocolError{
            WebSocketCloseCode::messageTooBig,
            QStringLiteral("A message is larger than the limit of %1 bytes.").arg(m_maxMessage)};
    m_message += frame.payload;
    if (!frame.fin)
        return std::nullopt;
    // The opcode and the buffer are cleared before decoding, so the next message starts fresh even
    // when this one fails.
    const Opcode opcode = *m_messageOpcode;
    m_messageOpcode.reset();
    QByteArray message = std::exchange(m_message, {});
    if (opcode == Opcode::Binary) {
        events.push_back(dataEvent(WebSocketEvent::Kind::Binary, std::move(message)));
        return std::nullopt;
    }
    // UTF-8 is checked on the joined message only, so a character split across two fragments is
    // accepted.
    auto text = decodeUtf8(message);
    if (!text)
        return WebSocketProtocolError{WebSocketCloseCode::invalidPayload,
                                      QStringLiteral("A text message is not valid UTF-8.")};
    WebSocketEvent event;
    event.kind = WebSocketEvent::Kind::Text;
    event.text = std::move(*text);
    events.push_back(std::move(event));
    return std::nullopt;
}

} // namespace wendax
