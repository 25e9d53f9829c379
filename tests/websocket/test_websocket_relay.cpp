/*
 * End-to-end tests of the proxy's WebSocket relay. Real clients (node and Python peer scripts, or
 * raw QTcpSockets) connect through a ProxyServer to real or silent servers. Each test checks what
 * the peers print and what the proxy reported to its delegate. RelayRecorder is that delegate and
 * turns each callback into one line under a mutex, because callbacks arrive on the engine queue
 * while the test thread polls. Proxy bundles queue, callbacks, recorder and server, and the
 * helpers start peers, build raw handshakes and read sockets until a condition or a disconnect.
 */
#include "Core/ProxyServerDelegate.h"
#include "Core/SerialQueue.h"
#include "proxy/ProxyServer.h"
#include "proxy/WebSocketLayer.h"
#include "proxy/websocket/WebSocketFrame.h"
#include "proxy/websocket/WebSocketMessageReader.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PeerProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace wendax;
using test::PeerProcess;
using test::waitUntil;

namespace {

// The flow store's side of a relay, as lines.
class RelayRecorder final : public ProxyServerDelegate {
public:
    // Hands out the fixed flow id 7. The "requestCompleted 7" line then shows the id is passed
    // back to later callbacks.
    qint64 requestHeadReceived(const HTTPRequestHead& head) override {
        add("request " + head.method + " " + head.url);
        return 7;
    }
    std::optional<InterceptedResponse> requestCompleted(QByteArray& body, HTTPRequestHead&,
                                                        qint64 id) override {
        add("requestCompleted " + QByteArray::number(id) + " body " +
            QByteArray::number(body.size()));
        return std::nullopt;
    }
    void requestBodySent(qint64, qint64, qint64) override { add("requestBodySent"); }
    void responseBodyReceived(qint64, qint64, qint64) override { add("responseBodyReceived"); }
    // Keeps the head for later header checks. A 101 upgrade with isWebSocket set becomes "response
    // 101 Switching protocols websocket".
    void responseHeadReceived(const HTTPResponseHead& head, bool isWebSocket, qint64) override {
        const std::lock_guard lock(m_mutex);
        m_head = head;
        m_lines.push_back("response " + QByteArray::number(head.statusCode) + " " +
                          head.reasonPhrase + (isWebSocket ? " websocket" : ""));
    }
    void responseStreamingStarted(qint64) override { add("responseStreamingStarted"); }
    void responseCompleted(QByteArray&, HTTPResponseHead&, qint64) override {
        add("responseCompleted");
    }
    void responseStreamEnded(qint64) override { add("responseStreamEnded"); }
    void flowFailed(QString error, qint64) override { add("failed " + error.toUtf8()); }
    // Logs one line per relayed message and direction: "client" for what the client sent, "server"
    // for what the server sent. Binary content is shown in hex, so the bytes 01 02 03 fa give
    // "client binary 010203fa".
    void webSocketMessageReceived(Flow::WebSocket::Sender sender,
                                  const Flow::WebSocket::Message::Content& content,
                                  qint64) override {
        QByteArray line = sender == Flow::WebSocket::Sender::client ? "client " : "server ";
        if (const auto* text = std::get_if<QString>(&content))
            line += "text " + text->toUtf8();
        else
            line += "binary " + std::get<QByteArray>(content).toHex();
        add(line);
    }
    void webSocketClosed(Flow::WebSocket::Sender sender,
                         const Flow::WebSocket::CloseMessage::Content& content, qint64) override {
        add(QByteArray(sender == Flow::WebSocket::Sender::client ? "client" : "server") +
            " close " + QByteArray::number(content.code) + " " +
            content.reason.value_or(QStringLiteral("<none>")).toUtf8());
    }

