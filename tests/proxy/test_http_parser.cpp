/*
 * Feeds raw request bytes into HTTPParser and records, through a delegate, the begin, head, body
 * and complete callbacks it makes. execute returns either the count of bytes consumed or an error
 * carrying a name. The tests check that split input, the delegate's answer to the head, non-UTF-8
 * bytes and malformed input each give the expected callbacks and result. Request fixtures are
 * loaded by file name from the shared test support.
 */
#include "proxy/HTTPParser.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

using namespace wendax;

namespace {

// Keeps begin, head and complete in call order, every head, and the body pieces joined into one
// array. The answer field is what it returns from the head callback, so a test can set it before
// executing.
class Recorder final : public HttpRequestParserDelegate {
public:
    void onMessageBegin() override { events.append("begin"); }
    HeadersCompleteIndicator onRequestHeadersComplete(const HTTPRequestHead& head,
                                                      bool isUpgrade) override {
        heads.append(head);
        upgrade = isUpgrade;
        events.append("head");
        return answer;
    }
    void onBody(const QByteArray& data) override { body += data; }
    void onMessageComplete() override { events.append("complete"); }

    HeadersCompleteIndicator answer = HeadersCompleteIndicator::Default;
    QList<HTTPRequestHead> heads;
    QByteArray body;
    QList<QByteArray> events;
    bool upgrade = false;
};

QByteArray fixture(const char* name) {
    return test::fixture("proxy", name);
}

// recorder is declared before parser, so it is built first and can be handed to the parser's
// constructor.
struct Parsed {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    HTTPParser parser{recorder, HttpMessageType::Request};
};

} // namespace

TEST(HTTPParser, HeadSplitAtEveryByteGivesTheSameHead) {
    for (const char* name : {"curl-get.http", "curl-post-chunked.http", "chromium-get.http"}) {
        const QByteArray bytes = fixture(name);
        Parsed whole;
        ASSERT_TRUE(whole.parser.execute(bytes)) << name;
        ASSERT_EQ(whole.recorder->heads.size(), 1) << name;
        // Tries every split point from one byte in to one byte before the end, so every boundary
        // inside the request line, headers and body is crossed once.
        for (qsizetype split = 1; split < bytes.size(); ++split) {
            Parsed pieces;
            // Both halves must succeed and together give the same heads, body and event order as
            // one execute of the whole fixture.
            const auto first = pieces.parser.execute(bytes.left(split));
            const auto second = pieces.parser.execute(bytes.mid(split));
            ASSERT_TRUE(first && second) << name << " split " << split;
            ASSERT_EQ(pieces.recorder->heads, whole.recorder->heads) << name << " split " << split;
            EXPECT_EQ(pieces.recorder->body, whole.recorder->body) << name << " split " << split;
            EXPECT_EQ(pieces.recorder->events, whole.recorder->events) << name;
        }
    }
}

TEST(HTTPParser, BuildsHeadFromCurlRequest) {
    Parsed p;
    const QByteArray bytes = fixture("curl-get.http");
    // The whole fixture is consumed in one call; value is the count of bytes used.
    ASSERT_EQ(p.parser.execute(bytes).value(), bytes.size());
    const HTTPRequestHead& head = p.recorder->heads.at(0);
    EXPECT_EQ(head.method, "GET");
    // The target is kept as sent, with %41 left undecoded.
    EXPECT_EQ(head.url, "http://example.test/a/b?q=%41&x=1");
    EXPECT_EQ(head.httpVersion, (HttpVersion{1, 1}));
    // Repeated names stay separate and in order; an empty value stays empty.
    EXPECT_EQ(head.headers.headerValue("x-empty"), QByteArray(""));
    QList<QByteArray> cookies;
    for (const auto& item : head.headers)
        if (item.field == "Cookie")
            cookies.append(item.value);
    EXPECT_EQ(cookies, (QList<QByteArray>{"a=1", "b=2"}));
    EXPECT_EQ(p.recorder->events, (QList<QByteArray>{"begin", "head", "complete"}));
}

TEST(HTTPParser, ChunkedBodyArrivesWithoutFraming) {
    Parsed p;
    ASSERT_TRUE(p.parser.execute(fixture("curl-post-chunked.http")));
    EXPECT_EQ(p.recorder->body, "hello chunked world");
    EXPECT_EQ(p.recorder->events.last(), "complete");
}

