/*
 * Tests for the CONNECT tunnel path: parsing of the CONNECT authority, TunnelLayer's reply and its
 * hand-off to a TLS layer, end-to-end relaying through a real ProxyServer, and UnknownLayer as a
 * raw relay. Unit tests drive layers directly through a Chain, whose context carries a
 * FixedCallbacks double and whose client is a RecordingIODelegate that collects writes and
 * disconnects. TunnelTest instead starts an origin peer and a real server, then talks to the
 * server with curl, openssl or raw sockets. Tests that replace the TLS layer factory set it back
 * to null at their end, so later tests get the default.
 */
#include "Core/SerialQueue.h"
#include "proxy/EngineHooks.h"
#include "proxy/ProxyServer.h"
#include "proxy/TunnelLayer.h"
#include "proxy/UnknownLayer.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Peers.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wendax;

namespace {

class RecordingLayer final : public Layer {
public:
    void input(const QByteArray& data) override { inputs.append(data); }
    void close(const std::optional<LayerError>&) override { ++closes; }
    QList<QByteArray> inputs;
    int closes = 0;
};

// Builds a CONNECT head with the authority as its target and an empty header list.
HTTPRequestHead connectHead(const QByteArray& authority, HttpVersion version = {1, 1}) {
    return HTTPRequestHead{"CONNECT", authority, version, {}};
}

struct Chain {
    std::shared_ptr<test::FixedCallbacks> callbacks = std::make_shared<test::FixedCallbacks>();
    std::shared_ptr<test::RecordingIODelegate> client =
        std::make_shared<test::RecordingIODelegate>();
    // Only callbacks are set; every other LayerContext field keeps its default.
    LayerContext context() const {
        LayerContext c;
        c.callbacks = callbacks;
        return c;
    }
};

} // namespace

