#pragma once

#include "Core/HTTPHead.h"
#include "Core/ProxyServerDelegate.h"
#include "proxy/EngineDeadlines.h"
#include "proxy/LayerIODelegate.h"
#include "proxy/ProxyServerCallbacks.h"
#include "tls/KeyCertPair.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

namespace wendax::test {

// Engine deadlines shortened for one test, restored when it ends.
class ScopedDeadlines {
public:
    // The member initializer runs before the body, so m_saved captures the deadlines in force
    // before this guard installs the new ones.
    explicit ScopedDeadlines(const EngineDeadlines& deadlines) : m_saved(engineDeadlines()) {
        setEngineDeadlines(deadlines);
    }
    // Restoring in the destructor puts the old deadlines back even when a failed assertion ends
    // the test early.
    ~ScopedDeadlines() { setEngineDeadlines(m_saved); }
    // Copying is disabled because a copy would restore the saved deadlines a second time when it
    // is destroyed.
    ScopedDeadlines(const ScopedDeadlines&) = delete;
    ScopedDeadlines& operator=(const ScopedDeadlines&) = delete;

private:
    EngineDeadlines m_saved;
};

// The client side of a layer chain without a socket: records what the chain writes.
class RecordingIODelegate final : public LayerIODelegate {
public:
    // Writes that arrive after disconnect() are dropped, so writes holds only what the chain sent
    // while connected.
    void write(const QByteArray& data) override {
        if (!disconnected)
            writes.append(data);
    }
    // Every call is counted, so a test can detect a repeated disconnect; the flag simply stays
    // set.
    void disconnect() override { ++disconnects, disconnected = true; }

    // Joins all writes in order with no separator, so writes {"ab","c"} give "abc".
    QByteArray written() const { return writes.join(); }

    QList<QByteArray> writes;
    int disconnects = 0;
    bool disconnected = false;
};

// Settings answers fixed by the test; records the questions in the order asked.
class FixedCallbacks final : public ProxyServerCallbacks {
public:
    // With no streamWhen set, the answer is never to stream, unless a test sets one.
    bool shouldStreamResponse(const HTTPResponseHead& head, const QByteArray& body) override {
        note(QStringLiteral("shouldStreamResponse"));
        return streamWhen ? streamWhen(head, body) : false;
    }
    // The comma operator logs the question first and then yields the configured field; the other
    // getters below work the same way.
    std::uint16_t listenPort() override { return note(QStringLiteral("listenPort")), port; }
    ProxyConfiguration upstreamProxy() override {
        return note(QStringLiteral("upstreamProxy")), proxy;
    }
    KeyCertPair caPair() override { return note(QStringLiteral("caPair")), ca; }
    bool shouldDecryptTunnel(const QString& host, std::uint16_t tunnelPort) override {
        // The logged line includes the arguments, so host localhost and port 443 give
        // "shouldDecryptTunnel localhost 443".
        note(QStringLiteral("shouldDecryptTunnel %1 %2").arg(host).arg(tunnelPort));
        return decrypt;
    }
    bool verifyUpstreamCert() override {
        return note(QStringLiteral("verifyUpstreamCert")), verify;
    }
    bool allowRemoteClients() override {
        return note(QStringLiteral("allowRemoteClients")), remote;
    }

    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // asking questions.
    QStringList questions() const {
        const std::lock_guard lock(mutex);
        return asked;
    }

    std::uint16_t port = 0;
    ProxyConfiguration proxy = ProxyConfiguration::none();
    KeyCertPair ca;
    bool decrypt = false;
    // Upstream certificate checks are the only switch on by default; tunnel decryption and remote
    // clients stay off unless a test turns them on.
    bool verify = true;
    bool remote = false;
    // Decides for each response whether to stream it; when left empty, it is never called.
    std::function<bool(const HTTPResponseHead&, const QByteArray&)> streamWhen;

private:
    void note(const QString& question) {
        const std::lock_guard lock(mutex);
        asked.append(question);
    }
    mutable std::mutex mutex;
    QStringList asked;
};

// Records the engine's reports as lines, for checking their order and arguments.
class RecordingDelegate final : public ProxyServerDelegate {
public:
    // Logs the method and URL, then returns 1 for the first request, 2 for the second, and so on;
    // the atomic counter keeps ids unique when heads arrive on several threads.
    qint64 requestHeadReceived(const HTTPRequestHead& head) override {
        add(QStringLiteral("requestHeadReceived %1 %2")
                .arg(QString::fromUtf8(head.method), QString::fromUtf8(head.url)));
        return ++lastId;
    }
    std::optional<InterceptedResponse> requestCompleted(QByteArray& body, HTTPRequestHead&,
                                                        qint64 id) override {
        // Always answers nullopt, so the recorder never intercepts a request; the body is logged
        // as UTF-8 text.
        add(QStringLiteral("requestCompleted %1 %2").arg(id).arg(QString::fromUtf8(body)));
        return std::nullopt;
    }
    void requestBodySent(qint64, qint64, qint64 id) override {
        add(QStringLiteral("requestBodySent %1").arg(id));
    }
    void responseBodyReceived(qint64, qint64, qint64 id) override {
        add(QStringLiteral("responseBodyReceived %1").arg(id));
    }
    void responseHeadReceived(const HTTPResponseHead& head, bool, qint64 id) override {
        add(QStringLiteral("responseHeadReceived %1 %2").arg(id).arg(head.statusCode));
    }
    void responseStreamingStarted(qint64 id) override {
        add(QStringLiteral("responseStreamingStarted %1").arg(id));
    }
    void responseCompleted(QByteArray& body, HTTPResponseHead&, qint64 id) override {
        // Logs the body's size rather than its bytes, so a 1024-byte body on flow 3 gives
        // "responseCompleted 3 1024".
        add(QStringLiteral("responseCompleted %1 %2").arg(id).arg(body.size()));
    }
    void responseStreamEnded(qint64 id) override {
        add(QStringLiteral("responseStreamEnded %1").arg(id));
    }
    void flowFailed(QString error, qint64 id) override {
        add(QStringLiteral("flowFailed %1 %2").arg(id).arg(error));
    }
    void webSocketMessageReceived(Flow::WebSocket::Sender, const Flow::WebSocket::Message::Content&,
                                  qint64 id) override {
        add(QStringLiteral("webSocketMessageReceived %1").arg(id));
    }
    void webSocketClosed(Flow::WebSocket::Sender, const Flow::WebSocket::CloseMessage::Content&,
                         qint64 id) override {
        add(QStringLiteral("webSocketClosed %1").arg(id));
    }