    // Returns a copy taken under the lock, for polling from the test thread.
    std::vector<QByteArray> lines() const {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool has(const QByteArray& prefix) const {
        for (const auto& line : lines())
            if (line.startsWith(prefix))
                return true;
        return false;
    }
    std::optional<HTTPResponseHead> head() const {
        const std::lock_guard lock(m_mutex);
        return m_head;
    }

private:
    void add(const QByteArray& line) {
        const std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    mutable std::mutex m_mutex;
    std::vector<QByteArray> m_lines;
    std::optional<HTTPResponseHead> m_head;
};

// The proxy with the relay, on its own engine queue.
class Proxy {
public:
    // verify turns on certificate checking toward upstream servers, and upstream selects an
    // upstream proxy. A failed create is reported without stopping the test, leaving server null,
    // so port() returns 0 and later connections fail.
    explicit Proxy(bool verify = false, ProxyConfiguration upstream = ProxyConfiguration::none()) {
        callbacks->verify = verify;
        callbacks->proxy = upstream;
        auto created = ProxyServer::create(callbacks, queue, recorder);
        EXPECT_TRUE(created.hasValue());
        if (created)
            server = std::move(created.value());
    }
    ~Proxy() { server.reset(); }
    quint16 port() const { return server ? server->serverPort() : 0; }

    SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
    std::shared_ptr<test::FixedCallbacks> callbacks = std::make_shared<test::FixedCallbacks>();
    std::shared_ptr<RelayRecorder> recorder = std::make_shared<RelayRecorder>();
    // Declared last, so it is destroyed before the queue and recorder it was created with.
    std::unique_ptr<ProxyServer> server;
};

// The arguments that run tests/data/websocket/python_peer.py.
QStringList pythonPeer(const QStringList& arguments) {
    return QStringList{WENDAX_SOURCE_DIR "/tests/data/websocket/python_peer.py"} + arguments;
}

// Starts the node echo server and writes its announced port, or 0 when none was announced. The
// returned peer must stay alive for the server to keep running.
std::unique_ptr<PeerProcess> nodeEchoServer(quint16* port) {
    auto peer = std::make_unique<PeerProcess>(
        QStringLiteral("node"),
        QStringList{WENDAX_SOURCE_DIR "/tests/data/websocket/echo-server.js", WENDAX_SOURCE_DIR});
    *port = peer->waitForAnnouncedPort().value_or(0);
    return peer;
}

// Runs the node client script with the proxy port, target URL, mode and an optional extra
// argument. It waits for the script to exit and returns its output, one entry per line.
QList<QByteArray> runNodeClient(quint16 proxyPort, const QString& target, const QString& mode,
                                const QString& extra = {}) {
    QStringList arguments{WENDAX_SOURCE_DIR "/tests/data/websocket/node-client.js",
                          WENDAX_SOURCE_DIR, QString::number(proxyPort), target, mode};
    if (!extra.isEmpty())
        arguments << extra;
    PeerProcess client(QStringLiteral("node"), arguments);
    return client.waitForOutput().trimmed().split('\n');
}

// withKey=false leaves out Sec-WebSocket-Key, which makes the proxy refuse the request as not a
// WebSocket.
QByteArray rawHandshake(const QByteArray& target, const QByteArray& host, bool withKey = true) {
    QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Version: 13\r\n";
    if (withKey)
        head += "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    return head + "\r\n";
}

// Polls the socket in 20 ms waits until done accepts the data, the peer disconnects, or waitUntil
// gives up. The final readAll picks up bytes that arrived after the last check. With a done that
// always returns false, it reads until the proxy closes the connection.
QByteArray readUntil(QTcpSocket& socket, const std::function<bool(const QByteArray&)>& done) {
    QByteArray received;
    waitUntil([&] {
        socket.waitForReadyRead(20);
        received += socket.readAll();
        return done(received) || socket.state() == QAbstractSocket::UnconnectedState;
    });
    return received + socket.readAll();
}

} // namespace

// The client sends an absolute-form request line through the proxy. out[2] is the echo server's
// reply to "headers?", a JSON list of the handshake fields it received, prefixed by "text ".
TEST(WebSocketRelay, RelaysANodeClientInAbsoluteFormAndRecordsEveryMessageInOrder) {
    quint16 echoPort = 0;
    const auto echo = nodeEchoServer(&echoPort);
    ASSERT_NE(echoPort, 0);
    Proxy proxy;
    const QString target = QStringLiteral("ws://127.0.0.1:%1/chat?x=1").arg(echoPort);
    const auto out = runNodeClient(proxy.port(), target, QStringLiteral("absolute"));
    ASSERT_GE(out.size(), 6) << out.join('\n').constData();
    EXPECT_EQ(out[0], "open");
    EXPECT_EQ(out[1], "text hello");
    ASSERT_TRUE(out[2].startsWith("text ["));
    EXPECT_EQ(out[3], "binary 010203fa");
    EXPECT_EQ(out[4], "pong are you there");
    EXPECT_EQ(out[5], "close 1000 client done");

    // What the server saw of the handshake: each field once, no extension offer.
    const QJsonArray raw = QJsonDocument::fromJson(out[2].mid(5)).array();
    QStringList names;
    for (qsizetype i = 0; i < raw.size(); i += 2)
        names << raw[i].toString().toLower();
    for (const char* name :
         {"host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version"})
        EXPECT_EQ(names.count(QLatin1String(name)), 1) << name;
    EXPECT_FALSE(names.contains(QStringLiteral("sec-websocket-extensions")));

    // All relayed traffic has been recorded only once the client's close is in, so the lines are
    // read after that.
    ASSERT_TRUE(waitUntil([&] { return proxy.recorder->has("client close"); }));
    const auto lines = proxy.recorder->lines();
    // Each client message is followed by the server's echo of it. The ping and pong the client saw
    // make no lines.
    const std::vector<QByteArray> expected = {
        "request GET " + target.toUtf8(),
        "requestCompleted 7 body 0",
        "response 101 Switching protocols websocket",
        "client text hello",
        "server text hello",
        "client text headers?",
        "server text " + out[2].mid(5),
        "client binary 010203fa",
        "server binary 010203fa",
        "client close 1000 client done",
    };
    EXPECT_EQ(lines, expected);
    const auto head = proxy.recorder->head();
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->headers.headerValue("sec-websocket-accept"));
    EXPECT_FALSE(head->headers.headerValue("sec-websocket-extensions"));
}

TEST(WebSocketRelay, RelaysInsideAConnectTunnelWithTheTunnelsOrigin) {
    quint16 echoPort = 0;
    const auto echo = nodeEchoServer(&echoPort);
    ASSERT_NE(echoPort, 0);
    Proxy proxy;
    const QString target = QStringLiteral("ws://127.0.0.1:%1/chat").arg(echoPort);
    const auto out = runNodeClient(proxy.port(), target, QStringLiteral("connect"));
    ASSERT_GE(out.size(), 6) << out.join('\n').constData();
    EXPECT_EQ(out[5], "close 1000 client done");
    ASSERT_TRUE(waitUntil([&] { return proxy.recorder->has("client close"); }));
    EXPECT_EQ(proxy.recorder->lines().front(), "request GET " + target.toUtf8());
}

// Pings are answered and the client sees "pong". "close-me" makes the server close with 4001,
// which is recorded for the server and then for the client's answering close.
TEST(WebSocketRelay, RelaysPythonWebsocketsWithPingsAnsweredAndTheServersCloseRecorded) {
    PeerProcess server(test::debianPython(), pythonPeer({"server"}));
    const auto echoPort = server.waitForAnnouncedPort();
    ASSERT_TRUE(echoPort) << server.output().constData();
    Proxy proxy;
    const QString target = QStringLiteral("ws://127.0.0.1:%1/py").arg(*echoPort);
    PeerProcess client(test::debianPython(),
                       pythonPeer({"client", QString::number(proxy.port()), target}));
    const auto out = client.waitForOutput().trimmed().split('\n');
    ASSERT_EQ(out.size(), 5) << out.join('\n').constData();
    EXPECT_EQ(out[1], "text hello from python");
    EXPECT_EQ(out[2], "binary 00ff6279746573");
    EXPECT_EQ(out[3], "pong");
    EXPECT_EQ(out[4], "close 4001 server says bye");
    ASSERT_TRUE(waitUntil([&] { return proxy.recorder->has("client close"); }));
    const std::vector<QByteArray> expected = {
        "client text hello from python",
        "server text hello from python",
        "client binary 00ff6279746573",
        "server binary 00ff6279746573",
        "client text close-me",
        "server close 4001 server says bye",
        "client close 4001 server says bye",
    };
    const auto lines = proxy.recorder->lines();
    ASSERT_GE(lines.size(), 3u);
    // Skips the request, requestCompleted and response lines and compares only the relayed
    // traffic.
    EXPECT_EQ(std::vector<QByteArray>(lines.begin() + 3, lines.end()), expected);
}

TEST(WebSocketRelay, LargeMessagesCrossWholeAndInOrderBothWays) {
    // Large payloads go out in pieces (masked piece by piece toward the server); what is
    // sent right behind one must still come after it.
    PeerProcess server(test::debianPython(), pythonPeer({"server"}));
    const auto echoPort = server.waitForAnnouncedPort();
    ASSERT_TRUE(echoPort) << server.output().constData();
    Proxy proxy;
    const QString target = QStringLiteral("ws://127.0.0.1:%1/large").arg(*echoPort);
    PeerProcess client(test::debianPython(),
                       pythonPeer({"large", QString::number(proxy.port()), target}));
    const auto out = client.waitForOutput().trimmed().split('\n');
    EXPECT_EQ(out, (QList<QByteArray>{"large whole", "text after"}));
    ASSERT_TRUE(waitUntil([&] { return proxy.recorder->has("server text after"); }));
    // Each side's messages as recorded, with their sizes.
    std::map<QByteArray, QList<QByteArray>> messages;
    for (const QByteArray& line : proxy.recorder->lines()) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && (words[1] == "binary" || words[1] == "text"))
            messages[words[0]] << words[1] + ' ' +
                                      QByteArray::number(words[1] == "binary" ? words[2].size() / 2
                                                                              : words[2].size());
    }
    const QList<QByteArray> sent{"binary 3145728", "text 5"};
    EXPECT_EQ(messages["client"], sent);
    EXPECT_EQ(messages["server"], sent);

    // A client that closes right behind a large message: the message still reaches the
    // server whole, then the close.
    PeerProcess closing(test::debianPython(),
                        pythonPeer({"large-close", QString::number(proxy.port()), target}));
    EXPECT_EQ(closing.waitForOutput().trimmed(), "closed");
    // The server prints "got 3145728" for each whole large message it receives. A count of two
    // means both the first run's message and the large-close run's message arrived whole.
    EXPECT_TRUE(waitUntil([&] { return server.output().count("got 3145728") == 2; }))
        << server.output().constData();
}

