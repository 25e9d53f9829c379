/*
 * Drives the proxy end to end over plain HTTP, with a local origin started per test, curl sent
 * through the proxy with -i, and a tee that feeds both a recording delegate and a FlowStore. Each
 * test checks up to three views of one exchange: what curl printed (split into heads and body by
 * splitReply), the milestone lines the recording delegate collected, and the Flow the store holds
 * for that exchange's id. Tests that loop number their cases from 1 in order, so they rely on each
 * curl finishing before the next starts. Milestones and stored flows appear asynchronously, so the
 * helpers poll with waitUntil rather than read once.
 */
#include "Core/FlowStore.h"
#include "Core/SerialQueue.h"
#include "proxy/ProxyServer.h"
#include "tests/support/Deflate.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Peers.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>

#include <gtest/gtest.h>

using namespace wendax;

namespace {

// Splits curl's -i output into the final head and the body.
struct Reply {
    QByteArray head; // every head curl printed, interim ones included
    QByteArray body;
};
// Walks heads separated by an empty line while each is a 1xx status. For "HTTP/1.1 100
// Continue\r\n\r\nHTTP/1.1 200 OK\r\n...\r\n\r\npayload", the 100 head is appended, the 200 head
// ends the loop and the body is "payload". If any head lacks its empty line, the whole output
// comes back as the head with an empty body.
Reply splitReply(const QByteArray& out) {
    qsizetype at = 0;
    Reply reply;
    // Interim 1xx heads come first, each ended by an empty line.
    while (true) {
        const qsizetype end = out.indexOf("\r\n\r\n", at);
        if (end < 0)
            return {out, {}};
        // end + 4 keeps the empty line in each head, so the concatenated heads still read "100
        // Continue\r\n\r\nHTTP/1.1 200 OK", which the Expect test matches.
        const QByteArray head = out.mid(at, end + 4 - at);
        reply.head += head;
        at = end + 4;
        if (!head.startsWith("HTTP/1.1 1") && !head.startsWith("HTTP/1.0 1"))
            break;
    }
    reply.body = out.mid(at);
    return reply;
}

class PlainExchangeTest : public ::testing::Test {
protected:
    // The origin starts first so that url() has its port, and recording is on before any exchange
    // can reach the proxy.
    void SetUp() override {
        origin = std::make_unique<test::Peer>(test::startOrigin(&originPort));
        // A fatal assertion in SetUp keeps the test body from running against a missing origin.
        ASSERT_NE(originPort, 0) << "the test origin did not start";
        store->setRecording(true);
        auto created = ProxyServer::create(callbacks, queue, tee);
        ASSERT_TRUE(created) << created.error().message.toStdString();
        server = std::move(created).value();
    }
    void TearDown() override { server.reset(); }

    QString proxy() const { return QStringLiteral("127.0.0.1:%1").arg(server->serverPort()); }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(originPort).arg(path);
    }
    // -x routes every request through the proxy; a non-zero exit is recorded as a failure, but the
    // output is still split and returned.
    Reply curl(const QStringList& arguments) {
        const auto result = test::runCurl(
            QStringList{QStringLiteral("-i"), QStringLiteral("-x"), proxy()} + arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return splitReply(result.out);
    }
    // Waits for the reports of one exchange to end with a line starting with `last`.
    QStringList milestonesEndingWith(const QString& last) {
        // The predicate re-reads the milestones on each poll; the list returned is read again
        // afterwards, so it may hold lines added since.
        test::waitUntil([&] {
            const QStringList lines = delegate->milestones();
            return !lines.isEmpty() && lines.last().startsWith(last);
        });
        return delegate->milestones();
    }

    // The flow the store shows for `id`, once `done` holds for it.
    std::shared_ptr<Flow> storedFlow(qint64 id, const std::function<bool(const Flow&)>& done) {
        // Set only when `done` holds, so a flow still in progress keeps the wait going; if several
        // flows match, the last one seen wins.
        std::shared_ptr<Flow> found;
        test::waitUntil([&] {
            for (const auto& flow : store->flows())
                if (flow->id() == id && done(*flow))
                    found = flow;
            return found != nullptr;
        });
        return found;
    }
    // An exchange counts as finished once it failed or its response reached its end.
    static bool complete(const Flow& flow) {
        return flow.error() || flow.status() == Flow::Status::responseEnd;
    }

    std::uint16_t originPort = 0;
    std::unique_ptr<test::Peer> origin;
    SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
    std::shared_ptr<test::FixedCallbacks> callbacks = std::make_shared<test::FixedCallbacks>();
    std::shared_ptr<test::RecordingDelegate> delegate = std::make_shared<test::RecordingDelegate>();
    // The store and the delegate must be declared before the tee, since members are initialised in
    // declaration order and the tee is built from both.
    std::shared_ptr<FlowStore> store = std::make_shared<FlowStore>();
    std::shared_ptr<test::TeeDelegate> tee = std::make_shared<test::TeeDelegate>(store, delegate);
    // Declared last, so it is also destroyed before the queue and delegates it was given.
    std::unique_ptr<ProxyServer> server;
};

} // namespace

