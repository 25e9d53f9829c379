/*
 * Tests the upstream HTTP request session against real sockets. Each test starts a scripted
 * RawOrigin that answers raw bytes, runs transfers through an Engine that owns the session on its
 * own SerialQueue, and then checks two things: the bytes the origin received and the callbacks a
 * Recorder logged. Engine::start creates each request synchronously on the queue and keeps it
 * alive in a vector. Engine::fetch then polls the Recorder from the test thread until
 * requestDidComplete has arrived. The Recorder locks its log because callbacks run on the engine
 * thread while assertions read from the test thread.
 */
#include "Core/SerialQueue.h"
#include "proxy/upstream/HTTPRequestSession.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RawOrigin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "tests/support/Deflate.h"

#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <set>

using namespace wendax;
using test::RawOrigin;
using test::waitUntil;

namespace {

// Records what a transfer tells its delegate, in order.
class Recorder final : public HTTPRequestDelegate {
public:
    // One snapshot of everything a transfer reported. order holds one tag per callback, so a test
    // can check the sequence as a whole, e.g. {"head", "bytes", "data", "complete"}.
    struct Log {
        std::vector<std::string> order;
        std::optional<HTTPResponseHead> head;
        QByteArray body;
        // Each pair is (so far, expected total) from one progress callback; the framing test
        // expects -1 as the total when the length is unknown, as with chunked or read-to-close
        // bodies.
        std::vector<std::pair<qint64, qint64>> sent;
        std::vector<std::pair<qint64, qint64>> received;
        bool completed = false;
        std::optional<HTTPRequestError> error;
    };

    // Returns a copy taken under the lock, so the test thread never reads fields while the engine
    // thread is appending to them.
    Log log() const {
        const std::lock_guard lock(m_mutex);
        return m_log;
    }
    // Polled by waitUntil; each call copies the whole log, body included.
    bool completed() const { return log().completed; }
    // Must be set before the transfer starts, because it is read on the engine thread without the
    // lock.
    std::function<void()> onHead; // runs on the engine thread

    void requestDidSendBody(HTTPRequest&, qint64 sent, qint64 expected) override {
        const std::lock_guard lock(m_mutex);
        m_log.order.push_back("sent");
        m_log.sent.emplace_back(sent, expected);
    }
    void requestDidReceiveBytes(HTTPRequest&, qint64 received, qint64 expected) override {
        const std::lock_guard lock(m_mutex);
        m_log.order.push_back("bytes");
        m_log.received.emplace_back(received, expected);
    }
    void requestDidReceiveResponse(HTTPRequest&, const HTTPResponseHead& head) override {
        {
            const std::lock_guard lock(m_mutex);
            m_log.order.push_back("head");
            m_log.head = head;
        }
        if (onHead)
            onHead();
    }
    void requestDidReceiveData(HTTPRequest&, const QByteArray& data) override {
        const std::lock_guard lock(m_mutex);
        m_log.order.push_back("data");
        m_log.body += data;
    }
    // Sets completed, which is the flag fetch waits for; error stays empty on success.
    void requestDidComplete(HTTPRequest&, const std::optional<HTTPRequestError>& error) override {
        const std::lock_guard lock(m_mutex);
        m_log.order.push_back("complete");
        m_log.completed = true;
        m_log.error = error;
    }

private:
    // Mutable so that the const log() can lock it.
    mutable std::mutex m_mutex;
    Log m_log;
};

// The session on its own engine thread, as the proxy runs it.
class Engine {
public:
    // The session is built inside sync on the queue, so it is created on the engine thread. sync
    // blocks until the lambda has run, which is why capturing the arguments by reference is sound.
    explicit Engine(bool verifyTLS = false, ProxyConfiguration proxy = ProxyConfiguration::none()) {
        m_queue.sync(
            [&] { m_session = std::make_shared<HTTPRequestSession>(&m_queue, verifyTLS, proxy); });
    }
    // Requests are dropped before the session, and both on the engine thread, so any teardown they
    // do happens on the thread their callbacks run on.
    ~Engine() {
        m_queue.sync([&] {
            m_requests.clear();
            m_session.reset();
        });
    }

