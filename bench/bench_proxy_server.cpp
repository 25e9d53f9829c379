// Runs the proxy on 127.0.0.1 for the load benchmark (proxy_load) until it is killed.
// Usage: bench_proxy_server PORT
// Every exchange is reported to a delegate that keeps what a recording store keeps
// (heads and whole bodies), so the figures include the cost of recording.
#include "Core/ProxyServerDelegate.h"
#include "Core/SerialQueue.h"
#include "proxy/ProxyServer.h"
#include "proxy/ProxyServerCallbacks.h"
#include "tls/KeyCertPair.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <unordered_map>

using namespace wendax;

namespace {

class Callbacks final : public ProxyServerCallbacks {
public:
    explicit Callbacks(std::uint16_t port) : m_port(port) {}
    // As the default settings answer: media streams, and anything above 10 MiB.
    bool shouldStreamResponse(const HTTPResponseHead& head, const QByteArray& body) override {
        constexpr qint64 limit = 10 * 1024 * 1024;
        const QByteArray type = head.headers.headerValue("content-type").value_or(QByteArray());
        if (type.startsWith("video/") || type.startsWith("audio/"))
            return true;
        bool ok = false;
        const qint64 length =
            head.headers.headerValue("content-length").value_or(QByteArray()).toLongLong(&ok);
        if (ok)
            return length > limit;
        return body.size() > limit;
    }
    std::uint16_t listenPort() override { return m_port; }
    ProxyConfiguration upstreamProxy() override { return ProxyConfiguration::none(); }
    KeyCertPair caPair() override { return {}; }
    bool shouldDecryptTunnel(const QString&, std::uint16_t) override { return false; }
    bool verifyUpstreamCert() override { return true; }
    bool allowRemoteClients() override { return false; }

private:
    std::uint16_t m_port;
};

// Keeps every exchange's heads and bodies, as a store would, and drops them when done.
class Recorder final : public ProxyServerDelegate {
public:
    qint64 requestHeadReceived(const HTTPRequestHead& head) override {
        const qint64 id = ++m_lastId;
        m_flows[id].request = head;
        return id;
    }
    std::optional<InterceptedResponse> requestCompleted(QByteArray& body, HTTPRequestHead&,
                                                        qint64 id) override {
        m_flows[id].requestBody = body;
        return std::nullopt;
    }
    void requestBodySent(qint64, qint64, qint64) override {}
    void responseBodyReceived(qint64, qint64, qint64) override {}
    void responseHeadReceived(const HTTPResponseHead& head, bool, qint64 id) override {
        m_flows[id].response = head;
    }
    void responseStreamingStarted(qint64 id) override { m_flows.erase(id); }
    void responseCompleted(QByteArray& body, HTTPResponseHead&, qint64 id) override {
        m_flows[id].responseBody = body;
        m_flows.erase(id);
        ++m_completed;
    }
    void responseStreamEnded(qint64) override { ++m_completed; }
    void flowFailed(QString, qint64 id) override {
        m_flows.erase(id);
        ++m_failed;
    }

    void webSocketMessageReceived(Flow::WebSocket::Sender, const Flow::WebSocket::Message::Content&,
                                  qint64) override {}
    void webSocketClosed(Flow::WebSocket::Sender, const Flow::WebSocket::CloseMessage::Content&,
                         qint64 id) override {
        m_flows.erase(id);
    }

    qint64 completed() const { return m_completed; }
    qint64 failed() const { return m_failed; }

private:
    struct Flow {
        HTTPRequestHead request;
        QByteArray requestBody;
        HTTPResponseHead response;
        QByteArray responseBody;
    };
    std::atomic<qint64> m_lastId{0};
    std::atomic<qint64> m_completed{0};
    std::atomic<qint64> m_failed{0};
    std::unordered_map<qint64, Flow> m_flows;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::uint16_t port = argc > 1 ? std::uint16_t(std::atoi(argv[1])) : 0;
    SerialQueue queue(QStringLiteral("ProxyServer delegate queue"));
    const auto recorder = std::make_shared<Recorder>();
    auto server = ProxyServer::create(std::make_shared<Callbacks>(port), queue, recorder);
    if (!server) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.error().message));
        return 1;
    }
    std::printf("%u\n", unsigned(server.value()->serverPort()));
    std::fflush(stdout);
    return app.exec();
}
