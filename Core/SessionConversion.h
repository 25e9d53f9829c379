#pragma once

#include "Core/Expected.h"
#include "Core/Flow.h"
#include "Core/HttpHeaderCollection.h"
#include "Core/WendaxSession.h"

#include <QList>

#include <memory>

namespace wendax {

// Conversions between live flows and session records. Derived values (header lines, head
// sizes, decoded body forms, status) are not stored; the flow model rebuilds them.

WendaxSession::Flow sessionFlowFromFlow(const Flow& flow);

// A new flow with id -1 (the store's import numbers it). Fails only when a stored WebSocket
// message lacks the content its type names; nothing of the flow is returned then.
Expected<std::shared_ptr<Flow>, WendaxSession::DecodingError>
flowFromSessionFlow(const WendaxSession::Flow& record);

WendaxSession::Flow::HttpMessage sessionMessageFromMessage(const Flow::HttpMessage& message);

// Header bytes are stored as text: UTF-8 when they are valid UTF-8, otherwise read as
// Latin-1 so that no byte turns into a replacement character.
QList<WendaxSession::Flow::HttpMessage::HeaderItem>
sessionHeadersFromHeaders(const QList<HttpHeaderItem>& headers);
QList<HttpHeaderItem>
headersFromSessionHeaders(const QList<WendaxSession::Flow::HttpMessage::HeaderItem>& headers);

WendaxSession::Flow::HttpResponse::WebSocket
flowWebSocketToSessionWebSocket(const Flow::WebSocket& webSocket);

Expected<std::shared_ptr<Flow::HttpResponse>, WendaxSession::DecodingError>
sessionResponseToFlowResponse(const WendaxSession::Flow::HttpResponse& record);

Expected<std::shared_ptr<Flow::WebSocket>, WendaxSession::DecodingError>
sessionWebSocketToFlowWebSocket(const WendaxSession::Flow::HttpResponse::WebSocket& record);

// Every flow of the document, in order, or nothing when any of them cannot be rebuilt.
Expected<QList<std::shared_ptr<Flow>>, WendaxSession::DecodingError>
flowsFromSession(const WendaxSession& session);

} // namespace wendax