    // index points into m_requests and is only meaningful while that slot is still held.
    struct Started {
        std::shared_ptr<Recorder> recorder;
        int index = -1; // -1: makeRequest gave none
    };
    // Creates the request on the engine thread and returns without waiting for the transfer. The
    // request lives only while m_requests holds it, which is what lets release cancel it.
    Started start(const QByteArray& url, HttpHeaderCollection headers = {},
                  const QByteArray& method = "GET", const QByteArray& body = {}) {
        Started started{std::make_shared<Recorder>()};
        m_queue.sync([&] {
            auto request = m_session->makeRequest(url, headers, method, body, started.recorder);
            // A null request means the URL was refused; index then stays -1 and no callback is
            // expected.
            if (!request)
                return;
            m_requests.push_back(std::move(request));
            started.index = int(m_requests.size()) - 1;
        });
        return started;
    }
    // Runs `fn` on the engine thread.
    void onEngine(const std::function<void()>& fn) { m_queue.sync(fn); }
    // Dropping the only strong reference is the cancel path. The slot is reset rather than erased,
    // so the indices of later requests stay valid.
    void release(int index) {
        m_queue.sync([&] { m_requests[size_t(index)].reset(); });
    }
    // start followed by a wait of up to 20 s for completion. It returns an empty Log when the
    // request was refused, so the caller's own assertions then fail.
    Recorder::Log fetch(const QByteArray& url, HttpHeaderCollection headers = {},
                        const QByteArray& method = "GET", const QByteArray& body = {}) {
        const Started started = start(url, std::move(headers), method, body);
        EXPECT_GE(started.index, 0) << url.constData();
        if (started.index < 0)
            return {};
        EXPECT_TRUE(waitUntil([&] { return started.recorder->completed(); }, 20000));
        return started.recorder->log();
    }
    SerialQueue& queue() { return m_queue; }

private:
    // Declared before m_session and m_requests, so it is constructed first and destroyed last,
    // after the destructor has already emptied the other two on it.
    SerialQueue m_queue{QStringLiteral("ProxyServer delegate queue")};
    std::shared_ptr<HTTPRequestSession> m_session;
    std::vector<std::shared_ptr<HTTPRequest>> m_requests;
};

QByteArray originURL(const RawOrigin& origin, const QByteArray& path) {
    return "http://127.0.0.1:" + QByteArray::number(origin.port()) + path;
}

// okResponse("x") yields "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", a length-framed answer
// that leaves the connection reusable.
QByteArray okResponse(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

// windowBits follows the zlib convention: 31 gives a gzip wrapper, 15 a zlib wrapper and -15 raw
// deflate. The framing test uses all three.
QByteArray compress(const QByteArray& data, int windowBits) {
    return test::deflated(data, windowBits);
}

using test::freeLocalPort;
using test::PeerProcess;

// A self-signed certificate for "localhost" made with the openssl tool.
struct Certificate {
    // The temporary directory, and with it the key and certificate files, is removed together with
    // the object.
    QTemporaryDir dir;
    QString cert() const { return dir.filePath(QStringLiteral("cert.pem")); }
    QString key() const { return dir.filePath(QStringLiteral("key.pem")); }
    // Runs openssl synchronously. It fails if the tool does not finish within 30 s or exits
    // non-zero, for instance when openssl is not installed.
    bool make() {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key(), "-out",
                       cert(), "-days", "2", "-subj", "/CN=localhost", "-addext",
                       "subjectAltName=DNS:localhost"});
        return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
    }
};

// openssl s_server answering every request with its status page (HTTP/1.0, read to close).
std::unique_ptr<PeerProcess>
startTLSServer(const Certificate& certificate, quint16 port,
               const QString& serverName = QStringLiteral("localhost")) {
    // -servername with -servername_fatal makes the server abort the handshake when the client's
    // SNI differs from serverName; -cert2/-key2 supply the certificate for that name; -www answers
    // each request with a status page.
    auto peer = std::make_unique<PeerProcess>(
        QStringLiteral("openssl"),
        QStringList{"s_server", "-accept", "127.0.0.1:" + QString::number(port), "-cert",
                    certificate.cert(), "-key", certificate.key(), "-cert2", certificate.cert(),
                    "-key2", certificate.key(), "-servername", serverName, "-servername_fatal",
                    "-www"});
    // Null when nothing starts listening on the port, so callers ASSERT on the result.
    if (!peer->waitForListening(port))
        return nullptr;
    return peer;
}

} // namespace

