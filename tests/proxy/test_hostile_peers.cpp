// The engine against clients and origins that are slow, silent or odd, each a real peer or
// a raw socket on loopback.
#include "Core/SerialQueue.h"
#include "proxy/ProxyServer.h"
#include "tests/support/Deflate.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Peers.h"
#include "tests/support/RawOrigin.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace wendax;

namespace {

// closed tells whether the proxy ended the connection within the wait rather than leaving it open.
struct Answer {
    QByteArray bytes;
    bool closed = false;
};

// Sends `request` and collects what comes back until the proxy closes or `waitMs` passes.
Answer exchange(std::uint16_t port, const QByteArray& request, int waitMs = 5000) {
    // A blocking QTcpSocket on this thread: the waitFor calls drive it without an event loop.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) {
        ADD_FAILURE() << "cannot connect: " << socket.errorString().toStdString();
        return {};
    }
    // An empty request sends nothing, which is how a silent client is played.
    if (!request.isEmpty()) {
        socket.write(request);
        socket.waitForBytesWritten(5000);
    }
    Answer answer;
    // Collects in 20 ms steps until the socket is unconnected or waitMs passes.
    test::waitUntil(
        [&] {
            socket.waitForReadyRead(20);
            answer.bytes += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        waitMs);
    // Picks up bytes that arrived together with the close.
    answer.bytes += socket.readAll();
    answer.closed = socket.state() == QAbstractSocket::UnconnectedState;
    return answer;
}

// Everything after the first blank line, or empty when there is none; for okReply the blank line
// starts at 34, so the body is mid(38), "fine".
QByteArray bodyOf(const QByteArray& response) {
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

class HostilePeersTest : public ::testing::Test {
protected:
    // Kept apart from SetUp so a test can set callbacks and shortened deadlines before the proxy
    // exists.
    void start() {
        auto created = ProxyServer::create(callbacks, queue, delegate);
        ASSERT_TRUE(created) << created.error().message.toStdString();
        server = std::move(created).value();
    }
    void TearDown() override { server.reset(); }

    std::uint16_t port() const { return server->serverPort(); }
    // The proxy address in the host:port form that curl's -x takes.
    QString proxy() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    static QByteArray originURL(const test::RawOrigin& origin, const QByteArray& path = "/") {
        return "http://127.0.0.1:" + QByteArray::number(origin.port()) + path;
    }

    SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
    std::shared_ptr<test::FixedCallbacks> callbacks = std::make_shared<test::FixedCallbacks>();
    std::shared_ptr<test::RecordingDelegate> delegate = std::make_shared<test::RecordingDelegate>();
    std::unique_ptr<ProxyServer> server;
};

// Content-Length 4 matches the "fine" body.
const QByteArray okReply = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfine";

} // namespace

TEST_F(HostilePeersTest, MalformedRequestsAreRefusedWithAReasonAndNeverForwarded) {
    test::RawOrigin origin([](const auto&) { return test::RawOrigin::Reply::of(okReply); });
    start();
    // Lacks the blank line, so each case ends the head with its own header lines.
    const QByteArray line = "POST " + originURL(origin) + " HTTP/1.1\r\nHost: a\r\n";
    struct Case {
        const char* name;
        QByteArray request;
    };
    // Each case is a head the proxy has to refuse: a malformed Transfer-Encoding name with a
    // second request behind a zero chunk, Content-Length together with chunked, two different
    // lengths, or a NUL in a name or value; the explicit sizes keep the embedded NUL, where a
    // plain literal would end.
    const QList<Case> cases{
        // A name that is not a token must neither frame the body nor go upstream.
        {"space before colon", line + "Transfer-Encoding : chunked\r\n\r\n"
                                      "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"length and chunked", line + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      "0\r\n\r\n"},
        {"two lengths", line + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello"},
        {"NUL in a value", line + QByteArray("X-A: a\0b\r\n\r\n", 12)},
        {"NUL in a name", line + QByteArray("X\0A: a\r\n\r\n", 10)},
    };
    for (const Case& c : cases) {
        const Answer answer = exchange(port(), c.request);
        EXPECT_TRUE(answer.closed) << c.name;
        EXPECT_TRUE(answer.bytes.startsWith("HTTP/1.1 400 Bad Request\r\n"))
            << c.name << ": " << answer.bytes.toStdString();
        // One line that says why.
        const QByteArray body = bodyOf(answer.bytes);
        // The reason is one line: it ends in the only newline and has more than five bytes.
        EXPECT_TRUE(body.endsWith('\n') && body.count('\n') == 1 && body.size() > 5)
            << c.name << ": " << body.toStdString();
    }
    // Nothing reached the origin, and no report was made for any refused request.
    EXPECT_TRUE(origin.requests().empty());
    EXPECT_TRUE(delegate->reports().isEmpty()) << delegate->reports().join('\n').toStdString();
}

// An h2c upgrade offer is not passed on: the origin gets a plain request and its 200 reaches the
// client.
TEST_F(HostilePeersTest, UpgradeOffersOtherThanWebSocketAreForwardedWithoutTheOffer) {
    test::RawOrigin origin([](const auto&) { return test::RawOrigin::Reply::of(okReply); });
    start();
    // What curl --http2 sends for an http:// URL.
    const Answer answer =
        exchange(port(), "GET " + originURL(origin) +
                             " HTTP/1.1\r\nHost: a\r\nConnection: Upgrade, HTTP2-Settings\r\n"
                             "Upgrade: h2c\r\nHTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA\r\n\r\n");
    EXPECT_TRUE(answer.bytes.startsWith("HTTP/1.1 200 OK\r\n")) << answer.bytes.toStdString();
    EXPECT_EQ(bodyOf(answer.bytes), "fine");
    ASSERT_EQ(origin.requests().size(), 1u);
    // Lower-cased so header names match in any case; "upgrade" covers both the Upgrade header and
    // the token in Connection.
    const QByteArray sent = origin.requests()[0].headerBlock().toLower();
    EXPECT_FALSE(sent.contains("upgrade")) << sent.toStdString();
    EXPECT_FALSE(sent.contains("http2-settings")) << sent.toStdString();

    // And with curl itself.
    const auto curl = test::runCurl({QStringLiteral("--http2"), QStringLiteral("-x"), proxy(),
                                     QString::fromUtf8(originURL(origin, "/curl"))});
    EXPECT_EQ(curl.exitCode, 0) << curl.err.toStdString();
    EXPECT_EQ(curl.out, "fine");
}

TEST_F(HostilePeersTest, ContentEncodingIsRemovedOnlyFromBodiesThatWereDecoded) {
    const QByteArray text = QByteArray("compressible text ").repeated(40);
    const QByteArray gzip = test::deflated(text, 31);
    const QByteArray gzipTwice = test::deflated(gzip, 31);
    // Bytes sent as br only to be passed through; the expectations below require them to reach the
    // client as they are.
    const QByteArray brotli("\x0b\x03\x80"
                            "fake brotli\x03",
                            15);
    struct Case {
        QByteArray path;
        QByteArray codingHeaders;
        QByteArray wire;
        QByteArray clientBody;
        QByteArray clientCoding; // the Content-Encoding lines the client gets
    };
    // Only a single gzip coding is expected to be decoded and its header dropped; br, gzip twice
    // in one line and gzip in two lines all pass through with body and header unchanged.
    const QList<Case> cases{
        {"/gzip", "Content-Encoding: gzip\r\n", gzip, text, ""},
        {"/br", "Content-Encoding: br\r\n", brotli, brotli, "Content-Encoding: br\r\n"},
        {"/twice", "Content-Encoding: gzip, gzip\r\n", gzipTwice, gzipTwice,
         "Content-Encoding: gzip, gzip\r\n"},
        {"/repeated", "Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n", gzipTwice, gzipTwice,
         "Content-Encoding: gzip\r\nContent-Encoding: gzip\r\n"},
    };
    // Picks the case by path; the trailing space keeps one path from matching a longer one that
    // starts with it, and any other path gets 404.
    test::RawOrigin origin([&](const test::RawOrigin::Request& request) {
        for (const Case& c : cases)
            if (request.requestLine().startsWith("GET " + c.path + " "))
                return test::RawOrigin::Reply::of(
                    "HTTP/1.1 200 OK\r\n" + c.codingHeaders +
                    "Content-Length: " + QByteArray::number(c.wire.size()) + "\r\n\r\n" + c.wire);
        return test::RawOrigin::Reply::of("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    // The test thread switches it between passes while the proxy's callback reads it.
    std::atomic<bool> streamed = false;
    callbacks->streamWhen = [&streamed](const HTTPResponseHead&, const QByteArray&) {
        return streamed.load();
    };
    start();
    // The buffered and the streamed path must give the client the same header lines and body.
    for (const bool streaming : {false, true}) {
        streamed = streaming;
        for (const Case& c : cases) {
            // HTTP/1.0 so the connection can end after the one answer and the exchange can return
            // on the close.
            const Answer answer = exchange(port(), "GET " + originURL(origin, c.path) +
                                                       " HTTP/1.0\r\nHost: a\r\n\r\n");
            const qsizetype end = answer.bytes.indexOf("\r\n\r\n");
            ASSERT_GT(end, 0) << c.path.constData();
            QByteArray coding;
            // left(end + 2) keeps the last line's CRLF and split leaves the CR on each line, so
            // "Content-Encoding: gzip\r" plus '\n' rebuilds "Content-Encoding: gzip\r\n" as
            // clientCoding spells it.
            for (const QByteArray& headerLine : answer.bytes.left(end + 2).split('\n'))
                if (headerLine.toLower().startsWith("content-encoding:"))
                    coding += headerLine + '\n';
            EXPECT_EQ(coding, c.clientCoding) << c.path.constData() << " streamed " << streamed;
            EXPECT_EQ(answer.bytes.mid(end + 4), c.clientBody)
                << c.path.constData() << " streamed " << streamed;
        }
    }
}

TEST_F(HostilePeersTest, StreamCutOffByTheOriginIsVisibleToTheClient) {
    // The origin promises 200,000 bytes and leaves after 50,000.
    test::RawOrigin origin([](const auto&) {
        return test::RawOrigin::Reply{
            {{0, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 200000\r\n\r\n" +
                     QByteArray(50000, 'v')}},
            true};
    });
    // Streaming is forced, so the head promising 200000 bytes can go out before the body is
    // complete; curl must then fail and get fewer than 200000 bytes over both HTTP/1.0 and 1.1.
    callbacks->streamWhen = [](const HTTPResponseHead&, const QByteArray&) { return true; };
    start();
    for (const QString& version : {QStringLiteral("--http1.0"), QStringLiteral("--http1.1")}) {
        const auto curl = test::runCurl({version, QStringLiteral("-x"), proxy(),
                                         QString::fromUtf8(originURL(origin, "/movie"))});
        EXPECT_NE(curl.exitCode, 0) << version.toStdString() << " took a cut-off stream as whole";
        EXPECT_LT(curl.out.size(), 200000);
    }
}

TEST_F(HostilePeersTest, SilentAndSlowClientsAreLetGo) {
    EngineDeadlines deadlines;
    deadlines.idleMs = 300;
    deadlines.requestHeadMs = 300;
    deadlines.requestBodyMs = 800;
    // The shortened deadlines are set before start() and last until the end of this test.
    const test::ScopedDeadlines shortened(deadlines);
    test::RawOrigin origin([](const auto&) { return test::RawOrigin::Reply::of(okReply); });
    start();
    struct Case {
        const char* name;
        QByteArray sent;
        QByteArray answer;
    };
    // Clients that send nothing or part of a method are closed without a word; one that stops
    // inside the head or the body gets 408, with 300 ms for idle and head and 800 ms for the body.
    const QList<Case> cases{
        {"silent", "", ""},
        {"half a method", "GE", ""},
        {"half a head", "GET " + originURL(origin) + " HTTP/1.1\r\nHost: a\r\nX-Slow: 1",
         "HTTP/1.1 408 Request Timeout\r\n"},
        {"half a body",
         "POST " + originURL(origin) + " HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nhalf",
         "HTTP/1.1 408 Request Timeout\r\n"},
    };
    for (const Case& c : cases) {
        const Answer answer = exchange(port(), c.sent);
        EXPECT_TRUE(answer.closed) << c.name;
        // startsWith an empty answer always holds, hence the extra check below that nothing came
        // at all.
        EXPECT_TRUE(answer.bytes.startsWith(c.answer))
            << c.name << ": " << answer.bytes.toStdString();
        if (c.answer.isEmpty()) {
            EXPECT_TRUE(answer.bytes.isEmpty()) << c.name;
        }
    }
    EXPECT_TRUE(origin.requests().empty());
    // Only the half body yields this milestone, and only once.
    EXPECT_EQ(delegate->milestones().filter("The request body stopped arriving.").size(), 1);
    // A client that is on time is served as before.
    EXPECT_EQ(
        bodyOf(exchange(port(), "GET " + originURL(origin) + " HTTP/1.1\r\nHost: a\r\n\r\n").bytes),
        "fine");
    // So is a body that keeps coming, each piece within the bound though all take longer.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("POST " + originURL(origin) + " HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n");
    // Five pieces 250 ms apart: each gap is under the 800 ms body bound while the whole body takes
    // 1250 ms, past it.
    for (const char* piece : {"a", "b", "c", "d", "e"}) {
        QThread::msleep(250);
        client.write(piece);
        client.waitForBytesWritten(1000);
    }
    QByteArray answer;
    test::waitUntil([&] {
        client.waitForReadyRead(20);
        answer += client.readAll();
        return client.state() == QAbstractSocket::UnconnectedState;
    });
    EXPECT_EQ(bodyOf(answer), "fine") << answer.toStdString();
}

TEST_F(HostilePeersTest, AnOriginThatStallsTimesOutWhileOneThatTricklesIsWaitedFor) {
    EngineDeadlines deadlines;
    deadlines.upstreamInactivityMs = 800;
    deadlines.upstreamHeadMs = 1000;
    const test::ScopedDeadlines shortened(deadlines);
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    test::RawOrigin origin([&](const test::RawOrigin::Request& request) {
        if (request.requestLine().contains("/stall"))
            return test::RawOrigin::Reply{{{0, head + "he"}}, false};
        if (request.requestLine().contains("/lines")) {
            // Header lines that each come in time, but never an end to the head.
            test::RawOrigin::Reply reply{{{0, "HTTP/1.1 200 OK\r\n"}}, false};
            for (int i = 0; i < 12; ++i)
                reply.steps.push_back({250, "X-Line: " + QByteArray::number(i) + "\r\n"});
            return reply;
        }
        // Five gaps shorter than the deadline add up to more than it.
        test::RawOrigin::Reply reply{{{0, head + "he"}}, false};
        for (const char* piece : {"ll", "ow", "or", "ld"})
            reply.steps.push_back({250, piece});
        return reply;
    });
    start();
    const Answer trickled =
        exchange(port(), "GET " + originURL(origin, "/trickle") + " HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(trickled.bytes.startsWith("HTTP/1.1 200 OK\r\n")) << trickled.bytes.toStdString();
    EXPECT_EQ(bodyOf(trickled.bytes), "helloworld");
    const Answer stalled =
        exchange(port(), "GET " + originURL(origin, "/stall") + " HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(stalled.bytes.startsWith("HTTP/1.1 502 ")) << stalled.bytes.toStdString();
    // The 502 text names the cause, a timeout here and a late head for /lines.
    EXPECT_TRUE(stalled.bytes.contains("timed out")) << stalled.bytes.toStdString();
    const Answer lines =
        exchange(port(), "GET " + originURL(origin, "/lines") + " HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(lines.bytes.startsWith("HTTP/1.1 502 ")) << lines.bytes.toStdString();
    EXPECT_TRUE(lines.bytes.contains("response head in time")) << lines.bytes.toStdString();
}

TEST_F(HostilePeersTest, ClosedConnectionsLeaveNoTimersBehind) {
    // Timers that outlive their connection pile up under many short exchanges, and every
    // timer started later pays for each of them.
    test::RawOrigin origin([](const auto&) { return test::RawOrigin::Reply::of(okReply); });
    start();
    // Counts the children of the event dispatcher of the queue's thread, since instance() is read
    // inside queue.sync on that thread.
    const auto engineTimerObjects = [&] {
        qsizetype count = 0;
        queue.sync([&] { count = QAbstractEventDispatcher::instance()->children().size(); });
        return count;
    };
    (void)exchange(port(), "GET " + originURL(origin) + " HTTP/1.1\r\nHost: a\r\n\r\n");
    const qsizetype before = engineTimerObjects();
    for (int i = 0; i < 20; ++i) {
        const Answer answer =
            exchange(port(), "GET " + originURL(origin) +
                                 " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(bodyOf(answer.bytes), "fine");
    }
    // Raw tunnels whose client goes first.
    const int accepted = origin.connectionsAccepted();
    // CONNECT followed by bytes that are not HTTP makes each a raw tunnel; the loop waits for the
    // proxy's answer and for the origin to have taken the i-th connection, so the client closes
    // with both sides up.
    for (int i = 0; i < 10; ++i) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write("CONNECT 127.0.0.1:" + QByteArray::number(origin.port()) +
                     " HTTP/1.1\r\n\r\n\x01\x02 not http");
        QByteArray received;
        ASSERT_TRUE(test::waitUntil([&] {
            client.waitForReadyRead(10);
            received += client.readAll();
            return received.contains("\r\n\r\n");
        }));
        ASSERT_TRUE(test::waitUntil([&] { return origin.connectionsAccepted() > accepted + i; }));
        client.close();
    }
    QThread::msleep(300); // the engine hears of the last close
    // Thirty closed connections may leave at most two more dispatcher children than the baseline.
    EXPECT_LE(engineTimerObjects() - before, 2);
}

TEST_F(HostilePeersTest, RequestsQueuedForAConnectionWaitForOne) {
    // Every answer takes 600 ms; 21 requests at once find 20 connections to the origin.
    test::RawOrigin origin([](const auto&) {
        return test::RawOrigin::Reply{{{600, okReply}}, false};
    });
    start();
    // Connects and sends all 21 before reading any, each to its own path, then polls every socket
    // until all are unconnected or 15 s pass.
    const auto sendAll = [&] {
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 21; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port());
            EXPECT_TRUE(socket->waitForConnected(5000));
            socket->write("GET " + originURL(origin, "/" + QByteArray::number(i)) +
                          " HTTP/1.1\r\nHost: a\r\n\r\n");
            clients.push_back(std::move(socket));
        }
        QList<QByteArray> answers(21);
        test::waitUntil(
            [&] {
                bool all = true;
                for (int i = 0; i < 21; ++i) {
                    // A 1 ms wait per socket keeps one pass over all 21 at about 21 ms.
                    clients[i]->waitForReadyRead(1);
                    answers[i] += clients[i]->readAll();
                    all = all && clients[i]->state() == QAbstractSocket::UnconnectedState;
                }
                return all;
            },
            15000);
        return answers;
    };
    {
        EngineDeadlines deadlines;
        deadlines.upstreamInactivityMs = 1000; // the last one waits 600 ms, then 600 ms more
        const test::ScopedDeadlines shortened(deadlines);
        for (const QByteArray& answer : sendAll())
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.toStdString();
    }
    {
        // A wait for a free connection has its own bound and says so.
        EngineDeadlines deadlines;
        // With a 200 ms bound on waiting for a connection, the 21st request cannot wait out the
        // first 600 ms answers, so exactly one is refused with a 502 that names the cause.
        deadlines.upstreamQueueMs = 200;
        const test::ScopedDeadlines shortened(deadlines);
        int ok = 0;
        QList<QByteArray> refused;
        for (const QByteArray& answer : sendAll()) {
            if (answer.startsWith("HTTP/1.1 200 OK\r\n"))
                ++ok;
            else
                refused.append(answer);
        }
        EXPECT_EQ(ok, 20);
        ASSERT_EQ(refused.size(), 1);
        EXPECT_TRUE(refused[0].startsWith("HTTP/1.1 502 ")) << refused[0].toStdString();
        EXPECT_TRUE(refused[0].contains("no free connection")) << refused[0].toStdString();
    }
}

TEST_F(HostilePeersTest, ServersThatSpeakFirstAreReachedThroughATunnel) {
    EngineDeadlines deadlines;
    // After 200 ms without client bytes the proxy must stop waiting for them, or a service that
    // speaks first would never be reached.
    deadlines.clientFirstBytesMs = 200;
    const test::ScopedDeadlines shortened(deadlines);
    // An SMTP-like service: a banner first, then it echoes.
    QTcpServer service;
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    // Each accepted connection gets the banner at once and then has everything it reads echoed
    // back.
    QObject::connect(&service, &QTcpServer::newConnection, &service, [&service] {
        while (QTcpSocket* socket = service.nextPendingConnection()) {
            socket->write("220 ready\r\n");
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [socket] { socket->write(socket->readAll()); });
        }
    });
    // Runs with decrypt off and on; each pass builds a new proxy so the setting applies, and drops
    // it at the end.
    for (const bool decrypt : {false, true}) {
        callbacks->decrypt = decrypt;
        start();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write("CONNECT 127.0.0.1:" + QByteArray::number(service.serverPort()) +
                     " HTTP/1.1\r\n\r\n");
        QByteArray received;
        const auto receivedEnds = [&](const QByteArray& end) {
            return test::waitUntil([&] {
                client.waitForReadyRead(10);
                received += client.readAll();
                return received.endsWith(end);
            });
        };
        // The client says nothing until it has seen the banner.
        EXPECT_TRUE(receivedEnds("220 ready\r\n"))
            << "decrypt " << decrypt << ": " << received.toStdString();
        client.write("QUIT\r\n");
        EXPECT_TRUE(receivedEnds("QUIT\r\n")) << received.toStdString();
        server.reset();
    }
}

namespace {

// An origin that answers right after a request's head and closes without reading the body,
// as servers do that refuse an upload by its headers. The unread body makes the close a reset.
class HastyOrigin {
public:
    // Listens on a free loopback port with room for 16 pending connections; the thread starts only
    // after m_port is known.
    explicit HastyOrigin(QByteArray answer) : m_answer(std::move(answer)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 16);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // serve sees m_stop within 50 ms; the listener is closed after the join.
    ~HastyOrigin() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    std::uint16_t port() const { return m_port; }

private:
    void serve() {
        while (!m_stop) {
            pollfd polled{m_listener, POLLIN, 0};
            if (::poll(&polled, 1, 50) <= 0)
                continue;
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            QByteArray head;
            char buffer[4096];
            // Reads in 4096-byte chunks until the blank line or until the peer stops; a chunk may
            // take some body bytes along, and the rest is left unread.
            while (!head.contains("\r\n\r\n")) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                head.append(buffer, n);
            }
            (void)::send(fd, m_answer.constData(), size_t(m_answer.size()), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    QByteArray m_answer;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

TEST_F(HostilePeersTest, AnAnswerBeforeTheBodyIsSentIsTheAnswer) {
    HastyOrigin origin("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\n"
                       "Connection: close\r\n\r\ntoo large");
    start();
    QTemporaryDir dir;
    // A small and a large body, both written as zeros by resize.
    for (const qsizetype size : {qsizetype(64) * 1024, qsizetype(20) * 1024 * 1024}) {
        const QString path = dir.filePath(QStringLiteral("body"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(size);
        file.close();
        // Expects flows numbered in order from 1: with no requestHeadReceived milestone yet this
        // is "1", on the second pass "2".
        const QString id =
            QString::number(delegate->milestones().filter("requestHeadReceived").size() + 1);
        // -w appends a space and the status code after the body, hence the expected "too large
        // 413".
        const auto curl = test::runCurl(
            {QStringLiteral("-x"), proxy(), QStringLiteral("-w"), QStringLiteral(" %{http_code}"),
             QStringLiteral("--data-binary"), QLatin1Char('@') + path,
             QStringLiteral("http://127.0.0.1:%1/upload").arg(origin.port())});
        EXPECT_EQ(curl.out.toStdString(), "too large 413") << size << " " << curl.err.toStdString();
        // Waits until this flow ended either way, then requires the 413 head, completion with the
        // 9 body bytes and no failure.
        const auto ended = [&] {
            const QStringList reports = delegate->milestones();
            return !reports.filter("responseCompleted " + id + " ").isEmpty() ||
                   !reports.filter("flowFailed " + id + " ").isEmpty();
        };
        ASSERT_TRUE(test::waitUntil(ended)) << size;
        const QStringList reports = delegate->milestones();
        EXPECT_TRUE(reports.contains("responseHeadReceived " + id + " 413")) << size;
        EXPECT_TRUE(reports.contains("responseCompleted " + id + " 9")) << size;
        EXPECT_TRUE(reports.filter("flowFailed " + id + " ").isEmpty()) << size;
    }
}
