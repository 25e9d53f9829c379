/*
 * Builds request and response heads from name/value pairs and feeds them to a FlowStore through
 * the same report methods the engine calls, in the engine's order. The request head comes first
 * and yields an id, which every later report for that flow must carry.
 */
#pragma once

#include "Core/FlowStore.h"

#include <QByteArray>

#include <initializer_list>
#include <utility>

namespace wendax::test {

// Drives a real FlowStore through the engine's report interface, as the proxy does, so tests
// get flows built by the store's own path. Call apply() to run the pending update steps.
class FlowReports {
public:
    using Pairs = std::initializer_list<std::pair<const char*, const char*>>;

    explicit FlowReports(FlowStore& store) : m_store(store) {}

    // Appends each pair in the order given.
    static HttpHeaderCollection headers(Pairs pairs) {
        HttpHeaderCollection collection;
        for (const auto& [name, value] : pairs)
            collection.append(name, value);
        return collection;
    }

    qint64 requestHead(const QByteArray& url, const QByteArray& method = "GET",
                       Pairs requestHeaders = {}) {
        // Always sends HTTP/1.1; the returned id is the store's own and must be passed to every
        // later call for this flow.
        return m_store.requestHeadReceived({method, url, {1, 1}, headers(requestHeaders)});
    }
    void requestBody(qint64 id, QByteArray body = {}) {
        HTTPRequestHead head;
        (void)m_store.requestCompleted(body, head, id);
    }
    void responseHead(qint64 id, quint32 code = 200, Pairs responseHeaders = {},
                      bool isWebSocket = false) {
        // The reason phrase is always "OK" whatever the code, so a 404 still carries "OK".
        m_store.responseHeadReceived({code, "OK", {1, 1}, headers(responseHeaders)}, isWebSocket,
                                     id);
    }
    void responseBody(qint64 id, QByteArray body = {}) {
        HTTPResponseHead head;
        m_store.responseCompleted(body, head, id);
    }
    void webSocketMessage(qint64 id, const QString& text) {
        m_store.webSocketMessageReceived(Flow::WebSocket::Sender::client, text, id);
    }
    void webSocketClose(qint64 id) {
        // Closes from the server side with code 1000 and no reason text.
        m_store.webSocketClosed(Flow::WebSocket::Sender::server, {1000, std::nullopt}, id);
    }
    void fail(qint64 id, const QString& error) { m_store.flowFailed(error, id); }

    // A whole plain exchange: request head and body, response head and body.
    qint64 exchange(const QByteArray& url, const QByteArray& method = "GET",
                    Pairs requestHeaders = {}, QByteArray requestBodyBytes = {}, quint32 code = 200,
                    Pairs responseHeaders = {}, QByteArray responseBodyBytes = {}) {
        // Every step reuses the id from the head, so all four reports land on one flow; the
        // response is never marked as a WebSocket.
        const qint64 id = requestHead(url, method, requestHeaders);
        requestBody(id, std::move(requestBodyBytes));
        responseHead(id, code, responseHeaders);
        responseBody(id, std::move(responseBodyBytes));
        return id;
    }

    void apply() { m_store.applyPendingUpdates(); }

private:
    FlowStore& m_store;
};

} // namespace wendax::test
