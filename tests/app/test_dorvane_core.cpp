/*
 * Runs DorvaneCore end to end with external curl, openssl and node processes. Starting the proxy
 * creates an owner-only authority file, listens, and records flows, while a port held elsewhere
 * gives an error status. Stopping cancels unfinished flows and frees the port. An unusable
 * authority file leaves tunnels relayed without decryption until it is regenerated, and WebSocket
 * and HTTPS traffic are recorded as well. The fixture builds a scratch core under a temporary
 * home, counts its status notifications and restores HOME after each test, while Origin is a local
 * HTTP server whose answers or silence the tests depend on.
 */
#include "app/CertificateAuthorityService.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"
#include "proxy/ProxyServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/Peers.h"
#include "tests/support/ScratchCore.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/CertificateAuthority.h"
#include "tls/PrivateKey.h"
#include "tls/X509Certificate.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wendax;
namespace K = SettingsKeys;

namespace {

// A plain HTTP origin on the main thread: answers "hello", or never answers when slow.
class Origin : public QObject {
public:
    // Listens on a port the system picks. All connections append to one shared buffer, and once
    // that buffer holds the end of a header block, each read is answered with a fixed 5-byte body
    // unless the origin is slow.
    explicit Origin(bool slow = false) : m_slow(slow) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Each socket is parented to the origin, so it is deleted along with it.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_received += socket->readAll();
                    if (!m_slow && m_received.contains("\r\n\r\n"))
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                      "Content-Length: 5\r\n\r\nhello");
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // True once any connection has sent a complete header block.
    bool gotRequest() const { return m_received.contains("\r\n\r\n"); }

private:
    QTcpServer m_server;
    QByteArray m_received;
    bool m_slow;
};

quint16 freePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // The probe closes on return, so the port is free when it is used but not reserved.
    return probe.serverPort();
}

bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // True when a connection is made within one second.
    return socket.waitForConnected(1000);
}

class DorvaneCoreTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    // HOME as it was before the fixture ran, put back in TearDown.
    QByteArray savedHome = qgetenv("HOME");
    std::unique_ptr<Settings> settings;
    std::unique_ptr<DorvaneCore> core;
    int notifications = 0;

    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        core = test::makeScratchCore(home, settings);
        QObject::connect(core.get(), &DorvaneCore::DorvaneCoreProxyStatusNotification,
                         [this] { ++notifications; });
    }
    void TearDown() override {
        // The core is destroyed before HOME is restored.
        core.reset();
        qputenv("HOME", savedHome);
    }

    quint16 listeningPort() const {
        const auto* listening = core->proxyStatus().listeningState();
        // 0 while the proxy is not listening.
        return listening ? listening->port : 0;
    }

    // Starts curl through the proxy; the caller spins the event loop.
    std::unique_ptr<QProcess> curl(const QString& url) {
        auto process = std::make_unique<QProcess>();
        // listeningPort is read at this call, so the proxy must already be listening. --max-time
        // 20 bounds each run, which stays under the tests' 30-second waits.
        process->start(QStringLiteral("curl"),
                       {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("20"),
                        QStringLiteral("-x"),
                        QStringLiteral("http://127.0.0.1:%1").arg(listeningPort()), url});
        return process;
    }
};

} // namespace

TEST_F(DorvaneCoreTest, StartCreatesTheAuthorityListensAndRecordsACurlRequest) {
    core->startProxy();
    ASSERT_TRUE(core->proxyStatus().isListening())
        << (core->proxyStatus().errorState()
                ? core->proxyStatus().errorState()->message.toStdString()
                : "");
    // One start raises exactly one status notification.
    EXPECT_EQ(notifications, 1);
    EXPECT_NE(listeningPort(), 0) << "the status names the port actually bound";
    QFile ca(caFilePath());
    ASSERT_TRUE(ca.exists());
    // No group or other permission bit may be set on the authority file.
    EXPECT_EQ(ca.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                  QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
              QFile::Permissions());

    Origin origin;
    auto process = curl(QStringLiteral("http://127.0.0.1:%1/hello?x=1").arg(origin.port()));
    ASSERT_TRUE(test::waitUntil([&] { return process->state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(process->readAllStandardOutput(), QByteArray("hello"));
    // The flow is recorded separately from curl's exit, so the test waits for it to reach
    // responseEnd.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& flows = core->store()->flows();
        return !flows.isEmpty() && flows.front()->status() == Flow::Status::responseEnd;
    }));
    const auto flow = core->store()->flows().front();
    EXPECT_EQ(flow->request()->urlString(),
              QStringLiteral("http://127.0.0.1:%1/hello?x=1").arg(origin.port()));
    EXPECT_EQ(flow->response()->statusCode(), 200u);
    EXPECT_EQ(flow->response()->body()->data(), QByteArray("hello"));

    // A second start reuses the authority on disk.
    QFile::Permissions before = ca.permissions();
    // The file's bytes before the restart; after it, both the bytes and the permissions must be
    // unchanged.
    const QByteArray pem = [&] {
        QFile f(caFilePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    core->stopProxy();
    core->startProxy();
    QFile again(caFilePath());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), pem);
    EXPECT_EQ(again.permissions(), before);
}