// The request line must carry the client's exact target, including percent-escapes, dot segments
// and braces. The header block must keep each name's case, the order, empty values and duplicates,
// while hop-by-hop headers are removed.
TEST(HTTPRequestSession, SendsTheTargetAndHeadersAsTheClientWroteThem) {
    RawOrigin origin(
        [](const RawOrigin::Request&) { return RawOrigin::Reply::of(okResponse("x")); });
    Engine engine;
    const QByteArray path = "/a/%41/%2e%2e/{x}/../b?q=%41&r={}";
    // Expected to vanish: X-Hop (named in Connection), Connection itself, Keep-Alive,
    // Proxy-Connection, Proxy-Authorization and Expect. Accept-Encoding should come out as "gzip,
    // deflate": br, the duplicate gzip and the mixed case are all gone.
    const auto headers = HttpHeaderCollection::headersFromPairs({
        {"Host", "origin.example"},
        {"accept", "*/*"},
        {"X-Empty", ""},
        {"Connection", "keep-alive, X-Hop"},
        {"X-Hop", "not forwarded"},
        {"Keep-Alive", "timeout=5"},
        {"Proxy-Connection", "keep-alive"},
        {"Proxy-Authorization", "Basic c2VjcmV0"},
        {"Accept-Encoding", "gzip, br, Deflate, gzip;q=1.0"},
        {"Expect", "100-Continue"},
        {"X-Dup", "1"},
        {"x-dup", "2"},
    });
    // No Host is added here because the client supplied one; origin.example is sent as given, even
    // though the connection goes to 127.0.0.1.
    const auto log = engine.fetch(originURL(origin, path), headers);
    ASSERT_FALSE(log.error.has_value()) << log.error->localizedDescription.toStdString();
    const auto requests = origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine(), "GET " + path + " HTTP/1.1");
    EXPECT_EQ(requests[0].headerBlock(), "Host: origin.example\r\n"
                                         "accept: */*\r\n"
                                         "X-Empty: \r\n"
                                         "Accept-Encoding: gzip, deflate\r\n"
                                         "X-Dup: 1\r\n"
                                         "x-dup: 2\r\n");
}

// The client declares chunked framing, but the origin must receive Content-Length framing with the
// body whole.
TEST(HTTPRequestSession, FramesTheBodyItselfAndReportsUploadProgress) {
    RawOrigin origin(
        [](const RawOrigin::Request&) { return RawOrigin::Reply::of(okResponse("")); });
    Engine engine;
    // 300 * 1024 = 307200 bytes, the length expected in the header block and in the final upload
    // progress pair.
    const QByteArray body(300 * 1024, 'b');
    const auto log = engine.fetch(originURL(origin, "/up"),
                                  HttpHeaderCollection::headersFromPairs(
                                      {{"Transfer-Encoding", "chunked"}, {"X-After", "1"}}),
                                  "POST", body);
    ASSERT_TRUE(log.completed);
    ASSERT_FALSE(log.error.has_value());
    ASSERT_EQ(origin.requests().size(), 1u);
    const RawOrigin::Request request = origin.requests()[0];
    // The host is added first when the client sent none; the length takes the place of the
    // client's framing header.
    EXPECT_EQ(request.headerBlock(), "Host: 127.0.0.1:" + QByteArray::number(origin.port()) +
                                         "\r\nContent-Length: 307200\r\nX-After: 1\r\n");
    // endsWith, because request.bytes also holds the request line and headers in front of the
    // body.
    EXPECT_TRUE(request.bytes.endsWith(body));
    ASSERT_FALSE(log.sent.empty());
    EXPECT_EQ(log.sent.back(), std::make_pair(qint64(body.size()), qint64(body.size())));
    // Upload progress is reported before any response callback, and completion comes last.
    EXPECT_EQ(log.order.front(), "sent");
    EXPECT_EQ(log.order.back(), "complete");

    // Bodiless requests: no length for GET, an explicit zero for an empty POST.
    engine.fetch(originURL(origin, "/get"));
    engine.fetch(originURL(origin, "/post"), {}, "POST");
    const auto requests = origin.requests();
    ASSERT_EQ(requests.size(), 3u);
    // A GET with no body gets no Content-Length at all.
    EXPECT_FALSE(requests[1].headerBlock().contains("Content-Length"));
    EXPECT_TRUE(requests[2].headerBlock().contains("Content-Length: 0\r\n"));
}

