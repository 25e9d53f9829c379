#pragma once

#include "Core/Flow.h"
#include "Core/HTTPHead.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <variant>

namespace wendax {

// A response a delegate may hand back instead of forwarding a request. The store never
// makes one and the engine ignores it; it exists so the report keeps its shape.
struct InterceptedResponse {
    struct HttpResponse {
        HTTPResponseHead head;
        QByteArray body;
    };
    struct Abort {};
    std::variant<HttpResponse, Abort> value;
};

// What the engine reports about every exchange, in the order the exchange makes them.
// Every call comes from the engine thread; none blocks on the main thread. The engine holds
// its delegate as a std::weak_ptr<ProxyServerDelegate> and locks it for each report.
// `id` is the value requestHeadReceived returned for the exchange.
class ProxyServerDelegate {
public:
    virtual ~ProxyServerDelegate() = default;

    // Returns the new flow id at once; the flow becomes visible later.
    virtual qint64 requestHeadReceived(const HTTPRequestHead& head) = 0;
    // The whole (decoded) request body; body and head may be rewritten in place.
    virtual std::optional<InterceptedResponse>
    requestCompleted(QByteArray& body, HTTPRequestHead& head, qint64 id) = 0;
    // Upload progress: bytes sent so far, bytes expected in total (negative when unknown).
    virtual void requestBodySent(qint64 sent, qint64 expected, qint64 id) = 0;
    // Download progress: bytes received so far, bytes expected (negative when unknown).
    virtual void responseBodyReceived(qint64 received, qint64 expected, qint64 id) = 0;
    virtual void responseHeadReceived(const HTTPResponseHead& head, bool isWebSocket,
                                      qint64 id) = 0;
    // The response body goes to the client as it arrives and is not kept.
    virtual void responseStreamingStarted(qint64 id) = 0;
    // The whole response body; body and head may be rewritten in place.
    virtual void responseCompleted(QByteArray& body, HTTPResponseHead& head, qint64 id) = 0;
    virtual void responseStreamEnded(qint64 id) = 0;
    // `error` is the failure's printed form: an engine error's type name with its fields,
    // such as "AbortedError(fromClient: true)", or the system's description of a network
    // error. It becomes the flow's error text as it is.
    virtual void flowFailed(QString error, qint64 id) = 0;
    virtual void webSocketMessageReceived(Flow::WebSocket::Sender sender,
                                          const Flow::WebSocket::Message::Content& content,
                                          qint64 id) = 0;
    virtual void webSocketClosed(Flow::WebSocket::Sender sender,
                                 const Flow::WebSocket::CloseMessage::Content& content,
                                 qint64 id) = 0;
};

} // namespace wendax
