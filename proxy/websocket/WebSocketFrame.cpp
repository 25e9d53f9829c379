/*
 * Turns frames into wire bytes and a byte stream back into frames. encodeHeader writes the first
 * byte, a 7-, 16- or 64-bit length and an optional mask key; encode appends the payload and masks
 * it with applyMask, which also lets a caller mask a payload in pieces.
 * WebSocketFrameDecoder::feed alternates between gathering a header in m_header, checked by
 * readHeader, and filling the current frame's payload, unmasking bytes as they arrive. After one
 * error the decoder stays failed and returns nothing more. encodeClosePayload builds a close
 * payload that fits the control-frame limit.
 */
#include "proxy/websocket/WebSocketFrame.h"

#include <algorithm>

namespace wendax {

QByteArray
WebSocketFrame::encodeHeader(const std::optional<std::array<std::uint8_t, 4>>& maskKey) const {
    QByteArray out;
    const qint64 length = payload.size();
    out.reserve(14);
    out.append(char((fin ? 0x80 : 0x00) | std::uint8_t(opcode)));
    const char maskBit = maskKey ? char(0x80) : char(0);
    // Lengths are encoded like this: 100 is the single byte 100; 1000 is 126 followed by 0x03
    // 0xE8; 70000 is 127 followed by 00 00 00 00 00 01 11 70.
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
    if (maskKey)
        for (const std::uint8_t byte : *maskKey)
            out.append(char(byte));
    return out;
}

QByteArray WebSocketFrame::encode(const std::optional<std::array<std::uint8_t, 4>>& maskKey) const {
    QByteArray out = encodeHeader(maskKey);
    const qsizetype start = out.size();
    out.reserve(start + payload.size());
    out.append(payload);
    if (maskKey)
        applyMask(out.data() + start, payload.size(), *maskKey, 0);
    return out;
}

// The key byte is chosen by payload position modulo 4, so a piece at offset 5 starts with key[1].
// Applying the mask twice gives back the original bytes.
void applyMask(char* data, qsizetype size, const std::array<std::uint8_t, 4>& key, qint64 offset) {
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(data[i] ^ key[size_t((offset + i) & 3)]);
}

WebSocketFrameDecoder::WebSocketFrameDecoder(bool expectMasked, qint64 maxPayload)
    : m_expectMasked(expectMasked), m_maxPayload(maxPayload) {}

std::optional<WebSocketFrameDecoder::Incoming>
WebSocketFrameDecoder::readHeader(std::optional<WebSocketProtocolError>& error,
                                  qsizetype& headerSize) const {
    const qsizetype available = m_header.size();
    // With fewer than two bytes, the header is only incomplete; this is not an error.
    if (available < 2)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_header.constData());
    const bool fin = bytes[0] & 0x80;
    const std::uint8_t opcode = bytes[0] & 0x0F;
    const bool masked = bytes[1] & 0x80;
    const auto fail = [&](int code, const QString& text) {
        error = WebSocketProtocolError{code, text};
        return std::nullopt;
    };
    // The three reserved bits (0x70) must be clear, since no extension is in use.
    if (bytes[0] & 0x70)
        return fail(WebSocketCloseCode::protocolError,
                    QStringLiteral("A frame uses reserved bits no extension was agreed for."));
    const bool known = opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
    if (!known)
        return fail(WebSocketCloseCode::protocolError,
                    QStringLiteral("A frame has the unknown opcode %1.").arg(opcode));
    // A frame's mask bit must match the direction chosen at construction.
    if (masked != m_expectMasked)
        return fail(WebSocketCloseCode::protocolError,
                    m_expectMasked ? QStringLiteral("The client sent an unmasked frame.")
                                   : QStringLiteral("The server sent a masked frame."));
    const std::uint8_t shortLength = bytes[1] & 0x7F;
    qsizetype lengthSize = 0;
    quint64 length = shortLength;
    if (shortLength == 126) {
        lengthSize = 2;
        if (available < 4)
            return std::nullopt;
        length = (quint64(bytes[2]) << 8) | bytes[3];
    } else if (shortLength == 127) {
        lengthSize = 8;
        if (available < 10)
            return std::nullopt;
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | bytes[i];
        // A 64-bit length with its top bit set is refused.
        if (length >> 63)
            return fail(WebSocketCloseCode::protocolError,
                        QStringLiteral("A frame announces an impossible length."));
    }
    // Control frames are checked against the full decoded length.
    if (opcode >= 0x8 && (!fin || length > 125))
        return fail(WebSocketCloseCode::protocolError,
                    QStringLiteral("A control frame is fragmented or longer than 125 bytes."));
    // The limit is checked from the header alone, before any payload is stored.
    if (length > quint64(m_maxPayload))
        return fail(WebSocketCloseCode::messageTooBig,
                    QStringLiteral("A frame of %1 bytes is larger than the limit of %2 bytes.")
                        .arg(length)
                        .arg(m_maxPayload));
    // For example, a masked frame with a 16-bit length has 2 + 2 + 4 = 8 header bytes.
    // Availability is checked again because the mask key may still be missing.
    headerSize = 2 + lengthSize + (masked ? 4 : 0);
    if (available < headerSize)
        return std::nullopt;
    Incoming incoming;
    incoming.frame.fin = fin;
    incoming.frame.opcode = WebSocketFrame::Opcode(opcode);
    incoming.frame.payload.reserve(qsizetype(length));
    incoming.left = qint64(length);
    if (masked) {
        std::array<std::uint8_t, 4> key{};
        for (size_t i = 0; i < 4; ++i)
            key[i] = bytes[2 + lengthSize + qsizetype(i)];
        incoming.mask = key;
    }
    return incoming;
}

