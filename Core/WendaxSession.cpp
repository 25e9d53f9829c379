/*
 * Gives the texts under which session enumeration values are written, and a user-facing
 * description of a decoding error.
 */
#include "Core/WendaxSession.h"

namespace wendax {

using Session = WendaxSession;
using Body = Session::Flow::HttpMessage::Body;
using WebSocket = Session::Flow::HttpResponse::WebSocket;

// `normal` leaves the switch for the final return, which also covers any value outside the listed
// enumerators.
QString sessionEnumText(Body::Type type) {
    switch (type) {
    case Body::Type::streamed:
        return QStringLiteral("streamed");
    case Body::Type::upgraded:
        return QStringLiteral("upgraded");
    case Body::Type::normal:
        break;
    }
    return QStringLiteral("normal");
}

// Any value other than binary is written as "text".
QString sessionEnumText(WebSocket::Message::Type type) {
    return type == WebSocket::Message::Type::binary ? QStringLiteral("binary")
                                                    : QStringLiteral("text");
}

QString sessionEnumText(WebSocket::Sender sender) {
    return sender == WebSocket::Sender::server ? QStringLiteral("server")
                                               : QStringLiteral("client");
}

// The error has only one kind, so every value gets the same message.
QString describe(WendaxSession::DecodingError error) {
    switch (error) {
    case WendaxSession::DecodingError::webSocketMessageContentMissed:
        break;
    }
    return QStringLiteral("A stored WebSocket message has no content of the kind its type names.");
}

} // namespace wendax