// The head reports status 299 with reason "Unknown" and version 1.1, even though the origin wrote
// "Odd" and HTTP/1.0. The headers keep their case, order and duplicates, and both "X-Empty:" and
// "X-Empty: " yield an empty value.
TEST(HTTPRequestSession, DeliversResponseHeadersInOrderWithTheirCase) {
    RawOrigin origin([](const RawOrigin::Request&) {
        return RawOrigin::Reply::of("HTTP/1.0 299 Odd\r\nSet-Cookie: a=1\r\nX-Empty:\r\n"
                                    "set-cookie: b=2; Expires=Wed, 09 Jun 2021 10:18:14 GMT\r\n"
                                    "X-Empty: \r\nContent-Length: 2\r\n\r\nok");
    });
    Engine engine;
    const auto log = engine.fetch(originURL(origin, "/"));
    ASSERT_TRUE(log.head.has_value());
    EXPECT_EQ(log.head->statusCode, 299u);
    EXPECT_EQ(log.head->reasonPhrase, "Unknown");
    EXPECT_EQ(log.head->httpVersion, (HttpVersion{1, 1}));
    const HttpHeaderCollection expected = HttpHeaderCollection(HttpHeaderCollection::Items{
        {"Set-Cookie", "a=1"},
        {"X-Empty", ""},
        {"set-cookie", "b=2; Expires=Wed, 09 Jun 2021 10:18:14 GMT"},
        {"X-Empty", ""},
        {"Content-Length", "2"},
    });
    EXPECT_EQ(log.head->headers, expected);
    EXPECT_EQ(log.body, "ok");
    // The two-byte body arrives as one progress callback and one data callback, between head and
    // complete.
    EXPECT_EQ(log.order, (std::vector<std::string>{"head", "bytes", "data", "complete"}));
}