// With nothing listening on the target port, the client gets a 502 whose body explains the
// failure. The flow ends with a "failed Could not connect…" line.
TEST(WebSocketRelay, AnswersBadGatewayWhenTheServerCannotBeReached) {
    Proxy proxy;
    const QString target = QStringLiteral("ws://127.0.0.1:%1/").arg(test::freeLocalPort());
    const auto out = runNodeClient(proxy.port(), target, QStringLiteral("absolute"));
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out[0], "refused 502 Bad gateway Unable to connect to the WebSocket server.");
    ASSERT_TRUE(waitUntil([&] { return proxy.recorder->has("failed"); }));
    const auto lines = proxy.recorder->lines();
    EXPECT_TRUE(lines.back().startsWith("failed Could not connect")) << lines.back().constData();
}

TEST(WebSocketRelay, AServerThatNeverAnswersTheHandshakeIsGivenUpOn) {
    EngineDeadlines deadlines;
    // Shortens the handshake deadline to 300 ms for this test only, through a scoped override.
    deadlines.webSocketHandshakeMs = 300;
    const test::ScopedDeadlines shortened(deadlines);
    // Connections complete in the backlog, but nobody ever answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    Proxy proxy;
    const QByteArray host = "127.0.0.1:" + QByteArray::number(silent.serverPort());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, proxy.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(rawHandshake("ws://" + host + "/", host));
    // Reads until the proxy closes the connection, which it does after its 502 answer.
    const QByteArray answer = readUntil(socket, [](const QByteArray&) { return false; });
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 502 Bad gateway\r\n")) << answer.constData();
    EXPECT_TRUE(answer.endsWith("Unable to connect to the WebSocket server."));
    ASSERT_TRUE(waitUntil([&] { return proxy.recorder->has("failed"); }));
    EXPECT_TRUE(proxy.recorder->lines().back().contains("did not answer the handshake in time"))
        << proxy.recorder->lines().back().constData();
}