TEST_F(DorvaneCoreTest, APortHeldElsewhereGivesTheErrorStatusAndNoServer) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    // The configured port is one that a local server already holds.
    settings->setValue(K::proxyListenPort, Port(holder.serverPort()));
    core->startProxy();
    const auto* error = core->proxyStatus().errorState();
    ASSERT_TRUE(error);
    // The failure is flagged as happening during start; no server exists, and one notification was
    // raised.
    EXPECT_TRUE(error->duringStart);
    EXPECT_FALSE(error->message.isEmpty());
    EXPECT_EQ(core->proxyServer(), nullptr);
    EXPECT_EQ(notifications, 1);

    holder.close();
    // Once the port is released, a second start listens on the configured port.
    core->startProxy();
    EXPECT_TRUE(core->proxyStatus().isListening());
    EXPECT_EQ(listeningPort(), settings->value(K::proxyListenPort));
}

TEST_F(DorvaneCoreTest, StopMarksTheHangingFlowAndNothingLateOverwritesIt) {
    core->startProxy();
    ASSERT_TRUE(core->proxyStatus().isListening());
    Origin slow(true);
    // The slow origin reads the request but never answers, so the flow is still open when the stop
    // comes.
    auto process = curl(QStringLiteral("http://127.0.0.1:%1/slow").arg(slow.port()));
    ASSERT_TRUE(test::waitUntil(
        [&] { return slow.gotRequest() && !core->store()->flows().isEmpty(); }, 30000));
    core->stopProxy();
    EXPECT_TRUE(core->proxyStatus().isStopped());
    const auto flow = core->store()->flows().front();
    EXPECT_EQ(flow->error(), DorvaneCore::canceledByStopError);

    // Whatever the closing engine still reported was applied before the mark.
    test::waitUntil([] { return false; }, 500);
    // Applying those reports must not replace the canceled-by-stop error.
    core->store()->applyPendingUpdates();
    EXPECT_EQ(flow->error(), DorvaneCore::canceledByStopError);
    // curl exits once its connection closes or its 20-second limit ends.
    test::waitUntil([&] { return process->state() == QProcess::NotRunning; }, 30000);
}

TEST_F(DorvaneCoreTest, StopAndStartRebindTheSamePortAndAPortChangeMovesTheListener) {
    const quint16 first = freePort();
    settings->setValue(K::proxyListenPort, Port(first));
    core->startProxy();
    ASSERT_EQ(listeningPort(), first);
    // Starting while listening stops first: one server, same port.
    core->startProxy();
    // A second start while listening still leaves the first port bound.
    ASSERT_EQ(listeningPort(), first);
    core->stopProxy();
    // After a stop, nothing accepts connections on the old port.
    EXPECT_FALSE(accepts(first));
    core->startProxy();
    EXPECT_EQ(listeningPort(), first);

    const quint16 second = freePort();
    settings->setValue(K::proxyListenPort, Port(second));
    // Changing the setting moves nothing until the proxy is stopped and started again.
    EXPECT_EQ(listeningPort(), first) << "a running server keeps its port";
    core->stopProxy();
    core->startProxy();
    EXPECT_EQ(listeningPort(), second);
    EXPECT_TRUE(accepts(second));
    // After the restart, only the new port accepts connections.
    EXPECT_FALSE(accepts(first));
}