TEST(TunnelTarget, ParsesTheConnectAuthority) {
    struct Case {
        QByteArray authority;
        std::optional<TunnelTarget> target;
    };
    // The cases pin the edges. A single '+' before the port is accepted, but '++', '-' and a
    // leading space are not. IPv6 brackets stay in the host, and an empty host still parses. Ports
    // 0 and 65535 are in range while 65536 is not. A digit run with many leading zeros is refused
    // although its value would be 443.
    const QList<Case> cases{
        {"example.com:443", TunnelTarget{QStringLiteral("example.com"), 443}},
        {"example.com:+443", TunnelTarget{QStringLiteral("example.com"), 443}},
        {"[2001:db8::1]:8443", TunnelTarget{QStringLiteral("[2001:db8::1]"), 8443}},
        {":80", TunnelTarget{QString(), 80}},
        {"h:0", TunnelTarget{QStringLiteral("h"), 0}},
        {"h:65535", TunnelTarget{QStringLiteral("h"), 65535}},
        {"example.com", std::nullopt},
        {"example.com:", std::nullopt},
        {"example.com:65536", std::nullopt},
        {"example.com:70000", std::nullopt},
        {"example.com:44x", std::nullopt},
        {"example.com:++443", std::nullopt},
        {"example.com:-1", std::nullopt},
        {"example.com: 443", std::nullopt},
        {"example.com:0000000000443", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseTunnelTarget(c.authority), c.target) << c.authority.toStdString();
}

TEST(TunnelLayer, ConnectIsAnsweredInTwoWritesAndAsksOnce) {
    // Runs once per HTTP version; the status line echoes the version of the request.
    for (const auto& [version, statusLine] :
         {std::pair{HttpVersion{1, 1}, QByteArray("HTTP/1.1 200 Connection Established\r\n")},
          std::pair{HttpVersion{1, 0}, QByteArray("HTTP/1.0 200 Connection Established\r\n")}}) {
        Chain chain;
        const auto tunnel = TunnelLayer::makeForConnect(chain.context(), chain.client,
                                                        connectHead("example.com:443", version));
        // The reply goes out in exactly two writes: the status line, then the header line with the
        // blank line that ends the head.
        EXPECT_EQ(chain.client->writes,
                  (QList<QByteArray>{statusLine, "Proxy-Connection: Close\r\n\r\n"}));
        // The callbacks are asked once whether to decrypt, with host and port taken from the
        // authority.
        EXPECT_EQ(chain.callbacks->questions(),
                  QStringList{QStringLiteral("shouldDecryptTunnel example.com 443")});
        EXPECT_EQ(chain.client->disconnects, 0);
    }
}

TEST(TunnelLayer, ConnectWithoutUsableTargetIsClosedWithoutReply) {
    // Authorities with no port, an empty port and an out-of-range port.
    for (const QByteArray authority : {"example.com", "example.com:", "example.com:65536"}) {
        Chain chain;
        const auto tunnel =
            TunnelLayer::makeForConnect(chain.context(), chain.client, connectHead(authority));
        EXPECT_TRUE(chain.client->writes.isEmpty());
        // The client is disconnected at once, the callbacks are never asked, and later input
        // produces no writes.
        EXPECT_EQ(chain.client->disconnects, 1);
        EXPECT_TRUE(chain.callbacks->questions().isEmpty());
        tunnel->input("GET / HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(chain.client->writes.isEmpty());
    }
}

TEST(TunnelLayer, DecryptingTunnelHandsAWholeTLSHandshakeToTheTLSLayer) {
    auto tls = std::make_shared<RecordingLayer>();
    std::optional<TunnelTarget> madeFor;
    // Records the target the layer is built for and returns the recording layer, so the test can
    // check both.
    setTLSLayerFactory([&](const LayerContext&, const TunnelTarget& target, WeakLayerIODelegate) {
        madeFor = target;
        return tls;
    });
    Chain chain;
    // With decryption on, the tunnel keeps the client's opening bytes until it has enough to
    // decide.
    chain.callbacks->decrypt = true;
    const auto tunnel =
        TunnelLayer::makeForConnect(chain.context(), chain.client, connectHead("example.com:8443"));
    tunnel->input(QByteArray("\x16", 1));
    // One byte is not enough, so the factory has not been called yet.
    EXPECT_FALSE(madeFor);
    const QByteArray rest("\x03\x01\x00\x05hello", 9);
    tunnel->input(rest);
    ASSERT_TRUE(madeFor);
    EXPECT_EQ(*madeFor, (TunnelTarget{QStringLiteral("example.com"), 8443}));
    // The held byte and the rest reach the TLS layer as a single input.
    EXPECT_EQ(tls->inputs, QList<QByteArray>{QByteArray("\x16", 1) + rest});
    tunnel->input("more");
    tunnel->close(LayerError(QStringLiteral("gone")));
    tunnel->input("late");
    // After the hand-off, "more" passes straight through and "late", sent after close, is dropped,
    // which leaves two inputs.
    EXPECT_EQ(tls->inputs.size(), 2);
    // The close is forwarded to the TLS layer exactly once.
    EXPECT_EQ(tls->closes, 1);
    setTLSLayerFactory(nullptr);
}

TEST(TunnelLayer, CloseWhileUndecidedMakesNoLayer) {
    bool made = false;
    setTLSLayerFactory([&](const LayerContext&, const TunnelTarget&, WeakLayerIODelegate) {
        made = true;
        return std::make_shared<RecordingLayer>();
    });
    Chain chain;
    chain.callbacks->decrypt = true;
    const auto tunnel =
        TunnelLayer::makeForConnect(chain.context(), chain.client, connectHead("h:443"));
    // Two bytes leave the tunnel still undecided when the close arrives.
    tunnel->input(QByteArray("\x16\x03", 2));
    tunnel->close(std::nullopt);
    tunnel->input(QByteArray("\x01", 1));
    // The byte sent after close must not trigger the factory.
    EXPECT_FALSE(made);
    EXPECT_TRUE(tunnel->isDone());
    setTLSLayerFactory(nullptr);
}

namespace {

class TunnelTest : public ::testing::Test {
protected:
    // Starts the origin first, so originPort is known to the tests, then checks the temporary
    // directory and creates the server.
    void SetUp() override {
        origin = std::make_unique<test::Peer>(test::startOrigin(&originPort));
        ASSERT_NE(originPort, 0);
        ASSERT_TRUE(directory.isValid());
        restart();
    }
    // The old server is dropped before the new one is created, so a fixed port could be bound
    // again. A failed ASSERT here only leaves this helper, with server null.
    void restart() {
        server.reset();
        auto created = ProxyServer::create(callbacks, queue, delegate);
        ASSERT_TRUE(created) << created.error().message.toStdString();
        server = std::move(created).value();
    }
    // An IPv4 loopback host and port, in the form curl and openssl take for their proxy option.
    QString proxy() const { return QStringLiteral("127.0.0.1:%1").arg(server->serverPort()); }

    // Opens a tunnel by hand; returns the socket after the proxy's reply.
    std::unique_ptr<QTcpSocket> connectThrough(const QByteArray& authority, QByteArray* reply) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, server->serverPort());
        EXPECT_TRUE(socket->waitForConnected(5000));
        // The Host header repeats the authority.
        socket->write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        // Reads until the head ends or three seconds pass in silence. The reply stays empty when
        // the proxy closes without answering.
        while (!reply->contains("\r\n\r\n") && socket->waitForReadyRead(3000))
            *reply += socket->readAll();
        return socket;
    }

    std::uint16_t originPort = 0;
    std::unique_ptr<test::Peer> origin;
    QTemporaryDir directory;
    SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
    std::shared_ptr<test::FixedCallbacks> callbacks = std::make_shared<test::FixedCallbacks>();
    std::shared_ptr<test::RecordingDelegate> delegate = std::make_shared<test::RecordingDelegate>();
    std::unique_ptr<ProxyServer> server;
};

} // namespace