TEST(HTTPRequestSession, ReadsEveryFramingAndDecodesGzipAndDeflate) {
    // 5000 numbered rows make a body large and repetitive enough to compress.
    QByteArray text;
    for (int i = 0; i < 5000; ++i)
        text += "row " + QByteArray::number(i) + "\n";
    const QByteArray gzip = compress(text, 31);
    // close makes the origin close after replying. expected is the total the last received pair
    // should show: the Content-Length as sent (the compressed size for /gzip, 4 for /br), -1 when
    // the length is unknown, and 0 for 204.
    const struct Case {
        const char* path;
        QByteArray reply;
        bool close;
        QByteArray body;
        qint64 expected;
    } cases[] = {
        {"/length", okResponse("hello"), false, "hello", 5},
        {"/chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         false, "abcde", -1},
        {"/close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", true,
         "until the end", -1},
        {"/gzip",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             QByteArray::number(gzip.size()) + "\r\n\r\n" + gzip,
         false, text, gzip.size()},
        {"/gzip-chunked",
         "HTTP/1.1 200 OK\r\nContent-Encoding: GZIP \r\nTransfer-Encoding: chunked\r\n\r\n" +
             QByteArray::number(gzip.size(), 16) + "\r\n" + gzip + "\r\n0\r\n\r\n",
         false, text, -1},
        {"/deflate", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + compress(text, 15),
         true, text, -1},
        {"/raw-deflate",
         "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n\r\n" + compress(text, -15), true, text,
         -1},
        {"/br", "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 4\r\n\r\n\x0b\x01\x80x",
         false, "\x0b\x01\x80x", 4},
        {"/interim", "HTTP/1.1 100 Continue\r\n\r\n" + okResponse("final"), false, "final", 5},
        {"/empty", "HTTP/1.1 204 No Content\r\n\r\n", false, "", 0},
    };
    // Routes by the second word of the request line; unknown paths get a 500 and a close.
    RawOrigin origin([&](const RawOrigin::Request& request) {
        const QByteArray path = request.requestLine().split(' ')[1];
        for (const Case& c : cases)
            if (path == c.path)
                return RawOrigin::Reply::of(c.reply, c.close);
        return RawOrigin::Reply::of("HTTP/1.1 500 Nope\r\n\r\n", true);
    });
    Engine engine;
    for (const Case& c : cases) {
        const auto log = engine.fetch(originURL(origin, c.path));
        ASSERT_TRUE(log.completed) << c.path;
        ASSERT_FALSE(log.error.has_value())
            << c.path << ": " << log.error->localizedDescription.toStdString();
        EXPECT_EQ(log.body, c.body) << c.path;
        // The head keeps the coding header; the writer toward the client drops it.
        if (QByteArray(c.path).contains("gzip")) {
            EXPECT_TRUE(log.head->headers.headerValue("content-encoding").has_value());
        }
        // Checked only when at least one progress callback arrived.
        if (!log.received.empty()) {
            EXPECT_EQ(log.received.back().second, c.expected) << c.path;
        }
    }
}

// A 302 is delivered as an ordinary response with its reason phrase, and its Location is not
// fetched: the origin sees exactly the two requests made.
TEST(HTTPRequestSession, AnswersAreResponsesAndRedirectsAreNotFollowed) {
    RawOrigin origin([](const RawOrigin::Request& request) {
        if (request.requestLine().contains("/moved"))
            return RawOrigin::Reply::of(
                "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
        return RawOrigin::Reply::of("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope");
    });
    Engine engine;
    auto log = engine.fetch(originURL(origin, "/moved"));
    EXPECT_FALSE(log.error.has_value());
    EXPECT_EQ(log.head->statusCode, 302u);
    EXPECT_EQ(log.head->reasonPhrase, "Found");
    log = engine.fetch(originURL(origin, "/missing"));
    EXPECT_FALSE(log.error.has_value());
    EXPECT_EQ(log.head->statusCode, 404u);
    EXPECT_EQ(log.body, "nope");
    ASSERT_EQ(origin.requests().size(), 2u);
}

// Content-Length 1234 with no body after it. If the session waited for those bytes, the fetch
// would hang, and the second HEAD could not reuse the connection, which connectionsAccepted() == 1
// confirms.
TEST(HTTPRequestSession, HeadRequestsGetNoBodyWhateverTheHeadersSay) {
    RawOrigin origin([](const RawOrigin::Request&) {
        return RawOrigin::Reply::of("HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n");
    });
    Engine engine;
    const auto first = engine.fetch(originURL(origin, "/"), {}, "HEAD");
    const auto second = engine.fetch(originURL(origin, "/"), {}, "HEAD");
    for (const auto& log : {first, second}) {
        EXPECT_FALSE(log.error.has_value());
        EXPECT_EQ(log.head->headers.headerValue("content-length"), QByteArray("1234"));
        EXPECT_TRUE(log.body.isEmpty());
    }
    EXPECT_EQ(origin.connectionsAccepted(), 1);
}

// Three sequential fetches to one origin share one connection; the origin numbers connections as
// they are accepted, starting at 1.
TEST(HTTPRequestSession, ReusesKeptAliveConnections) {
    RawOrigin origin([](const RawOrigin::Request& request) {
        return RawOrigin::Reply::of(okResponse(request.requestLine()));
    });
    Engine engine;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(engine.fetch(originURL(origin, "/" + QByteArray::number(i))).error);
    EXPECT_EQ(origin.connectionsAccepted(), 1);
    const auto requests = origin.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests)
        EXPECT_EQ(request.connection, 1);

    // An answer that closes the connection is not reused.
    RawOrigin closing([](const RawOrigin::Request&) {
        return RawOrigin::Reply::of(
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", true);
    });
    engine.fetch(originURL(closing, "/a"));
    engine.fetch(originURL(closing, "/b"));
    EXPECT_EQ(closing.connectionsAccepted(), 2);
}

TEST(HTTPRequestSession, RepeatsARequestOnlyWhenAReusedConnectionClosedBeforeAnyAnswer) {
    // Each origin answers the first request on a connection at once. A later request on the
    // same connection it either reads and drops, as a server whose idle timeout raced the
    // request, or answers after 12 s, as a slow server that may be working on it.
    const struct {
        const char* method;
        QByteArray body;
        bool dropped; // else answered late
        int received; // times the origin gets the request
        bool answered;
    } cases[] = {
        {"GET", {}, true, 2, true},
        {"HEAD", {}, true, 2, true},
        {"PUT", "a body", true, 2, true},
        {"DELETE", {}, true, 2, true},
        // Sent whole and not to be repeated: it may have had an effect.
        {"POST", "a body", true, 1, false},
        {"GET", {}, false, 1, true},
        {"HEAD", {}, false, 1, true},
        {"PUT", "a body", false, 1, true},
        {"DELETE", {}, false, 1, true},
    };
    // Declared after cases, so the origins are destroyed first and no lambda's reference to c
    // outlives the array.
    std::vector<std::unique_ptr<RawOrigin>> origins;
    for (const auto& c : cases) {
        // Each origin tracks the connection numbers it has already answered. The set is shared
        // through a shared_ptr held by the lambda and guarded by its own mutex.
        auto served = std::make_shared<std::pair<std::mutex, std::set<int>>>();
        origins.push_back(std::make_unique<RawOrigin>([&c, served](const RawOrigin::Request& r) {
            const QByteArray answer = r.requestLine().startsWith("HEAD")
                                          ? "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"
                                          : okResponse("done");
            const std::lock_guard lock(served->first);
            // insert's second member is true only for a connection not seen before, so only the
            // first request on each connection gets an immediate answer.
            if (served->second.insert(r.connection).second)
                return RawOrigin::Reply::of(answer);
            if (c.dropped)
                return RawOrigin::Reply{{}, true};
            // One step delayed 12000 ms on a connection kept open.
            return RawOrigin::Reply{{RawOrigin::Step{12000, answer}}, false};
        }));
    }
    Engine engine;
    // One warm-up request per origin leaves the session holding an idle kept-alive connection
    // there, so the following /it request goes out on a reused connection.
    for (const auto& origin : origins)
        ASSERT_FALSE(engine.fetch(originURL(*origin, "/warm")).error);
    // All at once: the slow ones take their 12 s together.
    std::vector<Engine::Started> started;
    // Started together so the four slow cases take about 12 s in total instead of 48 s; the 120 s
    // wait leaves room for that.
    for (size_t i = 0; i < std::size(cases); ++i)
        started.push_back(
            engine.start(originURL(*origins[i], "/it"), {}, cases[i].method, cases[i].body));
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(started.begin(), started.end(),
                               [](const auto& s) { return s.recorder->completed(); });
        },
        120000));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string name =
            std::string(c.method) + (c.dropped ? ", dropped" : ", answered after 12 s");
        const auto requests = origins[i]->requests();
        // Counts only /it requests, so the warm-up does not count towards received.
        const auto received = std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
            return r.requestLine() == QByteArray(c.method) + " /it HTTP/1.1";
        });
        EXPECT_EQ(received, c.received) << name;
        const auto log = started[i].recorder->log();
        // Only the dropped POST ends in an error without a head; every other case gets a head,
        // either from the repeat or from the late answer.
        EXPECT_EQ(log.error.has_value(), !c.answered) << name;
        EXPECT_EQ(log.head.has_value(), c.answered) << name;
    }
}