TEST_F(DorvaneCoreTest, AnUnusableAuthorityFileIsLeftAloneWhileTunnelsAreRelayedUndecrypted) {
    QDir().mkpath(caFolderPath());
    // Garbage in the authority file does not stop the start: the proxy listens, and its status
    // carries an authority error that names the file.
    ASSERT_TRUE(test::writeFile(caFilePath(), "not a certificate"));
    core->startProxy();
    const auto* listening = core->proxyStatus().listeningState();
    ASSERT_TRUE(listening);
    ASSERT_TRUE(listening->caError);
    EXPECT_TRUE(listening->caError->contains(caFilePath())) << listening->caError->toStdString();

    // Plain traffic is recorded as ever.
    Origin origin;
    auto process = curl(QStringLiteral("http://127.0.0.1:%1/plain").arg(origin.port()));
    ASSERT_TRUE(test::waitUntil([&] { return process->state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(process->readAllStandardOutput(), QByteArray("hello"));

    // A tunnel reaches the origin as it is: the client sees the origin's own certificate.
    const auto tlsOrigin = test::startTLSOrigin(home.path());
    ASSERT_NE(tlsOrigin.port, 0);
    // Connects with openssl s_client through the proxy to the TLS origin and sends "Q" to end the
    // session. It returns the issuer= line of the output, or an empty array when there is none.
    const auto issuer = [&] {
        const auto result = test::run(
            QStringLiteral("openssl"),
            {"s_client", "-proxy", QStringLiteral("127.0.0.1:%1").arg(listeningPort()), "-connect",
             QStringLiteral("localhost:%1").arg(tlsOrigin.port), "-servername", "localhost"},
            "Q\n");
        const qsizetype at = result.out.indexOf("issuer=");
        // mid takes the text from "issuer=" to the end of that line.
        return at < 0 ? QByteArray() : result.out.mid(at, result.out.indexOf('\n', at) - at);
    };
    // With no usable authority, the client sees the origin's own certificate, issued to localhost.
    EXPECT_TRUE(issuer().contains("CN = localhost")) << issuer().constData();
    // The unusable file is left with its bytes untouched.
    EXPECT_EQ(test::readFile(caFilePath()), QByteArray("not a certificate"));

    // Regenerated on request, the authority is in use again after the restart.
    ASSERT_TRUE(regenerateCA(*core));
    // After regenerateCA the status has no authority error, and the proxy's own authority issues
    // the certificate the client sees.
    listening = core->proxyStatus().listeningState();
    ASSERT_TRUE(listening);
    EXPECT_FALSE(listening->caError);
    EXPECT_TRUE(issuer().contains("CN = Wendax CA")) << issuer().constData();
}

TEST_F(DorvaneCoreTest, StopCancelsOnlyUnfinishedFlows) {
    // The proxy is never started here; flows in six different states are added to the store
    // directly.
    auto store = core->store();
    auto make = [](const char* url) {
        return Flow::make(-1,
                          Flow::HttpRequest::make(QString::fromLatin1(url), QStringLiteral("GET"),
                                                  {}, QStringLiteral("HTTP/1.1")));
    };
    auto response = [](std::shared_ptr<Flow::WebSocket> ws = nullptr) {
        return Flow::HttpResponse::make(200, {}, QStringLiteral("OK"), QStringLiteral("HTTP/1.1"),
                                        std::move(ws));
    };
    const auto noResponse = make("http://a.test/");
    const auto completed = make("http://b.test/");
    completed->setResponse(response());
    completed->response()->setBody(Flow::HttpMessage::Body::make("x", nullptr));
    const auto failed = make("http://c.test/");
    failed->setError(QStringLiteral("earlier failure"));
    const auto streamedToEnd = make("http://d.test/");
    streamedToEnd->setResponse(response());
    streamedToEnd->response()->setBody(Flow::HttpMessage::Body::streamedBody());
    const auto stillStreaming = make("http://e.test/");
    stillStreaming->setResponse(response());
    stillStreaming->response()->setStreaming(true);
    const auto openSocket = make("ws://f.test/");
    openSocket->setResponse(response(std::make_shared<Flow::WebSocket>()));
    store->addFlows({noResponse, completed, failed, streamedToEnd, stillStreaming, openSocket},
                    Flow::Origin::autosavedSession());

    int announced = 0;
    QObject::connect(store.get(), &FlowStore::flowChanged,
                     [&](const std::shared_ptr<Flow>&, FlowChanges changes) {
                         if (changes.testFlag(FlowChange::Error))
                             ++announced;
                     });
    core->stopProxy();
    // Only the flow with no response and the one still streaming are canceled. Complete bodies,
    // earlier errors and the open WebSocket are left as they are, which gives two error changes.
    EXPECT_EQ(noResponse->error(), DorvaneCore::canceledByStopError);
    EXPECT_EQ(stillStreaming->error(), DorvaneCore::canceledByStopError);
    EXPECT_FALSE(completed->error());
    EXPECT_EQ(failed->error(), QStringLiteral("earlier failure"));
    EXPECT_FALSE(streamedToEnd->error());
    EXPECT_FALSE(openSocket->error());
    EXPECT_EQ(announced, 2);
    // Stopping a proxy that never started still raises one notification.
    EXPECT_EQ(notifications, 1);

    // A second stop notifies again but cancels nothing new.
    core->stopProxy();
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(announced, 2);
}

TEST_F(DorvaneCoreTest, StopDuringABurstLeavesEveryFlowFinishedOrCanceled) {
    core->startProxy();
    ASSERT_TRUE(core->proxyStatus().isListening());
    Origin fast;
    Origin slow(true);
    std::vector<std::unique_ptr<QProcess>> clients;
    // Eight requests go to an origin that answers, and eight go to one that never does.
    for (int i = 0; i < 8; ++i) {
        clients.push_back(curl(QStringLiteral("http://127.0.0.1:%1/f%2").arg(fast.port()).arg(i)));
        clients.push_back(curl(QStringLiteral("http://127.0.0.1:%1/s%2").arg(slow.port()).arg(i)));
    }
    // All 16 flows must be recorded before the stop.
    ASSERT_TRUE(test::waitUntil([&] { return core->store()->flows().size() == 16; }, 30000));
    core->stopProxy();
    int canceled = 0;
    for (const auto& flow : core->store()->flows()) {
        // A flow counts as finished when its response has a body; every other flow must have an
        // error.
        const bool finished = flow->response() && flow->response()->body();
        EXPECT_TRUE(finished || flow->error()) << flow->request()->urlString().toStdString();
        if (flow->error() == DorvaneCore::canceledByStopError)
            ++canceled;
    }
    EXPECT_GE(canceled, 8) << "every request to the silent origin was cut off by the stop";
    // The clients see their connections closed.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto& p) { return p->state() == QProcess::NotRunning; });
        },
        30000));
}