TEST_F(TunnelTest, PlainHttpInsideATunnelIsRecordedWithTheTargetPrefix) {
    // With -p, curl tunnels even a plain http URL through CONNECT, so the request reaches the
    // proxy inside a tunnel.
    const auto result = test::runCurl({QStringLiteral("-p"), QStringLiteral("-x"), proxy(),
                                       QStringLiteral("http://127.0.0.1:%1/echo").arg(originPort)});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.startsWith("GET /echo\n")) << result.out.toStdString();
    // Waits for four milestones before reading them. The first must carry the absolute URL built
    // from the tunnel target and the request path.
    test::waitUntil([&] { return delegate->milestones().size() >= 4; });
    const QStringList lines = delegate->milestones();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(),
              QStringLiteral("requestHeadReceived GET http://127.0.0.1:%1/echo").arg(originPort));
    // Exactly one decrypt question is asked, for the tunnel's host and port.
    EXPECT_EQ(callbacks->questions().filter(QStringLiteral("shouldDecryptTunnel")),
              QStringList{QStringLiteral("shouldDecryptTunnel 127.0.0.1 %1").arg(originPort)});
}

TEST_F(TunnelTest, TLSIsRelayedRawWhenNotDecrypting) {
    const auto tls = test::startTLSOrigin(directory.path());
    // Port 0 means the TLS origin did not start.
    ASSERT_NE(tls.port, 0) << "openssl s_server did not start";
    const QString url = QStringLiteral("https://localhost:%1/").arg(tls.port);
    const auto curl = test::runCurl(
        {QStringLiteral("-x"), proxy(), QStringLiteral("--cacert"), tls.certificatePath, url});
    ASSERT_EQ(curl.exitCode, 0) << curl.err.toStdString();
    // The origin's own page in the body shows that the bytes reached it unchanged.
    EXPECT_TRUE(curl.out.contains("s_server")) << curl.out.left(200).toStdString();
    EXPECT_TRUE(delegate->reports().isEmpty());

    // openssl s_client through the proxy sees the origin's own certificate.
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    // s_client connects through the proxy and trusts only the origin's certificate; the "Q" line
    // ends the session.
    client.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_client"), QStringLiteral("-proxy"), proxy(),
                  QStringLiteral("-connect"), QStringLiteral("localhost:%1").arg(tls.port),
                  QStringLiteral("-CAfile"), tls.certificatePath, QStringLiteral("-brief")});
    ASSERT_TRUE(client.waitForStarted());
    client.write("Q\n");
    client.closeWriteChannel();
    ASSERT_TRUE(client.waitForFinished(20000));
    const QByteArray out = client.readAll();
    // Either spacing of the subject field is accepted.
    EXPECT_TRUE(out.contains("CN = localhost") || out.contains("CN=localhost"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("Verification: OK")) << out.toStdString();
    EXPECT_TRUE(delegate->reports().isEmpty());
}

TEST_F(TunnelTest, MalformedConnectTargetsAreClosedWithoutReply) {
    // Targets with no port, a port above 65535 and a doubled plus sign.
    for (const QByteArray authority : {"localhost", "localhost:70000", "localhost:++80"}) {
        QByteArray reply;
        const auto socket = connectThrough(authority, &reply);
        EXPECT_TRUE(reply.isEmpty()) << reply.toStdString();
        EXPECT_TRUE(socket->state() == QAbstractSocket::UnconnectedState ||
                    socket->waitForDisconnected(5000));
    }
    EXPECT_TRUE(delegate->reports().isEmpty());
}