TEST(HTTPRequestSession, SilenceOnAReusedConnectionEndsInTheTimeOutWithoutARepeat) {
    EngineDeadlines deadlines;
    // Shortened to 1.5 s so the unanswered request times out quickly within the shortened scope.
    deadlines.upstreamInactivityMs = 1500;
    const test::ScopedDeadlines shortened(deadlines);
    // The origin answers only the first request on a connection; later ones it leaves
    // unanswered on a connection it keeps open.
    std::mutex mutex;
    std::set<int> served;
    RawOrigin origin([&](const RawOrigin::Request& request) {
        const std::lock_guard lock(mutex);
        if (served.insert(request.connection).second)
            return RawOrigin::Reply::of(okResponse("fresh"));
        // No steps and no close: the request gets no answer on a connection that stays open.
        return RawOrigin::Reply{};
    });
    Engine engine;
    EXPECT_FALSE(engine.fetch(originURL(origin, "/1")).error);
    const auto silent = engine.fetch(originURL(origin, "/2"));
    ASSERT_TRUE(silent.error.has_value());
    EXPECT_EQ(silent.error->code, HTTPRequestError::Code::TimedOut);
    // Two requests on a single connection: the timed-out request was not repeated anywhere.
    EXPECT_EQ(origin.requests().size(), 2u);
    EXPECT_EQ(origin.connectionsAccepted(), 1);
}

TEST(HTTPRequestSession, ATransferWithoutAResponseFailsWithAReadableError) {
    const struct {
        const char* name;
        RawOrigin::Reply reply;
        HTTPRequestError::Code code;
    } cases[] = {
        {"closed without a word", RawOrigin::Reply{{}, true},
         HTTPRequestError::Code::BadServerResponse},
        {"not http", RawOrigin::Reply::of("SSH-2.0-OpenSSH_9.2\r\n", true),
         HTTPRequestError::Code::BadServerResponse},
        {"body cut off",
         RawOrigin::Reply::of("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", true),
         HTTPRequestError::Code::BadServerResponse},
        {"damaged gzip",
         RawOrigin::Reply::of(
             "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 9\r\n\r\nnot gzip!"),
         HTTPRequestError::Code::CannotDecodeContentData},
    };
    for (const auto& c : cases) {
        // A fresh origin and engine per case, so no connection carries over between cases.
        RawOrigin origin([&](const RawOrigin::Request&) { return c.reply; });
        Engine engine;
        const auto log = engine.fetch(originURL(origin, "/"));
        ASSERT_TRUE(log.error.has_value()) << c.name;
        EXPECT_EQ(log.error->code, c.code) << c.name;
        EXPECT_FALSE(log.error->localizedDescription.isEmpty()) << c.name;
        EXPECT_EQ(log.order.back(), "complete") << c.name;
    }

    Engine engine;
    // freeLocalPort supplies a port with no listener, so the connection is refused.
    const auto refused =
        engine.fetch("http://127.0.0.1:" + QByteArray::number(freeLocalPort()) + "/");
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->code, HTTPRequestError::Code::CannotConnectToHost);
    EXPECT_TRUE(refused.error->localizedDescription.contains(QStringLiteral("127.0.0.1")));
    // A refused connection produces no head or progress, only the completion with its error.
    EXPECT_EQ(refused.order, (std::vector<std::string>{"complete"}));
}