TEST(HTTPParser, HeaderBytesThatAreNotUtf8BecomeReplacementCharactersAndStayAsSentForTheWire) {
    Parsed p;
    ASSERT_TRUE(p.parser.execute("GET http://h/ HTTP/1.1\r\nX-Text: caf\xc3\xa9\r\nX-Bin: a\xff"
                                 "b\r\n\r\n"));
    const HTTPRequestHead& head = p.recorder->heads.at(0);
    // headers holds the decoded text, with the bad 0xff byte as U+FFFD, while wireHeaders keeps
    // every header value byte for byte as it arrived.
    EXPECT_EQ(head.headers.headerValue("x-bin"), QString(QStringLiteral("a\uFFFDb")).toUtf8());
    EXPECT_EQ(head.wireHeaders().headerValue("x-bin"), QByteArray("a\xff"
                                                                  "b"));
    EXPECT_EQ(head.wireHeaders().headerValue("x-text"), QByteArray("caf\xc3\xa9"));
    // A head all in UTF-8 is held once.
    Parsed text;
    ASSERT_TRUE(text.parser.execute("GET http://h/ HTTP/1.1\r\nX-Text: caf\xc3\xa9\r\n\r\n"));
    EXPECT_FALSE(text.recorder->heads.at(0).sentHeaders);
}

TEST(HTTPParser, TargetThatIsNotUtf8FailsWithoutCallingTheDelegate) {
    Parsed p;
    // A 0xff byte in the target makes the head callback fail under the headers_complete callback
    // error name, before the recorder sees any head.
    const auto result = p.parser.execute("GET http://h/\xff HTTP/1.1\r\n\r\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().name, "HPE_CB_headers_complete");
    EXPECT_TRUE(p.recorder->heads.isEmpty());
}

TEST(HTTPParser, ConnectStopsAfterTheHeadAndLeavesTheRest) {
    Parsed p;
    // This answer tells the parser to read nothing past the head.
    p.recorder->answer = HeadersCompleteIndicator::NoBodyOrFurtherResponses;
    const QByteArray head = fixture("chromium-connect.http");
    const QByteArray tunnel("\x16\x03\x01\x00\x05hello", 10);
    // Head plus ten tunnel bytes; consumed must equal the head alone, so the caller knows where
    // the rest begins.
    const auto consumed = p.parser.execute(head + tunnel);
    ASSERT_TRUE(consumed);
    EXPECT_EQ(consumed.value(), head.size());
    // CONNECT is flagged as an upgrade, and its target stays in host:port form.
    EXPECT_TRUE(p.recorder->upgrade);
    EXPECT_EQ(p.recorder->heads.at(0).url, "example.test:443");
    EXPECT_TRUE(p.recorder->body.isEmpty());
}

TEST(HTTPParser, HeadAnsweredWithNoBodyReadsNoBody) {
    Parsed p;
    // With NoBody the parser completes at the head, so the three bytes that Content-Length
    // declares are never awaited.
    p.recorder->answer = HeadersCompleteIndicator::NoBody;
    ASSERT_TRUE(p.parser.execute("HEAD http://h/ HTTP/1.1\r\nContent-Length: 3\r\n\r\n"));
    EXPECT_EQ(p.recorder->events, (QList<QByteArray>{"begin", "head", "complete"}));
}

TEST(HTTPParser, MalformedInputFailsAndKeepsFailing) {
    // In order: a control byte in the method, a header line without a colon, a chunk size that
    // isn't hex, a bad version, and a 100 KiB header value.
    const QList<QByteArray> inputs{
        "PROPFIND\x01 / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "GET / HTTP/9.9x\r\n\r\n",
        "GET / HTTP/1.1\r\nX: " + QByteArray(100 * 1024, 'a') + "\r\n\r\n",
    };
    for (const QByteArray& input : inputs) {
        Parsed p;
        const auto first = p.parser.execute(input);
        ASSERT_FALSE(first) << input.left(40).toStdString();
        const int events = int(p.recorder->events.size());
        // A valid request after the failure must fail with the same name and add no events,
        // because the parser stays in its error state.
        const auto again = p.parser.execute("GET / HTTP/1.1\r\n\r\n");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().name, first.error().name);
        EXPECT_EQ(p.recorder->events.size(), events);
    }
}

TEST(HTTPParser, ErrorPrintsTypeAndFields) {
    Parsed p;
    const auto result = p.parser.execute("GET / HTTP/1.1\r\nBad Header\r\n\r\n");
    ASSERT_FALSE(result);
    // The same name is printed in both fields.
    EXPECT_EQ(result.error().printed(),
              QStringLiteral("HttpParserExecuteError(name: \"%1\", description: \"%1\")")
                  .arg(result.error().name));
}

TEST(HTTPParser, ReleasedDelegateIsSkipped) {
    auto recorder = std::make_shared<Recorder>();
    HTTPParser parser(recorder, HttpMessageType::Request);
    // Resetting the only outside reference leaves the parser with no live delegate to call.
    recorder.reset();
    // No delegate to accept the head: the head is refused, nothing crashes.
    EXPECT_FALSE(parser.execute("GET http://h/ HTTP/1.1\r\n\r\n"));
}
