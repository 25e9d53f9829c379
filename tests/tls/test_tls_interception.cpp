/*
 * Runs real clients, namely curl, openssl s_client and a node WebSocket script, through the proxy
 * of the interception harness, and checks both what reaches the origin and what the proxy reports.
 * Clients are told to trust caFile, and the decrypted scenarios depend on the proxy's certificates
 * chaining to it. Routes pair a plain HTTP origin with a TLS origin the proxy must decrypt, so
 * each header and body scenario is checked with and without interception. sentValue pulls single
 * header values out of the bytes an origin received, and comparisons are done in hex so a mismatch
 * shows which byte differs. A second fixture adds a flow store, letting tests compare the recorded
 * flow with what the origin saw.
 */
#include "InterceptionHarness.h"
#include "tests/support/Deflate.h"
#include "tests/support/RawOrigin.h"

using namespace wendax;

using InterceptionTest = test::InterceptionHarness;

namespace {

// The value of the first header line named `name` (bytes compared exactly), without the
// white space around it; none when there is no such line.
std::optional<QByteArray> sentValue(const QByteArray& headerBlock, const QByteArray& name) {
    // Splits on LF only, so a CRLF line keeps its CR until the trailing trim removes it; the name
    // comparison is case-sensitive. For example "X-Text:  caf\xc3\xa9 \r" yields the bytes
    // "caf\xc3\xa9", and "X-Empty: \r" yields an empty value, not none.
    for (const QByteArray& line : headerBlock.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon) != name)
            continue;
        QByteArray value = line.mid(colon + 1);
        while (!value.isEmpty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove(0, 1);
        while (!value.isEmpty() &&
               (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.chop(1);
        return value;
    }
    return std::nullopt;
}

// An identity for "localhost" from an authority of its own, for a TLS origin.
std::optional<test::RawOrigin::TLSIdentity> localhostIdentity() {
    // Returns none when either certificate cannot be made, so callers can ASSERT on the result;
    // the origin is given the leaf and its key as PEM text.
    const auto originCA = makeCACertificate(QStringLiteral("Origin CA"), QStringLiteral("Origin"));
    if (!originCA)
        return std::nullopt;
    const auto leaf = makeLeafCertificate(QStringLiteral("localhost"), *originCA);
    if (!leaf)
        return std::nullopt;
    return test::RawOrigin::TLSIdentity{leaf->cert->pemData().value(),
                                        leaf->key->pemData().value()};
}

// How a client reaches an origin through the proxy.
struct Route {
    // Label printed in failure messages.
    const char* name;
    // Whose request log the test searches for what arrived.
    test::RawOrigin* origin;
    QString url;
    QStringList arguments; // for curl
};

// An origin in plain HTTP, and one behind a tunnel the proxy decrypts.
QList<Route> plainAndDecrypted(test::RawOrigin& plain, test::RawOrigin& secure,
                               const QString& caFile) {
    // The plain route uses the loopback address, while the decrypted route names localhost so the
    // client's TLS check against caFile has a name to match.
    return {
        {"plain", &plain, QStringLiteral("http://127.0.0.1:%1").arg(plain.port()), {}},
        {"decrypted",
         &secure,
         QStringLiteral("https://localhost:%1").arg(secure.port()),
         {QStringLiteral("--cacert"), caFile}},
    };
}

} // namespace

// One HTTPS fetch must return the origin's answer and produce exactly one request report, carrying
// the full https URL.
TEST_F(InterceptionTest, CurlThroughTheProxyGetsTheOriginAndOneHttpsFlow) {
    const quint16 port = startOrigin();
    ASSERT_NE(port, 0);
    const QString url = QStringLiteral("https://localhost:%1/x").arg(port);
    const auto result = curl({QStringLiteral("--cacert"), caFile, url});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_EQ(result.out, QByteArray("origin GET /x"));
    // Reports arrive asynchronously, so the test waits for the response-completed report before it
    // reads the request lines.
    ASSERT_TRUE(test::waitUntil([&] {
        return reports->reports()
            .join(QLatin1Char('\n'))
            .contains(QLatin1String("responseCompleted"));
    }));
    EXPECT_EQ(requestLines(), QStringList{QStringLiteral("requestHeadReceived GET ") + url});
}

// Asks the proxy, through s_client's -proxy option, for a different server name; the printed leaf
// must carry that name, be issued by the test authority, and verify.
TEST_F(InterceptionTest, ServerNameGetsItsOwnLeafFromTheAuthority) {
    const quint16 port = startOrigin();
    ASSERT_NE(port, 0);
    const auto result =
        test::run(QStringLiteral("openssl"),
                  {"s_client", "-proxy", QStringLiteral("127.0.0.1:%1").arg(proxy->serverPort()),
                   "-connect", QStringLiteral("localhost:%1").arg(port), "-servername", "alt.test",
                   "-showcerts", "-CAfile", caFile, "-verify_hostname", "alt.test"},
                  "Q\n");
    const QByteArray all = result.out + result.err;
    EXPECT_TRUE(all.contains("subject=CN = alt.test")) << all.constData();
    EXPECT_TRUE(all.contains("issuer=CN = Wendax CA, O = Wendax CA")) << all.constData();
    EXPECT_TRUE(all.contains("Verify return code: 0 (ok)")) << all.constData();
}

// A node script sends a message over wss through the proxy and prints the echo; the test expects
// one request with a wss URL and two message reports.
TEST_F(InterceptionTest, WebSocketOverWssIsRecorded) {
    const quint16 port = startOrigin();
    ASSERT_NE(port, 0);
    const auto result = test::run(
        QStringLiteral("node"), {QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/tls/wss_client.js"),
                                 QString::number(proxy->serverPort()), QString::number(port),
                                 caFile, QStringLiteral("hello over wss")});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_EQ(result.out.trimmed(), QByteArray("hello over wss"));
    EXPECT_EQ(
        requestLines(),
        QStringList{QStringLiteral("requestHeadReceived GET wss://localhost:%1/echo").arg(port)});
    // The message both ways and the close are recorded.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !reports->reports().filter(QStringLiteral("webSocketClosed")).isEmpty(); }));
    EXPECT_EQ(reports->reports().filter(QStringLiteral("webSocketMessageReceived")).size(), 2);
}

// A client without the authority file fails with curl's exit code 60, and no request is reported
// for it; the trusted request that follows is the only one recorded.
TEST_F(InterceptionTest, UntrustingClientFailsWithoutAFlow) {
    const quint16 port = startOrigin();
    ASSERT_NE(port, 0);
    const auto result = curl({QStringLiteral("https://localhost:%1/x").arg(port)});
    EXPECT_EQ(result.exitCode, 60) << result.err.constData(); // certificate problem
    // The proxy is still healthy for the next client.
    const auto trusted = curl(
        {QStringLiteral("--cacert"), caFile, QStringLiteral("https://localhost:%1/y").arg(port)});
    EXPECT_EQ(trusted.out, QByteArray("origin GET /y")) << trusted.err.constData();
    EXPECT_EQ(
        requestLines(),
        QStringList{QStringLiteral("requestHeadReceived GET https://localhost:%1/y").arg(port)});
}

// Each header case goes over three routes, and the origin must receive the exact bytes curl read
// from the file; a name with a byte beyond ASCII must be refused with 400 and never reach the
// origin.
TEST_F(InterceptionTest, RequestHeaderBytesReachTheOriginAsTheClientSentThem) {
    // The flow reads header bytes that are not UTF-8 as U+FFFD; the server gets the bytes.
    const auto identity = localhostIdentity();
    ASSERT_TRUE(identity);
    const auto answer = [](const test::RawOrigin::Request& request) {
        // An upgrade is refused: only the handshake's bytes matter here.
        if (request.bytes.contains("Upgrade: websocket"))
            return test::RawOrigin::Reply::of("HTTP/1.1 400 No\r\nContent-Length: 0\r\n\r\n", true);
        return test::RawOrigin::Reply::of("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    };
    test::RawOrigin plain(answer);
    test::RawOrigin secure(answer, identity);

    // Builds the 128 bytes from 0x80 through 0xff, the range HTTP calls obs-text.
    QByteArray obsText;
    for (int byte = 0x80; byte <= 0xff; ++byte)
        obsText += char(byte);
    const struct {
        const char* name;
        QByteArray field;
        QByteArray value;
        bool forwarded; // false: the proxy refuses the request
    } cases[] = {
        {"Latin-1", "X-Latin", "caf\xe9 \xff\xfe", true},
        {"0xff 0xfe alone", "X-Bytes", "\xff\xfe", true},
        {"valid UTF-8", "X-Text", "caf\xc3\xa9 \xe2\x82\xac", true},
        {"every obs-text byte", "X-Obs", "a" + obsText + "z", true},
        {"empty", "X-Empty", "", true},
        {"a byte beyond ASCII in the name", "X-N\xe9me", "v", false},
    };
    // The third route repeats the plain route with WebSocket upgrade headers, so header bytes are
    // checked on the upgrade path as well.
    const QList<Route> routes =
        plainAndDecrypted(plain, secure, caFile) +
        QList<Route>{
            {"WebSocket handshake",
             &plain,
             QStringLiteral("http://127.0.0.1:%1").arg(plain.port()),
             {QStringLiteral("-H"), QStringLiteral("Connection: Upgrade"), QStringLiteral("-H"),
              QStringLiteral("Upgrade: websocket"), QStringLiteral("-H"),
              QStringLiteral("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="), QStringLiteral("-H"),
              QStringLiteral("Sec-WebSocket-Version: 13")}},
        };
    // number runs across all routes and cases, giving each request a unique path for finding it in
    // the origin's log; 3 routes times 6 cases end at /18.
    int number = 0;
    for (const auto& route : routes) {
        for (const auto& c : cases) {
            const QByteArray path = "/" + QByteArray::number(++number);
            // Program arguments are text, so the header line goes to curl in a file.
            const QString file = dir.filePath(QStringLiteral("header-%1").arg(number));
            // curl sends "Name;" as a header with an empty value.
            ASSERT_TRUE(test::writeFile(
                file, c.field + (c.value.isEmpty() ? QByteArray(";") : ": " + c.value) + "\n"));
            // -w prints only the status code to stdout, which the refused case compares with 400,
            // and -o throws away the response body.
            const auto result = curl(
                route.arguments + QStringList{QStringLiteral("-H"), '@' + file,
                                              QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                              QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                                              route.url + QString::fromLatin1(path)});
            std::optional<QByteArray> received;
            // Searches the origin's whole log for this case's unique path; received stays empty if
            // the request never arrived.
            for (const auto& request : route.origin->requests())
                if (request.requestLine().startsWith("GET " + path + " "))
                    received = sentValue(request.headerBlock(), c.field);
            if (!c.forwarded) {
                EXPECT_EQ(result.out, "400") << route.name << ", " << c.name;
                EXPECT_FALSE(received) << route.name << ", " << c.name;
                continue;
            }
            ASSERT_TRUE(received) << route.name << ", " << c.name << ": " << result.err.constData();
            // Compared in hex so a failure prints readable bytes even for values that are not
            // UTF-8.
            EXPECT_EQ(received->toHex(' ').toStdString(), c.value.toHex(' ').toStdString())
                << route.name << ", " << c.name;
        }
    }
}

namespace {

// The same harness with a FlowStore made in the constructor, so completed flows can be looked up
// by URL.
class RecordedInterceptionTest : public test::InterceptionHarness {
protected:
    RecordedInterceptionTest() { store = std::make_shared<FlowStore>(); }

    // The recorded flow of `url` once it has its response or failed.
    std::shared_ptr<Flow> completedFlow(const QString& url) {
        std::shared_ptr<Flow> found;
        // Rescans the whole store on every poll and keeps the last match; found stays null if
        // waitUntil gives up first, which callers check.
        test::waitUntil([&] {
            for (const auto& flow : store->flows())
                if (flow->request()->urlString() == url &&
                    (flow->error() || flow->status() == Flow::Status::responseEnd))
                    found = flow;
            return found != nullptr;
        });
        return found;
    }
};

} // namespace

// A coded request body reaches the server as its exact decoding without its label, or, when it
// does not decode whole, as the client sent it with the label; it is recorded the same way.
TEST_F(RecordedInterceptionTest, CodedRequestBodiesGoOnDecodedWholeOrAsReceived) {
    const auto identity = localhostIdentity();
    ASSERT_TRUE(identity);
    const auto answer = [](const test::RawOrigin::Request&) {
        return test::RawOrigin::Reply::of("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    };
    test::RawOrigin plain(answer);
    test::RawOrigin secure(answer, identity);

    // The cases pair the argument 31 with gzip bodies and 15 with the deflate coding.
    const QByteArray payload = test::deflated("payload", 31);
    const struct {
        const char* name;
        const char* coding;
        QByteArray body;
        std::optional<QByteArray> decoded; // none: goes on as received
    } cases[] = {
        {"one member", "gzip", payload, QByteArray("payload")},
        {"two members", "gzip", test::deflated("first;", 31) + test::deflated("second", 31),
         QByteArray("first;second")},
        {"bytes after the member", "gzip", payload + "TRAILINGJUNK", std::nullopt},
        {"damaged", "gzip", payload.left(12) + "xxxx" + payload.mid(16), std::nullopt},
        {"bytes after a zlib stream", "deflate", test::deflated("payload", 15) + "x", std::nullopt},
    };
    const QList<Route> routes = plainAndDecrypted(plain, secure, caFile);
    // Each case is also sent chunked, so the handling must not depend on a declared length.
    const struct {
        const char* name;
        QStringList arguments;
    } framings[] = {
        {"Content-Length", {}},
        {"chunked", {QStringLiteral("-H"), QStringLiteral("Transfer-Encoding: chunked")}},
    };
    // 2 routes times 2 framings times 5 cases give paths /1 through /20.
    int number = 0;
    for (const auto& route : routes) {
        for (const auto& framing : framings) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(route.name) + ", " + framing.name + ", " + c.name);
                const QByteArray path = "/" + QByteArray::number(++number);
                const QString file = dir.filePath(QStringLiteral("body-%1").arg(number));
                ASSERT_TRUE(test::writeFile(file, c.body));
                const QString url = route.url + QString::fromLatin1(path);
                const auto result =
                    curl(route.arguments + framing.arguments +
                         QStringList{QStringLiteral("-H"),
                                     QStringLiteral("Content-Encoding: ") + QLatin1String(c.coding),
                                     QStringLiteral("--data-binary"), '@' + file, url});
                EXPECT_EQ(result.out, "ok") << result.err.constData();

                // When the body decodes whole, the origin gets the decoded bytes and no
                // Content-Encoding label; otherwise it gets the original bytes with the label
                // kept.
                const QByteArray expected = c.decoded.value_or(c.body);
                std::optional<QByteArray> received;
                std::optional<QByteArray> label;
                for (const auto& request : route.origin->requests())
                    if (request.requestLine().startsWith("POST " + path + " ")) {
                        // indexOf finds the first CRLFCRLF, the blank line that ends the head;
                        // everything after it is compared as the body.
                        received = request.bytes.mid(request.bytes.indexOf("\r\n\r\n") + 4);
                        label = sentValue(request.headerBlock(), "Content-Encoding");
                    }
                ASSERT_TRUE(received);
                EXPECT_EQ(received->toHex(' ').toStdString(), expected.toHex(' ').toStdString());
                EXPECT_EQ(label, c.decoded ? std::nullopt : std::optional<QByteArray>(c.coding));

                const auto flow = completedFlow(url);
                ASSERT_TRUE(flow && flow->request()->body());
                EXPECT_EQ(flow->request()->body()->data().toHex(' ').toStdString(),
                          expected.toHex(' ').toStdString());
                // keepsContentCoding must be true exactly when the body went on still coded, while
                // the recorded header keeps the client's label in both cases.
                EXPECT_EQ(flow->request()->body()->keepsContentCoding(), !c.decoded);
                EXPECT_EQ(flow->request()->headers().headerValue("content-encoding"),
                          QByteArray(c.coding));
            }
        }
    }
}