// 21 requests each answered after 400 ms. The session may open 20 connections, so the 21st must
// wait for one of them and reuse it.
TEST(HTTPRequestSession, UsesAtMostTwentyConnectionsPerHost) {
    RawOrigin origin([](const RawOrigin::Request&) {
        return RawOrigin::Reply{{RawOrigin::Step{400, okResponse("slow")}}, false};
    });
    Engine engine;
    std::vector<Engine::Started> started;
    for (int i = 0; i < 21; ++i)
        started.push_back(engine.start(originURL(origin, "/" + QByteArray::number(i))));
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(started.begin(), started.end(),
                               [](const auto& s) { return s.recorder->completed(); });
        },
        20000));
    for (const auto& s : started)
        EXPECT_EQ(s.recorder->log().body, "slow");
    // The cap is reached but not exceeded, and 21 requests over 20 accepted connections shows that
    // one connection carried two.
    EXPECT_EQ(origin.maxOpenConnections(), 20);
    EXPECT_EQ(origin.connectionsAccepted(), 20);
    EXPECT_EQ(origin.requests().size(), 21u);
}

// The 10-byte body arrives in two pieces 300 ms apart. Releasing the request right after the head
// must stop every later callback.
TEST(HTTPRequestSession, ReleasingTheRequestCancelsTheTransfer) {
    RawOrigin origin([](const RawOrigin::Request&) {
        return RawOrigin::Reply{
            {RawOrigin::Step{0, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"},
             RawOrigin::Step{300, "12345"}, RawOrigin::Step{300, "67890"}},
            false};
    });
    Engine engine;
    const Engine::Started started = engine.start(originURL(origin, "/slow"));
    ASSERT_TRUE(waitUntil([&] { return started.recorder->log().head.has_value(); }));
    engine.release(started.index);
    ASSERT_TRUE(waitUntil(
        [&] { return origin.connectionsAccepted() == 1 && origin.openConnections() == 0; }));
    // 800 ms covers both delayed pieces, so any late data or completion callback would already
    // have been logged.
    QThread::msleep(800);
    const auto log = started.recorder->log();
    EXPECT_EQ(log.order, (std::vector<std::string>{"head"}));

    // Released from within its own callback: nothing more arrives either.
    auto recorder = std::make_shared<Recorder>();
    std::shared_ptr<HTTPRequest> request;
    recorder->onHead = [&] { request.reset(); };
    // The session here is a temporary destroyed at the end of the statement; only the request
    // survives, held by the local shared_ptr that onHead resets on the engine thread.
    engine.onEngine([&] {
        request = HTTPRequestSession(&engine.queue(), false, ProxyConfiguration::none())
                      .makeRequest(originURL(origin, "/again"), {}, "GET", {}, recorder);
    });
    ASSERT_TRUE(waitUntil([&] { return recorder->log().head.has_value(); }));
    QThread::msleep(800);
    EXPECT_EQ(recorder->log().order, (std::vector<std::string>{"head"}));
}

// When the target cannot be used as written, it is repaired: the space becomes %20, a lone % and
// %zz become %25 and %25zz, and the valid escapes %7e and %41 become %7E and A.
TEST(HTTPRequestSession, RepairsUnparsableURLsAndRefusesOtherSchemes) {
    RawOrigin origin(
        [](const RawOrigin::Request&) { return RawOrigin::Reply::of(okResponse("")); });
    Engine engine;
    const auto log = engine.fetch(originURL(origin, "/a b/100%?v=%zz&w=%7e%41"));
    EXPECT_FALSE(log.error.has_value());
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].requestLine(), "GET /a%20b/100%25?v=%25zz&w=%7EA HTTP/1.1");

    // An unsupported scheme, a missing host and a bare path all make makeRequest return null, so
    // start reports -1 and no callback follows.
    EXPECT_EQ(engine.start("ftp://127.0.0.1/file").index, -1);
    EXPECT_EQ(engine.start("http://").index, -1);
    EXPECT_EQ(engine.start("/only/a/path").index, -1);
}

