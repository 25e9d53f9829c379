/*
 * Builds and checks the parts of a WebSocket opening handshake: the accept value that answers a
 * client key, a fresh random client key, and a check of a request's method and header fields. The
 * check returns a readable reason for the first rule the request breaks, or none.
 */
#include "proxy/websocket/WebSocketHandshake.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace wendax::WebSocketHandshake {

QByteArray acceptKey(const QByteArray& clientKey) {
    static const QByteArray guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    // The key is trimmed before the constant is appended, so spaces around the header value do not
    // change the SHA-1 digest, which is returned Base64-encoded.
    return QCryptographicHash::hash(clientKey.trimmed() + guid, QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray makeKey() {
    QByteArray nonce(16, '\0');
    // Four random 32-bit values fill the 16 bytes exactly, and Base64 makes them 24 characters.
    // requestProblem expects a key to decode back to exactly these 16 bytes.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), 4);
    return nonce.toBase64();
}

bool hasToken(const HttpHeaderCollection& headers, QByteArrayView name, QByteArrayView token) {
    for (const HttpHeaderItem& item : headers) {
        if (!headerNameEquals(item.field, name))
            continue;
        // Every field with the given name is searched, and its value is split at commas with each
        // piece trimmed, so "keep-alive, Upgrade" is matched one piece at a time.
        for (const QByteArray& piece : item.value.split(','))
            if (headerNameEquals(piece.trimmed(), token))
                return true;
    }
    return false;
}

std::optional<QString> requestProblem(const QByteArray& method,
                                      const HttpHeaderCollection& headers) {
    // The checks run in a fixed order and only the first failure is reported; the method
    // comparison is exact, so "get" fails.
    if (method != "GET")
        return QStringLiteral("A WebSocket handshake uses GET, not %1.")
            .arg(QString::fromUtf8(method));
    if (!hasToken(headers, "upgrade", "websocket"))
        return QStringLiteral("The request does not ask to upgrade to websocket.");
    if (!hasToken(headers, "connection", "upgrade"))
        return QStringLiteral("The request's Connection header does not name Upgrade.");
    const auto key = headers.headerValue("sec-websocket-key");
    // A key counts only when its trimmed text decodes from Base64 to exactly 16 bytes.
    if (!key || QByteArray::fromBase64(key->trimmed()).size() != 16)
        return QStringLiteral("The request has no valid Sec-WebSocket-Key.");
    const auto version = headers.headerValue("sec-websocket-version");
    if (!version || version->trimmed() != "13")
        return QStringLiteral("The request does not ask for WebSocket version 13.");
    return std::nullopt;
}

} // namespace wendax::WebSocketHandshake
