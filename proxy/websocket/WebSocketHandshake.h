#pragma once

#include "Core/HttpHeaderCollection.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace wendax {

// A message as the WebSocket code hands it over: text or bytes.
using WebSocketMessage = std::variant<QString, QByteArray>;

// Why a WebSocket failed, readable by a user.
struct WebSocketError {
    QString description;
    // The close code the failing side was sent, when it broke the protocol; else 0.
    int closeCode = 0;
};

// The request a WebSocket is opened with: the URL text (ws, wss, http or https) and the
// handshake's method and header fields.
struct WebSocketRequest {
    QString url;
    QByteArray method = "GET";
    HttpHeaderCollection headers;
};

namespace WebSocketHandshake {

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
QByteArray acceptKey(const QByteArray& clientKey);
// A fresh random Sec-WebSocket-Key.
QByteArray makeKey();
// Why these fields are not an RFC 6455 opening handshake (version 13), or none.
std::optional<QString> requestProblem(const QByteArray& method,
                                      const HttpHeaderCollection& headers);
// Whether a comma-separated header value holds `token`, ignoring case.
bool hasToken(const HttpHeaderCollection& headers, QByteArrayView name, QByteArrayView token);

} // namespace WebSocketHandshake

} // namespace wendax
