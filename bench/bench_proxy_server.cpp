// Runs the proxy on 127.0.0.1 for the load benchmarks (proxy_load, engine_load) until it is
// killed. Usage: bench_proxy_server PORT [--store] [--intercept] [--stream-mib N]
// Every exchange is reported to a delegate that keeps what a recording store keeps (heads and
// whole bodies), so the figures include the cost of recording; with --store the delegate is
// the real flow store, recording, whose flows are dropped every few seconds so a long run
// stays bounded. --intercept decrypts every tunnel with a CA made at start. Responses
// stream above N MiB (10 without the option).
#include "Core/FlowStore.h"
#include "Core/ProxyServerDelegate.h"
#include "Core/SerialQueue.h"
#include "proxy/DescriptorBudget.h"
#include "proxy/ProxyServer.h"
#include "proxy/ProxyServerCallbacks.h"
#include "tls/CertificateAuthority.h"
#include "tls/KeyCertPair.h"
#include "tls/TLSInterception.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <optional>
#include <unordered_map>

using namespace wendax;

namespace {

class Callbacks final : public ProxyServerCallbacks {
public:
    Callbacks(std::uint16_t port, std::optional<KeyCertPair> ca, qint64 streamLimit)
        : m_port(port), m_ca(std::move(ca)), m_limit(streamLimit) {}
    // As the default settings answer: media streams, and anything above the limit.
    bool shouldStreamResponse(const HTTPResponseHead& head, const QByteArray& body) override {
        const qint64 limit = m_limit;
        const QByteArray type = head.headers.headerValue("content-type").value_or(QByteArray());
        if (type.startsWith("video/") || type.startsWith("audio/"))
            return true;
        bool ok = false;
        const qint64 length =
            head.headers.headerValue("content-length").value_or(QByteArray()).toLongLong(&ok);
        if (ok && length > limit)
            return true;
        // A coded body can grow past its announced length.
        return body.size() > limit;
    }
    std::uint16_t listenPort() override { return m_port; }
    ProxyConfiguration upstreamProxy() override { return ProxyConfiguration::none(); }
    KeyCertPair caPair() override { return m_ca.value_or(KeyCertPair{}); }
    bool shouldDecryptTunnel(const QString&, std::uint16_t) override { return m_ca.has_value(); }
    // The origin under test has a self-signed certificate.
    bool verifyUpstreamCert() override { return !m_ca; }
    bool allowRemoteClients() override { return false; }

private:
    std::uint16_t m_port;
    std::optional<KeyCertPair> m_ca;
    qint64 m_limit;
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
    raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const std::uint16_t port = args.size() > 1 ? std::uint16_t(args[1].toUInt()) : 0;
    const bool useStore = args.contains(QStringLiteral("--store"));
    std::optional<KeyCertPair> ca;
    if (args.contains(QStringLiteral("--intercept"))) {
        auto made = makeCACertificate(QStringLiteral("Bench CA"), QStringLiteral("Bench CA"));
        if (!made) {
            std::fprintf(stderr, "cannot make a CA\n");
            return 1;
        }
        ca = *made;
        // Without it a tunnel that should be decrypted is relayed raw.
        installTLSInterception();
    }
    qint64 streamLimit = qint64(10) << 20;
    if (const qsizetype at = args.indexOf(QStringLiteral("--stream-mib"));
        at > 0 && at + 1 < args.size())
        streamLimit = qint64(args[at + 1].toDouble() * 1024 * 1024);

    SerialQueue queue(QStringLiteral("ProxyServer delegate queue"));
    std::shared_ptr<ProxyServerDelegate> delegate;
    std::shared_ptr<FlowStore> store;
    QTimer dropFlows;
    if (useStore) {
        store = std::make_shared<FlowStore>();
        store->setRecording(true);
        delegate = store;
        QObject::connect(&dropFlows, &QTimer::timeout, [&store] { store->removeFlows(); });
        dropFlows.start(5000);
    } else {
        delegate = std::make_shared<Recorder>();
    }
    auto server =
        ProxyServer::create(std::make_shared<Callbacks>(port, ca, streamLimit), queue, delegate);
    if (!server) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.error().message));
        return 1;
    }
    std::printf("%u\n", unsigned(server.value()->serverPort()));
    std::fflush(stdout);
    return app.exec();
}