TEST(WebSocketRelay, AMessageOverTheCapClosesItsSenderWith1009AndTheOtherSideWith1001) {
    quint16 echoPort = 0;
    const auto echo = nodeEchoServer(&echoPort);
    ASSERT_NE(echoPort, 0);
    Proxy proxy;
    const QByteArray host = "127.0.0.1:" + QByteArray::number(echoPort);
    const std::array<std::uint8_t, 4> key{1, 2, 3, 4};
    // Opens a raw client through the proxy and reads up to the end of the response head, which
    // must be a 101.
    const auto open = [&](QTcpSocket& socket) {
        socket.connectToHost(QHostAddress::LocalHost, proxy.port());
        EXPECT_TRUE(socket.waitForConnected(5000));
        socket.write(rawHandshake("ws://" + host + "/", host));
        const QByteArray answer =
            readUntil(socket, [](const QByteArray& bytes) { return bytes.contains("\r\n\r\n"); });
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 101 ")) << answer.constData();
    };
    // The close frame that came back, as its status code; 0 when none came.
    const auto closeCode = [](const QByteArray& bytes) {
        const qsizetype at = bytes.indexOf(char(0x88));
        if (at < 0 || bytes.size() < at + 4)
            return 0;
        return (quint8(bytes[at + 2]) << 8) | quint8(bytes[at + 3]);
    };
    // One byte over the reader's default cap.
    const qint64 overCap = WebSocketMessageReader::defaultMaxMessage + 1;
    {
        // From the client: a binary frame announcing one byte over the cap, and a start of it.
        QTcpSocket socket;
        open(socket);
        // 0x82 is a final binary frame, and 0xff sets the mask bit with length marker 127. Eight
        // big-endian length bytes follow (shift 56 down to 0), then the mask key. Only 256 KiB of
        // the payload is sent, because the announced length alone must trigger the cap.
        QByteArray frame("\x82\xff", 2);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((overCap >> shift) & 0xff));
        frame.append(reinterpret_cast<const char*>(key.data()), 4);
        socket.write(frame + QByteArray(256 * 1024, 'x'));
        const QByteArray closing = readUntil(socket, [](const QByteArray&) { return false; });
        // The sender of the oversized message gets 1009, and the echo server, which did nothing
        // wrong, is closed with 1001.
        EXPECT_EQ(closeCode(closing), WebSocketCloseCode::messageTooBig);
        ASSERT_TRUE(waitUntil([&] { return echo->output().contains("CLOSE"); }));
        EXPECT_TRUE(echo->output().contains("CLOSE 1001")) << echo->output().constData();
    }
    {
        // From the server.
        QTcpSocket socket;
        open(socket);
        // The echo server answers "big <n>" with a message of n bytes, here overCap. This time the
        // server is the one closed with 1009 and the client the one closed with 1001.
        socket.write(
            WebSocketFrame{true, WebSocketFrame::Opcode::Text, "big " + QByteArray::number(overCap)}
                .encode(key));
        const QByteArray closing = readUntil(socket, [](const QByteArray&) { return false; });
        EXPECT_EQ(closeCode(closing), WebSocketCloseCode::goingAway);
        ASSERT_TRUE(waitUntil([&] { return echo->output().count("CLOSE") == 2; }));
        EXPECT_TRUE(echo->output().contains("CLOSE 1009")) << echo->output().toStdString();
    }
}