TEST_F(PlainExchangeTest, GetIsForwardedRecordedAndAnsweredWhole) {
    // The %41 stays encoded, which lets the echo show that the target was not normalised.
    const Reply reply = curl({url(QStringLiteral("/echo?x=%41"))});
    EXPECT_TRUE(reply.head.startsWith("HTTP/1.1 200 OK\r\n")) << reply.head.toStdString();
    // The proxy closes the client connection after each exchange and says so in both headers.
    EXPECT_TRUE(reply.head.contains("\r\nProxy-Connection: close\r\n"));
    EXPECT_TRUE(reply.head.contains("\r\nConnection: close\r\n"));
    // The target goes upstream exactly as the client wrote it.
    EXPECT_TRUE(reply.body.startsWith("GET /echo?x=%41\n")) << reply.body.toStdString();
    // The origin echoes the request it got, so this shows the hop header was dropped before going
    // upstream.
    EXPECT_FALSE(reply.body.contains("Proxy-Connection"));
    // The order is fixed; requestCompleted ends with the (empty) request body, and
    // responseCompleted ends with the body size.
    EXPECT_EQ(milestonesEndingWith(QStringLiteral("responseCompleted")),
              (QStringList{
                  QStringLiteral("requestHeadReceived GET ") + url(QStringLiteral("/echo?x=%41")),
                  QStringLiteral("requestCompleted 1 "),
                  QStringLiteral("responseHeadReceived 1 200"),
                  QStringLiteral("responseCompleted 1 %1").arg(reply.body.size()),
              }));
    const auto flow = storedFlow(1, complete);
    ASSERT_TRUE(flow);
    EXPECT_FALSE(flow->error());
    EXPECT_EQ(flow->request()->method(), QStringLiteral("GET"));
    EXPECT_EQ(flow->request()->urlString(), url(QStringLiteral("/echo?x=%41")));
    ASSERT_TRUE(flow->response() && flow->response()->body());
    EXPECT_EQ(flow->response()->statusCode(), 200u);
    EXPECT_EQ(flow->response()->body()->data(), reply.body);
}