TEST_F(DorvaneCoreTest, RecordsAWebSocketSessionMessageByMessage) {
    core->startProxy();
    ASSERT_TRUE(core->proxyStatus().isListening());
    test::PeerProcess echo(
        QStringLiteral("node"),
        {WENDAX_SOURCE_DIR "/tests/data/websocket/echo-server.js", WENDAX_SOURCE_DIR});
    // The node echo server announces its port; 0 means it announced none.
    const quint16 echoPort = echo.waitForAnnouncedPort().value_or(0);
    ASSERT_NE(echoPort, 0);
    const QString target = QStringLiteral("ws://127.0.0.1:%1/chat").arg(echoPort);
    test::PeerProcess client(QStringLiteral("node"),
                             {WENDAX_SOURCE_DIR "/tests/data/websocket/node-client.js",
                              WENDAX_SOURCE_DIR, QString::number(listeningPort()), target,
                              QStringLiteral("absolute")});
    // The client script prints its events, and the test needs a close with 1000 and "client done"
    // among them.
    const QByteArray out = client.waitForOutput();
    ASSERT_TRUE(out.contains("close 1000 client done")) << out.constData();

    // The flow is done once it reaches webSocketClose.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& flows = core->store()->flows();
        return !flows.isEmpty() && flows.front()->status() == Flow::Status::webSocketClose;
    }));
    const auto flow = core->store()->flows().front();
    EXPECT_EQ(flow->request()->urlString(), target);
    EXPECT_EQ(flow->response()->statusCode(), 101u);
    // A 101 response carries the upgraded body marker instead of content.
    EXPECT_EQ(flow->response()->body(), Flow::HttpMessage::Body::upgradedBody());
    const auto& socket = *flow->response()->webSocket();
    ASSERT_EQ(socket.messages().size(), 6);
    using Sender = Flow::WebSocket::Sender;
    const std::vector<std::pair<Sender, Flow::WebSocket::Message::Content>> expected = {
        {Sender::client, QStringLiteral("hello")},
        {Sender::server, QStringLiteral("hello")},
        {Sender::client, QStringLiteral("headers?")},
    };
    // The first three of the six messages are checked in order with their senders, and the fifth
    // must be the binary bytes 01 02 03 fa.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(socket.messages()[qsizetype(i)].sender, expected[i].first) << i;
        EXPECT_EQ(socket.messages()[qsizetype(i)].content, expected[i].second) << i;
    }
    EXPECT_EQ(socket.messages()[4].content,
              Flow::WebSocket::Message::Content(QByteArray::fromHex("010203fa")));
    // Message dates never go backwards.
    for (qsizetype i = 1; i < socket.messages().size(); ++i)
        EXPECT_LE(socket.messages()[i - 1].date, socket.messages()[i].date);
    ASSERT_TRUE(socket.closeMessage());
    EXPECT_EQ(socket.closeMessage()->content.code, 1000);
    EXPECT_EQ(socket.closeMessage()->content.reason, QStringLiteral("client done"));
    // The close came from the client, with the client's code and reason.
    EXPECT_EQ(socket.closeMessage()->sender, Sender::client);

    // A closed WebSocket flow is finished: a stop leaves it alone.
    core->stopProxy();
    EXPECT_FALSE(flow->error());
}