TEST(WebSocketRelay, AClientThatDropsMidRelayAbortsTheFlow) {
    quint16 echoPort = 0;
    const auto echo = nodeEchoServer(&echoPort);
    Proxy proxy;
    // The "drop" argument makes the client cut its connection after its early messages. The flow
    // must end as aborted rather than closed.
    const auto out = runNodeClient(proxy.port(), QStringLiteral("ws://127.0.0.1:%1/").arg(echoPort),
                                   QStringLiteral("absolute"), QStringLiteral("drop"));
    EXPECT_EQ(out.value(2), "dropped") << out.join('\n').constData();
    ASSERT_TRUE(waitUntil([&] { return proxy.recorder->has("failed"); }));
    EXPECT_EQ(proxy.recorder->lines().back(), "failed AbortedError()");
}

TEST(WebSocketRelay, RefusesWhatIsNotAWebSocketAndFailsOnUnmaskedFrames) {
    quint16 echoPort = 0;
    const auto echo = nodeEchoServer(&echoPort);
    Proxy proxy;
    const QByteArray target = "ws://127.0.0.1:" + QByteArray::number(echoPort) + "/";
    const QByteArray host = "127.0.0.1:" + QByteArray::number(echoPort);
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, proxy.port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        // Without Sec-WebSocket-Key the proxy answers 400 with Connection: close, and the flow
        // fails as NotWebSocketRequest.
        socket.write(rawHandshake(target, host, false));
        const QByteArray answer = readUntil(socket, [](const QByteArray&) { return false; });
        EXPECT_EQ(answer, "HTTP/1.1 400 Bad request\r\nProxy-Connection: close\r\n"
                          "Content-Length: 0\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(waitUntil([&] { return proxy.recorder->has("failed"); }));
        EXPECT_EQ(proxy.recorder->lines().back(), "failed NotWebSocketRequest()");
    }
    {
        // A second Proxy gives a fresh recorder, so line indexes start again from its own request.
        Proxy second;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, second.port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        // A frame sent right behind the handshake waits until the upstream is open.
        const std::array<std::uint8_t, 4> key{1, 2, 3, 4};
        // The masked "early" frame travels in the same write as the handshake. It must be held
        // until the upstream is open and then relayed.
        socket.write(rawHandshake(target, host) +
                     WebSocketFrame{true, WebSocketFrame::Opcode::Text, "early"}.encode(key));
        // Stops once the server's echo of "early" arrives. Frames toward the client are unmasked,
        // so the match uses encode(std::nullopt).
        QByteArray answer = readUntil(socket, [](const QByteArray& bytes) {
            return bytes.contains(
                WebSocketFrame{true, WebSocketFrame::Opcode::Text, "early"}.encode(std::nullopt));
        });
        ASSERT_TRUE(answer.startsWith("HTTP/1.1 101 Switching Protocols\r\n"))
            << answer.constData();
        EXPECT_TRUE(answer.contains("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
        // An unmasked frame from the client fails the connection with 1002.
        socket.write(
            WebSocketFrame{true, WebSocketFrame::Opcode::Text, "bare"}.encode(std::nullopt));
        const QByteArray closing = readUntil(socket, [](const QByteArray&) { return false; });
        ASSERT_GE(closing.size(), 4);
        // A close frame whose status bytes 0x03ea are 1002.
        EXPECT_EQ(closing[0], char(0x88));
        EXPECT_EQ(closing.mid(2, 2), QByteArray("\x03\xea"));
        ASSERT_TRUE(waitUntil([&] { return second.recorder->has("failed"); }));
        const auto lines = second.recorder->lines();
        // Indexes 3 and 4 follow the request, requestCompleted and response lines, so the early
        // frame was relayed both ways before the failure.
        EXPECT_EQ(lines[3], "client text early");
        EXPECT_EQ(lines[4], "server text early");
        EXPECT_TRUE(lines.back().startsWith("failed The client sent an unmasked frame"));
    }
}

TEST(WebSocketRelay, UpstreamTLSFollowsTheVerificationSettingAndProxyIsUsed) {
    // Creates a self-signed certificate for localhost, valid for two days, for the Python server
    // to use for wss.
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                   "-days", "2", "-subj", "/CN=localhost"});
    ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
    PeerProcess server(test::debianPython(), pythonPeer({"server", cert, key}));
    const auto port = server.waitForAnnouncedPort();
    ASSERT_TRUE(port) << server.output().constData();
    const QString target = QStringLiteral("wss://localhost:%1/secure").arg(*port);
    {
        // With verification off the self-signed server is accepted and the echo comes back.
        Proxy proxy; // checking off
        const auto out = runNodeClient(proxy.port(), target, QStringLiteral("absolute"));
        EXPECT_EQ(out.value(1), "text hello") << out.join('\n').constData();
    }
    {
        // With verification on, the upstream TLS handshake fails. The client gets a 502, and the
        // recorded failure says the certificate is not trusted.
        Proxy proxy(true);
        const auto out = runNodeClient(proxy.port(), target, QStringLiteral("absolute"));
        EXPECT_EQ(out.value(0),
                  "refused 502 Bad gateway Unable to connect to the WebSocket server.");
        ASSERT_TRUE(waitUntil([&] { return proxy.recorder->has("failed"); }));
        EXPECT_TRUE(proxy.recorder->lines().back().contains("not trusted"));
    }

    // Through an upstream HTTP proxy the WebSocket goes by a CONNECT tunnel.
    const quint16 tinyproxyPort = test::freeLocalPort();
    QFile config(dir.filePath(QStringLiteral("tinyproxy.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("Port " + QByteArray::number(tinyproxyPort) +
                 "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nLogLevel Info\n");
    config.close();
    PeerProcess tinyproxy(QStringLiteral("tinyproxy"), {"-d", "-c", config.fileName()});
    ASSERT_TRUE(tinyproxy.waitForListening(tinyproxyPort));
    Proxy proxy(false, ProxyConfiguration::http(QStringLiteral("127.0.0.1"), tinyproxyPort));
    const auto out = runNodeClient(proxy.port(), target, QStringLiteral("absolute"));
    EXPECT_EQ(out.value(1), "text hello") << out.join('\n').constData();
    EXPECT_TRUE(tinyproxy.output().contains("CONNECT")) << tinyproxy.output().constData();
}

// Builds the URL recorded for an origin-form path from the layer's position. The default port is
// left out (443 with TLS, 80 without), so 8443 is kept, and 443 without TLS is kept because ws
// defaults to 80. At the top level an absolute URL is recorded as given.
TEST(WebSocketRelay, OriginFormRequestsTakeTheTunnelsSchemeHostAndPort) {
    const struct {
        HTTPLayerPosition position;
        QByteArray url;
        QByteArray recorded;
    } cases[] = {
        {HTTPLayerPosition::inside(QStringLiteral("localhost"), 443, true), "/chat",
         "wss://localhost/chat"},
        {HTTPLayerPosition::inside(QStringLiteral("localhost"), 80, false), "/chat",
         "ws://localhost/chat"},
        {HTTPLayerPosition::inside(QStringLiteral("localhost"), 8443, true), "/chat",
         "wss://localhost:8443/chat"},
        {HTTPLayerPosition::inside(QStringLiteral("127.0.0.1"), 443, false), "/c?x=1",
         "ws://127.0.0.1:443/c?x=1"},
        {HTTPLayerPosition::top(), "ws://127.0.0.1:1/abs", "ws://127.0.0.1:1/abs"},
    };
    SerialQueue queue(QStringLiteral("ProxyServer delegate queue"));
    for (const auto& c : cases) {
        auto recorder = std::make_shared<RelayRecorder>();
        auto client = std::make_shared<test::RecordingIODelegate>();
        std::shared_ptr<WebSocketLayer> layer;
        // The layer is made on the queue, as in the proxy. The request line must already be
        // recorded when make returns, because the lines are checked right after the sync.
        queue.sync([&] {
            LayerContext context;
            context.queue = &queue;
            context.delegate = recorder;
            HTTPRequestHead head;
            head.method = "GET";
            head.url = c.url;
            head.headers = HttpHeaderCollection::headersFromPairs(
                {{"Host", "h"},
                 {"Upgrade", "websocket"},
                 {"Connection", "Upgrade"},
                 {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                 {"Sec-WebSocket-Version", "13"}});
            layer = WebSocketLayer::make(context, client, head, c.position);
        });
        EXPECT_EQ(recorder->lines().front(), "request GET " + c.recorded);
        // The layer is released on the queue before the next case, so its teardown runs on the
        // engine thread.
        queue.sync([&] { layer.reset(); });
    }
}