TEST_F(PlainExchangeTest, GzipRequestBodyIsInflatedBeforeItGoesUpstream) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // windowBits 31 gives the gzip wrapper, as in zlib's convention of 15 plus 16.
    file.write(test::deflated("name=value&other=1", 31));
    file.flush();
    // Program arguments are text: a header line with other bytes goes to curl in a file.
    QTemporaryFile latin;
    ASSERT_TRUE(latin.open());
    // 0xE9 alone is not valid UTF-8, which is the point of this header.
    latin.write("X-Latin: caf\xe9\n");
    latin.flush();
    const struct {
        const char* name;
        QStringList extra;
        // nullopt means the header is expected to be absent from the recorded request.
        std::optional<QByteArray> recordedLatin;
    } cases[] = {
        {"headers in UTF-8", {}, std::nullopt},
        // Sent on as received, recorded as text.
        {"a header that is not UTF-8",
         {QStringLiteral("-H"), u'@' + latin.fileName()},
         QStringLiteral("caf\uFFFD").toUtf8()},
    };
    qint64 id = 0;
    for (const auto& c : cases) {
        ++id;
        const Reply reply = curl(
            c.extra + QStringList{QStringLiteral("-H"), QStringLiteral("Content-Encoding: gzip"),
                                  QStringLiteral("--data-binary"), u'@' + file.fileName(),
                                  url(QStringLiteral("/echo"))});
        // The echo puts the body after the request's header lines, so it must arrive decoded.
        EXPECT_TRUE(reply.body.endsWith("\nname=value&other=1"))
            << c.name << reply.body.toStdString();
        // With the body decoded, the coding header must not go upstream, or the origin would try
        // to decode plain text.
        EXPECT_FALSE(reply.body.toLower().contains("content-encoding")) << c.name;
        // The store saw the decoded body.
        EXPECT_TRUE(milestonesEndingWith(QStringLiteral("responseCompleted"))
                        .contains(QStringLiteral("requestCompleted %1 name=value&other=1").arg(id)))
            << c.name;
        // Recorded decoded, with the coding header the client sent.
        const auto flow = storedFlow(id, complete);
        ASSERT_TRUE(flow && flow->request()->body()) << c.name;
        EXPECT_EQ(flow->request()->body()->data(), "name=value&other=1") << c.name;
        // The body is stored decoded, while the recorded headers still carry the client's
        // Content-Encoding.
        EXPECT_FALSE(flow->request()->body()->keepsContentCoding()) << c.name;
        EXPECT_EQ(flow->request()->headers().headerValue("content-encoding"), QByteArray("gzip"))
            << c.name;
        EXPECT_EQ(flow->request()->headers().headerValue("x-latin"), c.recordedLatin) << c.name;
    }
}

// A body the proxy does not decode goes on and is recorded as received, coding header and all:
// a gzip body that does not inflate, and codings stacked in several fields, of which undoing
// the first would relay a body still coded without the label that says so.
TEST_F(PlainExchangeTest, CodedBodiesTheProxyDoesNotUndoAreForwardedAsReceived) {
    const struct {
        const char* name;
        QStringList codings;
        QByteArray body;
    } cases[] = {
        {"damaged gzip", {QStringLiteral("gzip")}, "not gzip"},
        {"gzip in two fields",
         {QStringLiteral("gzip"), QStringLiteral("gzip")},
         test::deflated(test::deflated("twice", 31), 31)},
    };
    qint64 id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write(c.body);
        file.flush();
        QStringList arguments;
        for (const QString& coding : c.codings)
            arguments << QStringLiteral("-H") << QStringLiteral("Content-Encoding: ") + coding;
        const Reply reply =
            curl(arguments + QStringList{QStringLiteral("--data-binary"), u'@' + file.fileName(),
                                         url(QStringLiteral("/echo"))});
        // The body reaches the origin byte for byte as curl sent it.
        EXPECT_TRUE(reply.body.endsWith('\n' + c.body)) << reply.body.toStdString();
        // Each coding field is relayed, one echo line per field.
        EXPECT_EQ(reply.body.count("Content-Encoding: gzip\n"), c.codings.size());
        const auto flow = storedFlow(id, complete);
        ASSERT_TRUE(flow && flow->request()->body());
        EXPECT_EQ(flow->request()->body()->data(), c.body);
        // Marks that the recorded body is still in its coded form.
        EXPECT_TRUE(flow->request()->body()->keepsContentCoding());
    }
}

TEST_F(PlainExchangeTest, HeadKeepsTheUpstreamFraming) {
    // -I sends HEAD; the upstream Content-Length is kept although no body follows.
    const Reply reply = curl({QStringLiteral("-I"), url(QStringLiteral("/large?size=1234"))});
    EXPECT_TRUE(reply.head.contains("\r\nContent-Length: 1234\r\n")) << reply.head.toStdString();
    EXPECT_TRUE(reply.head.contains("\r\nProxy-Connection: close\r\n"));
    EXPECT_TRUE(reply.body.isEmpty());
}