WebSocketFrameDecoder::Result WebSocketFrameDecoder::feed(QByteArrayView data) {
    // The longest header: two bytes, a 64-bit length and a mask key.
    constexpr qsizetype longestHeader = 14;
    Result result;
    if (m_failed)
        return result;
    while (true) {
        if (m_incoming) {
            WebSocketFrame& frame = m_incoming->frame;
            // Takes no more than the frame still needs; any bytes after that start the next
            // header.
            const qsizetype take = qsizetype(std::min<qint64>(data.size(), m_incoming->left));
            if (take > 0) {
                const qsizetype start = frame.payload.size();
                frame.payload.append(data.data(), take);
                if (m_incoming->mask)
                    applyMask(frame.payload.data() + start, take, *m_incoming->mask, start);
                data = data.sliced(take);
                m_incoming->left -= take;
            }
            if (m_incoming->left > 0)
                break;
            // A frame with an empty payload completes here right after its header, without needing
            // more data.
            result.frames.push_back(std::move(frame));
            m_incoming.reset();
            continue;
        }
        if (data.isEmpty())
            break;
        const qsizetype before = m_header.size();
        // At most 14 bytes minus those already held are copied, so a complete header always fits.
        const qsizetype grabbed = std::min(data.size(), longestHeader - before);
        m_header.append(data.data(), grabbed);
        std::optional<WebSocketProtocolError> error;
        qsizetype headerSize = 0;
        m_incoming = readHeader(error, headerSize);
        if (error) {
            m_failed = true;
            m_header.clear();
            result.error = error;
            break;
        }
        if (!m_incoming) {
            data = data.sliced(grabbed);
            continue; // the header needs more bytes; `data` is used up
        }
        // Extra bytes copied beyond the header are read again as payload. For example, with before
        // 0, grabbed 14 and headerSize 2, `data` advances by 2, and the next pass reads the other
        // 12 bytes as payload.
        data = data.sliced(headerSize - before);
        m_header.clear();
    }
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
    // The reason may take 123 bytes, which is 125 minus the two code bytes. The cut moves back
    // over UTF-8 continuation bytes (10xxxxxx), so if byte 123 continues a two-byte character, cut
    // becomes 122 and the whole character is dropped.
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