TEST(HTTPRequestSession, ReachesATLSServerWithSNIAndHonoursTheVerificationSwitch) {
    Certificate certificate;
    ASSERT_TRUE(certificate.make());
    const quint16 port = freeLocalPort();
    const auto server = startTLSServer(certificate, port);
    ASSERT_TRUE(server);
    const QByteArray url = "https://localhost:" + QByteArray::number(port) + "/";
    {
        // With verification off, the self-signed certificate is accepted; the body is the -www
        // status page, which contains "s_server".
        Engine engine(false);
        const auto log = engine.fetch(url);
        ASSERT_FALSE(log.error.has_value()) << log.error->localizedDescription.toStdString();
        EXPECT_EQ(log.head->statusCode, 200u);
        EXPECT_TRUE(log.body.contains("s_server")) << log.body.left(200).constData();
    }
    {
        // With verification on, the same certificate is rejected, and the error text names the
        // host.
        Engine engine(true);
        const auto log = engine.fetch(url);
        ASSERT_TRUE(log.error.has_value());
        EXPECT_EQ(log.error->code, HTTPRequestError::Code::ServerCertificateUntrusted);
        EXPECT_TRUE(log.error->localizedDescription.contains(QStringLiteral("localhost")));
    }
    // A server that insists on another name refuses us: the name went out as SNI.
    const quint16 otherPort = freeLocalPort();
    const auto strict = startTLSServer(certificate, otherPort, QStringLiteral("other.example"));
    ASSERT_TRUE(strict);
    Engine engine(false);
    const auto log = engine.fetch("https://localhost:" + QByteArray::number(otherPort) + "/");
    ASSERT_TRUE(log.error.has_value());
    EXPECT_EQ(log.error->code, HTTPRequestError::Code::SecureConnectionFailed);
}

TEST(HTTPRequestSession, GoesThroughAnUpstreamHTTPProxy) {
    QTemporaryDir dir;
    const quint16 proxyPort = freeLocalPort();
    QFile config(dir.filePath(QStringLiteral("tinyproxy.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("Port " + QByteArray::number(proxyPort) +
                 "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 50\n"
                 "LogLevel Error\nDisableViaHeader No\n");
    config.close();
    PeerProcess tinyproxy(QStringLiteral("tinyproxy"), {"-d", "-c", config.fileName()});
    ASSERT_TRUE(tinyproxy.waitForListening(proxyPort)) << tinyproxy.output().constData();

    RawOrigin origin([](const RawOrigin::Request& request) {
        return RawOrigin::Reply::of(okResponse(request.requestLine()));
    });
    Engine engine(false, ProxyConfiguration::http(QStringLiteral("127.0.0.1"), proxyPort));
    // Through the proxy, the origin still sees the origin-form target with its escape intact, and
    // echoes it back as the body.
    const auto plain = engine.fetch(originURL(origin, "/via/proxy?x=%41"));
    ASSERT_FALSE(plain.error.has_value()) << plain.error->localizedDescription.toStdString();
    EXPECT_EQ(plain.body, "GET /via/proxy?x=%41 HTTP/1.1");
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_TRUE(origin.requests()[0].headerBlock().contains("tinyproxy"));

    Certificate certificate;
    ASSERT_TRUE(certificate.make());
    const quint16 tlsPort = freeLocalPort();
    const auto server = startTLSServer(certificate, tlsPort);
    ASSERT_TRUE(server);
    // The same proxy-configured engine also reaches the TLS server's status page.
    const auto tls = engine.fetch("https://localhost:" + QByteArray::number(tlsPort) + "/");
    ASSERT_FALSE(tls.error.has_value()) << tls.error->localizedDescription.toStdString();
    EXPECT_TRUE(tls.body.contains("s_server"));

    // A proxy that is not there fails the transfer.
    Engine nowhere(false, ProxyConfiguration::http(QStringLiteral("127.0.0.1"), freeLocalPort()));
    const auto failed = nowhere.fetch(originURL(origin, "/"));
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_EQ(failed.error->code, HTTPRequestError::Code::ProxyConnectionFailed);
}

TEST(HTTPRequestSession, NoneConnectsDirectlyAndSystemFollowsThePlatformSettings) {
    RawOrigin origin(
        [](const RawOrigin::Request&) { return RawOrigin::Reply::of(okResponse("d")); });
    // The platform's proxy setting points at a port where nobody listens.
    qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(freeLocalPort()));
    qunsetenv("no_proxy");
    {
        // none() ignores the environment and reaches the origin directly.
        Engine direct(false, ProxyConfiguration::none());
        const auto log = direct.fetch(originURL(origin, "/none"));
        EXPECT_FALSE(log.error.has_value());
        EXPECT_EQ(log.body, "d");
    }
    {
        // system() picks up http_proxy and fails on the dead proxy port.
        Engine system(false, ProxyConfiguration::system());
        const auto log = system.fetch(originURL(origin, "/system"));
        ASSERT_TRUE(log.error.has_value());
        EXPECT_EQ(log.error->code, HTTPRequestError::Code::ProxyConnectionFailed);
    }
    // Unset so later tests do not inherit the dead proxy; no_proxy stays unset as well.
    qunsetenv("http_proxy");
    // Only the direct fetch reached the origin.
    EXPECT_EQ(origin.requests().size(), 1u);
}