TEST_F(PlainExchangeTest, ExpectContinueIsAnsweredByTheProxy) {
    const Reply reply = curl({QStringLiteral("-H"), QStringLiteral("Expect: 100-continue"),
                              QStringLiteral("--data-binary"), QStringLiteral("payload"),
                              url(QStringLiteral("/echo"))});
    // The 100 Continue comes from the proxy, and the Expect header is not relayed upstream
    // (checked below).
    EXPECT_TRUE(reply.head.startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"))
        << reply.head.toStdString();
    EXPECT_TRUE(reply.body.endsWith("\npayload"));
    EXPECT_FALSE(reply.body.toLower().contains("expect:"));
}

TEST_F(PlainExchangeTest, StreamedResponses) {
    // Only responses whose Content-Type starts with video/ are streamed rather than buffered.
    callbacks->streamWhen = [](const HTTPResponseHead& head, const QByteArray&) {
        return head.headers.headerValue("content-type").value_or("").startsWith("video/");
    };
    const qsizetype size = 3 * 1024 * 1024;
    struct Case {
        QStringList arguments;
        QByteArray statusLine;
        bool chunked;
    };
    const QList<Case> cases{
        {{}, "HTTP/1.1 200 OK\r\n", true},
        // An HTTP/1.0 client gets the body unframed, ended by the close.
        {{QStringLiteral("--http1.0")}, "HTTP/1.0 200 OK\r\n", false},
    };
    qint64 id = 0;
    for (const Case& c : cases) {
        ++id;
        const Reply reply =
            curl(c.arguments + QStringList{url(QStringLiteral("/video?size=%1").arg(size))});
        EXPECT_TRUE(reply.head.startsWith(c.statusLine)) << reply.head.toStdString();
        EXPECT_EQ(reply.head.contains("Transfer-Encoding: chunked"), c.chunked);
        EXPECT_FALSE(reply.head.contains("Content-Length"));
        EXPECT_EQ(reply.body, QByteArray(size, 'v'));
        // Milestones pile up across cases, and the pattern " id( |$)" keeps this exchange's lines
        // only: for id 1 it matches "responseStreamEnded 1" but not a line for id 12.
        const QStringList lines =
            milestonesEndingWith(QStringLiteral("responseStreamEnded %1").arg(id))
                .filter(QRegularExpression(QStringLiteral(" %1( |$)").arg(id)));
        EXPECT_EQ(lines.filter(QStringLiteral("responseStreamingStarted")).size(), 1);
        // A streamed exchange ends with responseStreamEnded and never reports responseCompleted.
        EXPECT_TRUE(lines.filter(QStringLiteral("responseCompleted")).isEmpty());
        const auto flow = storedFlow(id, complete);
        ASSERT_TRUE(flow && flow->response());
        // The store keeps the shared streamed marker in place of the body bytes.
        EXPECT_EQ(flow->response()->body(), FlowBody::streamedBody());
        EXPECT_FALSE(flow->error());
    }
}

TEST_F(PlainExchangeTest, UpstreamStatusesReachTheClient) {
    struct Case {
        QString path;
        QByteArray statusLine;
        QByteArray header;
    };
    // In every case no Content-Encoding reaches the client, including /gzip, whose body arrives
    // with a Content-Length of 1100.
    const QList<Case> cases{
        {QStringLiteral("/missing"), "HTTP/1.1 404 Not Found\r\n", "Content-Length: 12"},
        {QStringLiteral("/redirect"), "HTTP/1.1 302 Found\r\n", "Location: /echo"},
        {QStringLiteral("/status/299"), "HTTP/1.1 299 Unknown\r\n", "Content-Length: 0"},
        {QStringLiteral("/cookies"), "HTTP/1.1 200 OK\r\n",
         "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Path=/"},
        {QStringLiteral("/slow"), "HTTP/1.1 200 OK\r\n", "Content-Length: 13"},
        {QStringLiteral("/gzip"), "HTTP/1.1 200 OK\r\n", "Content-Length: 1100"},
    };
    for (const Case& c : cases) {
        const Reply reply = curl({url(c.path)});
        EXPECT_TRUE(reply.head.startsWith(c.statusLine)) << reply.head.toStdString();
        EXPECT_TRUE(reply.head.contains(c.header)) << reply.head.toStdString();
        EXPECT_FALSE(reply.head.contains("Content-Encoding"));
    }
}

TEST_F(PlainExchangeTest, RefusedUpstreamGivesBadGateway) {
    std::uint16_t closedPort = 0;
    {
        // Listening on port 0 picks a free port; the probe closes at the end of the scope, so
        // connecting to that port is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const QString target = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort);
    const Reply reply = curl({target});
    EXPECT_TRUE(reply.head.startsWith("HTTP/1.1 502 Bad Gateway\r\n")) << reply.head.toStdString();
    EXPECT_TRUE(reply.head.contains("Content-Type: text/plain"));
    EXPECT_FALSE(reply.body.isEmpty());
    const QStringList lines = milestonesEndingWith(QStringLiteral("flowFailed"));
    // The text of the 502 body is the same as the error reported and stored.
    EXPECT_EQ(lines.last(), QStringLiteral("flowFailed 1 ") + QString::fromUtf8(reply.body));
    const auto flow = storedFlow(1, [](const Flow& f) { return bool(f.error()); });
    ASSERT_TRUE(flow);
    EXPECT_EQ(*flow->error(), QString::fromUtf8(reply.body));
    // A refused upstream leaves no response on the flow.
    EXPECT_FALSE(flow->response());
}

TEST_F(PlainExchangeTest, UnusableTargetsGetBadRequest) {
    // A file: URL and a path without a host are both targets the proxy cannot fetch.
    const QList<QByteArray> targets{"file:///etc/passwd", "/relative/without/host"};
    qint64 id = 0;
    for (const QByteArray& target : targets) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->serverPort());
        ASSERT_TRUE(socket.waitForConnected(5000));
        // Written by hand so that the target reaches the proxy exactly as given.
        socket.write("GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n");
        QByteArray received;
        // Reads until the proxy closes the connection or stays silent for 5 s.
        while (socket.waitForReadyRead(5000))
            received += socket.readAll();
        EXPECT_TRUE(received.startsWith("HTTP/1.1 400 Bad Request\r\n")) << received.toStdString();
        EXPECT_TRUE(received.endsWith("Content-Length: 0\r\nConnection: close\r\n\r\n"));
        // Each refused request still counts as a flow, so ids go up per target.
        ++id;
        EXPECT_EQ(milestonesEndingWith(QStringLiteral("flowFailed")).last(),
                  QStringLiteral("flowFailed %1 URLError()").arg(id));
        const auto flow = storedFlow(id, [](const Flow& f) { return bool(f.error()); });
        ASSERT_TRUE(flow);
        EXPECT_EQ(*flow->error(), QStringLiteral("URLError()"));
    }
    // Nothing of the file was read.
    EXPECT_FALSE(delegate->reports().join(u'\n').contains(QStringLiteral("root:")));
}

TEST_F(PlainExchangeTest, ClientLeavingCancelsTheExchange) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server->serverPort());
    ASSERT_TRUE(socket.waitForConnected(5000));
    // /slow keeps the exchange in flight long enough for the client to leave before the answer.
    socket.write("GET " + url(QStringLiteral("/slow")).toUtf8() + " HTTP/1.1\r\nHost: h\r\n\r\n");
    socket.waitForBytesWritten(5000);
    // Waiting for the first report makes sure the proxy has begun the exchange before the client
    // leaves.
    test::waitUntil([&] { return !delegate->reports().isEmpty(); });
    // abort() drops the connection at once instead of closing it in an orderly way.
    socket.abort();
    const QStringList lines = milestonesEndingWith(QStringLiteral("flowFailed"));
    EXPECT_EQ(lines.last(), QStringLiteral("flowFailed 1 AbortedError(fromClient: true)"));
    const auto flow = storedFlow(1, [](const Flow& f) { return bool(f.error()); });
    ASSERT_TRUE(flow);
    EXPECT_EQ(*flow->error(), QStringLiteral("AbortedError(fromClient: true)"));
}
