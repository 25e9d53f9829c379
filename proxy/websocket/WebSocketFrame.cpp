#include "proxy/websocket/WebSocketFrame.h"

namespace wendax {

QByteArray WebSocketFrame::encode(const std::optional<std::array<std::uint8_t, 4>>& maskKey) const {
    QByteArray out;
    const qint64 length = payload.size();
    out.reserve(qsizetype(length) + 14);
    out.append(char((fin ? 0x80 : 0x00) | std::uint8_t(opcode)));
    const char maskBit = maskKey ? char(0x80) : char(0);
    if (length < 126) {
        out.append(char(maskBit | char(length)));
    } else if (length <= 0xFFFF) {
        out.append(char(maskBit | 126));
        out.append(char((length >> 8) & 0xFF));
        out.append(char(length & 0xFF));
    } else {
        out.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((quint64(length) >> shift) & 0xFF));
    }
    if (!maskKey) {
        out.append(payload);
        return out;
    }
    for (const std::uint8_t byte : *maskKey)
        out.append(char(byte));
    const qsizetype start = out.size();
    out.append(payload);
    char* data = out.data() + start;
    for (qsizetype i = 0; i < payload.size(); ++i)
        data[i] = char(data[i] ^ (*maskKey)[size_t(i & 3)]);
    return out;
}

WebSocketFrameDecoder::WebSocketFrameDecoder(bool expectMasked, qint64 maxPayload)
    : m_expectMasked(expectMasked), m_maxPayload(maxPayload) {}

WebSocketFrameDecoder::Result WebSocketFrameDecoder::feed(QByteArrayView data) {
    Result result;
    if (m_failed)
        return result;
    m_buffer.append(data.data(), data.size());
    const auto fail = [&](int code, const QString& text) {
        m_failed = true;
        m_buffer.clear();
        result.error = WebSocketProtocolError{code, text};
    };
    qsizetype offset = 0;
    while (true) {
        const qsizetype available = m_buffer.size() - offset;
        if (available < 2)
            break;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_buffer.constData() + offset);
        const bool fin = bytes[0] & 0x80;
        const std::uint8_t opcode = bytes[0] & 0x0F;
        const bool masked = bytes[1] & 0x80;
        if (bytes[0] & 0x70) {
            fail(WebSocketCloseCode::protocolError,
                 QStringLiteral("A frame uses reserved bits no extension was agreed for."));
            break;
        }
        const bool known = opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
        if (!known) {
            fail(WebSocketCloseCode::protocolError,
                 QStringLiteral("A frame has the unknown opcode %1.").arg(opcode));
            break;
        }
        if (masked != m_expectMasked) {
            fail(WebSocketCloseCode::protocolError,
                 m_expectMasked ? QStringLiteral("The client sent an unmasked frame.")
                                : QStringLiteral("The server sent a masked frame."));
            break;
        }
        const std::uint8_t shortLength = bytes[1] & 0x7F;
        qsizetype headerSize = 2;
        quint64 length = shortLength;
        if (shortLength == 126) {
            headerSize = 4;
            if (available < headerSize)
                break;
            length = (quint64(bytes[2]) << 8) | bytes[3];
        } else if (shortLength == 127) {
            headerSize = 10;
            if (available < headerSize)
                break;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | bytes[i];
            if (length >> 63) {
                fail(WebSocketCloseCode::protocolError,
                     QStringLiteral("A frame announces an impossible length."));
                break;
            }
        }
        if (opcode >= 0x8 && (!fin || length > 125)) {
            fail(WebSocketCloseCode::protocolError,
                 QStringLiteral("A control frame is fragmented or longer than 125 bytes."));
            break;
        }
        if (length > quint64(m_maxPayload)) {
            fail(WebSocketCloseCode::messageTooBig,
                 QStringLiteral("A frame of %1 bytes is larger than the limit of %2 bytes.")
                     .arg(length)
                     .arg(m_maxPayload));
            break;
        }
        const qsizetype maskSize = masked ? 4 : 0;
        const qsizetype total = headerSize + maskSize + qsizetype(length);
        if (available < total)
            break;
        WebSocketFrame frame;
        frame.fin = fin;
        frame.opcode = WebSocketFrame::Opcode(opcode);
        frame.payload = m_buffer.mid(offset + headerSize + maskSize, qsizetype(length));
        if (masked) {
            const std::uint8_t* key = bytes + headerSize;
            char* payload = frame.payload.data();
            for (qsizetype i = 0; i < frame.payload.size(); ++i)
                payload[i] = char(payload[i] ^ key[i & 3]);
        }
        result.frames.push_back(std::move(frame));
        offset += total;
    }
    if (!m_failed && offset > 0)
        m_buffer.remove(0, offset);
    return result;
}

QByteArray encodeClosePayload(std::optional<int> code, const QString& reason) {
    if (!code)
        return {};
    QByteArray payload;
    payload.append(char((*code >> 8) & 0xFF));
    payload.append(char(*code & 0xFF));
    // Control payloads end at 125 bytes; a longer reason is cut on a character boundary.
    QByteArray text = reason.toUtf8();
    if (text.size() > 123) {
        qsizetype cut = 123;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.truncate(cut);
    }
    payload.append(text);
    return payload;
}

} // namespace wendax