    // Returns a copy of all lines taken under the lock, in the order the reports were added.
    QStringList reports() const {
        const std::lock_guard lock(mutex);
        return lines;
    }
    // The reports without the progress lines, which depend on how the bytes arrive.
    QStringList milestones() const {
        // Each call takes a fresh snapshot through reports() and then filters it by prefix,
        // keeping the remaining lines in order.
        QStringList kept;
        for (const QString& line : reports())
            if (!line.startsWith(QLatin1String("responseBodyReceived")) &&
                !line.startsWith(QLatin1String("requestBodySent")))
                kept.append(line);
        return kept;
    }

private:
    void add(const QString& line) {
        const std::lock_guard lock(mutex);
        lines.append(line);
    }
    mutable std::mutex mutex;
    QStringList lines;
    // Starts at 0 and is pre-incremented, so the first id handed out is 1.
    std::atomic<qint64> lastId{0};
};

} // namespace wendax::test

namespace wendax::test {

// Hands every report to the real store (whose ids count) and to a recorder (for order).
class TeeDelegate final : public ProxyServerDelegate {
public:
    // Takes shared ownership of both delegates, so the test can still inspect the recorder after
    // the engine releases the tee.
    TeeDelegate(std::shared_ptr<ProxyServerDelegate> store,
                std::shared_ptr<RecordingDelegate> recorder)
        : m_store(std::move(store)), m_recorder(std::move(recorder)) {}

    qint64 requestHeadReceived(const HTTPRequestHead& head) override {
        // The recorder hears each report first, so its line is in place before the store acts; the
        // recorder's id is dropped and the store's id goes back to the engine.
        m_recorder->requestHeadReceived(head);
        return m_store->requestHeadReceived(head);
    }
    std::optional<InterceptedResponse> requestCompleted(QByteArray& body, HTTPRequestHead& head,
                                                        qint64 id) override {
        // The recorder logs the body before the store can change it through the reference, and the
        // store's interception answer is the one returned.
        m_recorder->requestCompleted(body, head, id);
        return m_store->requestCompleted(body, head, id);
    }
    void requestBodySent(qint64 sent, qint64 expected, qint64 id) override {
        m_recorder->requestBodySent(sent, expected, id);
        m_store->requestBodySent(sent, expected, id);
    }
    void responseBodyReceived(qint64 received, qint64 expected, qint64 id) override {
        m_recorder->responseBodyReceived(received, expected, id);
        m_store->responseBodyReceived(received, expected, id);
    }
    void responseHeadReceived(const HTTPResponseHead& head, bool isWebSocket, qint64 id) override {
        m_recorder->responseHeadReceived(head, isWebSocket, id);
        m_store->responseHeadReceived(head, isWebSocket, id);
    }
    void responseStreamingStarted(qint64 id) override {
        m_recorder->responseStreamingStarted(id);
        m_store->responseStreamingStarted(id);
    }
    void responseCompleted(QByteArray& body, HTTPResponseHead& head, qint64 id) override {
        m_recorder->responseCompleted(body, head, id);
        // The recorder logs the size of the body as received, before the store may change the body
        // through the shared reference.
        m_store->responseCompleted(body, head, id);
    }
    void responseStreamEnded(qint64 id) override {
        m_recorder->responseStreamEnded(id);
        m_store->responseStreamEnded(id);
    }
    void flowFailed(QString error, qint64 id) override {
        m_recorder->flowFailed(error, id);
        m_store->flowFailed(error, id);
    }
    void webSocketMessageReceived(Flow::WebSocket::Sender sender,
                                  const Flow::WebSocket::Message::Content& content,
                                  qint64 id) override {
        m_recorder->webSocketMessageReceived(sender, content, id);
        m_store->webSocketMessageReceived(sender, content, id);
    }
    void webSocketClosed(Flow::WebSocket::Sender sender,
                         const Flow::WebSocket::CloseMessage::Content& content,
                         qint64 id) override {
        m_recorder->webSocketClosed(sender, content, id);
        m_store->webSocketClosed(sender, content, id);
    }

private:
    std::shared_ptr<ProxyServerDelegate> m_store;
    std::shared_ptr<RecordingDelegate> m_recorder;
};

} // namespace wendax::test