TEST_F(DorvaneCoreTest, DecryptsAnHttpsRequestWithTheAuthorityItCreated) {
    settings->setValue(K::proxyVerifyUpstreamCert, false); // the origin's authority is ours
    core->startProxy();
    ASSERT_TRUE(core->proxyStatus().isListening());

    // A test-made authority issues the origin's localhost certificate, and the certificate and key
    // are written as PEM files for the node origin.
    const auto originCA = makeCACertificate(QStringLiteral("Origin CA"), QStringLiteral("Origin"));
    const auto leaf = makeLeafCertificate(QStringLiteral("localhost"), *originCA);
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(home.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Returns the full path of the written file.
        return file.fileName();
    };
    const QString cert = write(QStringLiteral("origin-cert.pem"), leaf->cert->pemData().value());
    const QString key = write(QStringLiteral("origin-key.pem"), leaf->key->pemData().value());
    QProcess origin;
    origin.setWorkingDirectory(QStringLiteral(WENDAX_SOURCE_DIR));
    origin.start(QStringLiteral("node"),
                 {QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/tls/https_origin.js"), cert, key});
    ASSERT_TRUE(origin.waitForStarted(10000) && origin.waitForReadyRead(10000));
    // The origin prints its port as its first line of output; text that is not a number gives 0.
    const quint16 originPort = quint16(origin.readLine().trimmed().toUInt());
    ASSERT_NE(originPort, 0);

    const auto loaded = loadCA();
    // Both loadCA's result and the value it holds must be set. The loaded certificate becomes
    // curl's --cacert file, so curl trusts the certificates that this authority issued.
    ASSERT_TRUE(loaded && *loaded);
    const QString trust =
        write(QStringLiteral("wendax-ca.pem"), (*loaded)->pair.cert->pemData().value());
    const QString url = QStringLiteral("https://localhost:%1/secret?q=1").arg(originPort);
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"),
                    QStringLiteral("--cacert"), trust, QStringLiteral("-x"),
                    QStringLiteral("http://127.0.0.1:%1").arg(listeningPort()), url});
    ASSERT_TRUE(test::waitUntil([&] { return process->state() == QProcess::NotRunning; }, 30000));
    // The origin's body echoes the method and target it received, showing that the request passed
    // through the proxy's decryption.
    EXPECT_EQ(process->readAllStandardOutput(), QByteArray("origin GET /secret?q=1"))
        << process->readAllStandardError().constData();

    ASSERT_TRUE(test::waitUntil([&] {
        // The flow is looked up by its URL and must reach responseEnd.
        for (const auto& flow : core->store()->flows())
            if (flow->request()->urlString() == url && flow->status() == Flow::Status::responseEnd)
                return true;
        return false;
    }));
    // The origin's input is closed first; if it has not finished within 5 seconds it is killed.
    origin.closeWriteChannel();
    if (!origin.waitForFinished(5000))
        origin.kill();
}