TEST_F(TunnelTest, RefusedTargetClosesTheTunnel) {
    std::uint16_t closedPort = 0;
    {
        // The probe binds a free port and is closed at the end of this scope, so connections to
        // that port are most likely refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    QByteArray reply;
    const auto socket =
        connectThrough(QStringLiteral("127.0.0.1:%1").arg(closedPort).toUtf8(), &reply);
    // The 200 reply comes even though the target refuses. The failure shows only as a disconnect
    // once the client sends data.
    EXPECT_EQ(reply, "HTTP/1.1 200 Connection Established\r\nProxy-Connection: Close\r\n\r\n");
    socket->write("SSH-2.0-test\r\n");
    EXPECT_TRUE(socket->waitForDisconnected(10000));
    EXPECT_TRUE(delegate->reports().isEmpty());
}

TEST_F(TunnelTest, RawRelayCarriesBothDirections) {
    QByteArray reply;
    const auto socket =
        connectThrough(QStringLiteral("127.0.0.1:%1").arg(originPort).toUtf8(), &reply);
    ASSERT_TRUE(reply.startsWith("HTTP/1.1 200 Connection Established"));
    // Not a method head: relayed untouched, so the origin sees a request it cannot parse.
    socket->write("XGET /echo HTTP/1.1\r\nHost: h\r\n\r\n");
    QByteArray received;
    while (socket->waitForReadyRead(5000))
        received += socket->readAll();
    // Any HTTP status line from the origin shows that bytes went out and an answer came back
    // through the relay.
    EXPECT_TRUE(received.startsWith("HTTP/1.")) << received.toStdString();
    EXPECT_TRUE(delegate->reports().isEmpty());
}

// The relay on its own, against real peers.
TEST(UnknownLayer, BytesSentBeforeTheConnectionAndJustBeforeCloseAllArrive) {
    QTcpServer sink;
    ASSERT_TRUE(sink.listen(QHostAddress::LocalHost, 0));
    auto client = std::make_shared<test::RecordingIODelegate>();
    LayerContext context;
    // The boolean is false here for plain TCP and true in the TLS test below.
    auto relay =
        UnknownLayer::make(context, QStringLiteral("127.0.0.1"), sink.serverPort(), false, client);
    // Both pieces are given before the upstream connection exists and right before close and
    // release. They must still arrive in order, and the client is not disconnected.
    relay->input("one ");
    relay->input("two ");
    relay->close(std::nullopt);
    relay.reset();
    ASSERT_TRUE(test::waitUntil([&] { return sink.hasPendingConnections(); }));
    QTcpSocket* peer = sink.nextPendingConnection();
    QByteArray received;
    // Keeps reading until the relay closes its side, so bytes that arrive with the close are not
    // lost.
    test::waitUntil([&] {
        received += peer->readAll();
        return peer->state() != QAbstractSocket::ConnectedState;
    });
    received += peer->readAll();
    EXPECT_EQ(received, "one two ");
    EXPECT_EQ(client->disconnects, 0);
}

TEST(UnknownLayer, TLSRelayChecksTheTargetOnlyWhenAsked) {
    QTemporaryDir directory;
    const auto tls = test::startTLSOrigin(directory.path());
    ASSERT_NE(tls.port, 0);
    // Runs against the self-signed origin first without, then with, certificate checking.
    for (const bool verify : {false, true}) {
        auto callbacks = std::make_shared<test::FixedCallbacks>();
        callbacks->verify = verify;
        LayerContext context;
        context.callbacks = callbacks;
        auto client = std::make_shared<test::RecordingIODelegate>();
        auto relay =
            UnknownLayer::make(context, QStringLiteral("localhost"), tls.port, true, client);
        relay->input("GET / HTTP/1.0\r\n\r\n");
        // In both runs, the relay disconnects the client once the exchange ends or fails; this
        // waits up to 20 seconds for that.
        ASSERT_TRUE(test::waitUntil([&] { return client->disconnects > 0; }, 20000));
        if (verify) // self-signed: refused, nothing relayed
            EXPECT_TRUE(client->writes.isEmpty());
        else
            EXPECT_TRUE(client->written().contains("s_server")) << client->written().toStdString();
    }
}
