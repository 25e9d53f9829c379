/*
 * Calls HTTPWriter's head, body, continue and end methods and checks the bytes it passes to its
 * delegate, one piece per writerOutput call. The tests pin down the status line chosen from the
 * request version and code, and how framing and connection headers are replaced for each body
 * type. They also cover the chunked encoding, and check that calls in the wrong order return false
 * and write nothing. serializeResponse is checked as a single call that builds a whole response.
 */
#include "proxy/HTTPWriter.h"

#include <gtest/gtest.h>

using namespace wendax;

namespace {

// Keeps each output call as a separate piece, so tests can check how a head is split, and counts
// finished calls.
class Output final : public HTTPWriterDelegate {
public:
    void writerOutput(const QByteArray& data) override { pieces.append(data); }
    void writerFinished(const std::optional<QString>&) override { ++finished; }
    QByteArray all() const { return pieces.join(); }
    QList<QByteArray> pieces;
    int finished = 0;
};

struct Written {
    // The version given here is the request's, which the writer uses to pick the status line
    // version.
    explicit Written(std::optional<HttpVersion> version = std::nullopt) : writer(version) {
        writer.setDelegate(output);
    }
    std::shared_ptr<Output> output = std::make_shared<Output>();
    HTTPWriter writer;
};

using BodyType = HTTPWriter::BodyType;

} // namespace

TEST(HTTPWriter, LengthFramedHead) {
    Written w;
    // Three pieces: the status line, the header block, then the blank line. With no headers given,
    // only the writer's own Proxy-Connection, Content-Length and Connection lines appear, and 200
    // gets the reason OK.
    ASSERT_TRUE(w.writer.writeHead(200, std::nullopt, std::nullopt, BodyType::contentLength(0)));
    EXPECT_EQ(w.output->pieces,
              (QList<QByteArray>{"HTTP/1.1 200 OK\r\n",
                                 "Proxy-Connection: close\r\nContent-Length: 0\r\n"
                                 "Connection: close\r\n",
                                 "\r\n"}));
}

TEST(HTTPWriter, RewritesFramingAndConnectionHeaders) {
    const auto given = HttpHeaderCollection::headersFromPairs({
        {"Content-Encoding", "gzip"},
        {"X-Keep", "1"},
        {"content-length", "99"},
        {"Transfer-Encoding", "chunked"},
        {"Connection", "keep-alive"},
        {"Proxy-Connection", "keep-alive"},
    });
    // With a body type, the given content-length (whatever its case), Transfer-Encoding,
    // Connection and Proxy-Connection are dropped. They are replaced at the end by
    // Proxy-Connection: close, the framing for that type, and Connection: close. Without a body
    // type, only Proxy-Connection is replaced.
    struct Case {
        std::optional<BodyType> type;
        QByteArray headers;
    };
    // Content-Encoding describes the body the caller hands over, so it stays.
    const QList<Case> cases{
        {BodyType::contentLength(7), "Content-Encoding: gzip\r\nX-Keep: 1\r\n"
                                     "Proxy-Connection: close\r\nContent-Length: 7\r\n"
                                     "Connection: close\r\n"},
        {BodyType::chunked(), "Content-Encoding: gzip\r\nX-Keep: 1\r\nProxy-Connection: close\r\n"
                              "Transfer-Encoding: chunked\r\nConnection: close\r\n"},
        // No body type (an answer to HEAD): framing and Connection stay as given.
        {std::nullopt, "Content-Encoding: gzip\r\nX-Keep: 1\r\ncontent-length: 99\r\n"
                       "Transfer-Encoding: chunked\r\n"
                       "Connection: keep-alive\r\nProxy-Connection: close\r\n"},
    };
    for (const Case& c : cases) {
        Written w;
        ASSERT_TRUE(w.writer.writeHead(200, QByteArray("OK"), given, c.type));
        // Piece one is the header block; piece zero is the status line.
        EXPECT_EQ(w.output->pieces.at(1), c.headers);
    }
}

TEST(HTTPWriter, StatusLineVersionAndReason) {
    struct Case {
        std::optional<HttpVersion> request;
        quint32 code;
        std::optional<QByteArray> reason;
        QByteArray line;
    };
    // 1.0 is echoed, while 2.0, 0.9 and 1.2 give HTTP/1.1, and so does no version at all. An
    // unknown code gets the reason Unknown, and an empty reason still leaves the space before the
    // line break.
    const QList<Case> cases{
        {HttpVersion{1, 0}, 404, std::nullopt, "HTTP/1.0 404 Not Found\r\n"},
        {HttpVersion{2, 0}, 200, std::nullopt, "HTTP/1.1 200 OK\r\n"},
        {HttpVersion{0, 9}, 200, std::nullopt, "HTTP/1.1 200 OK\r\n"},
        {HttpVersion{0, 1}, 200, std::nullopt, "HTTP/0.1 200 OK\r\n"},
        {HttpVersion{1, 2}, 200, std::nullopt, "HTTP/1.1 200 OK\r\n"},
        {std::nullopt, 299, std::nullopt, "HTTP/1.1 299 Unknown\r\n"},
        {std::nullopt, 200, QByteArray(""), "HTTP/1.1 200 \r\n"},
        {std::nullopt, 200, QByteArray("Fine"), "HTTP/1.1 200 Fine\r\n"},
    };
    for (const Case& c : cases) {
        Written w(c.request);
        ASSERT_TRUE(w.writer.writeHead(c.code, c.reason, std::nullopt, std::nullopt));
        EXPECT_EQ(w.output->pieces.at(0), c.line);
    }
}

TEST(HTTPWriter, NeverWritesLineBreaksInsideTheHead) {
    Written w;
    const auto headers = HttpHeaderCollection::headersFromPairs({
        {"X-Ok", "1"},
        {"X-Split", "a\r\nSet-Cookie: evil=1"},
        {"X-Bad\nName", "v"},
        {"X-Lf", "b\nc"},
    });
    // Both the reason and some header names or values contain CR or LF. Such headers are dropped
    // whole and the reason falls back to empty, so only X-Ok and the writer's own lines remain.
    ASSERT_TRUE(w.writer.writeHead(200, QByteArray("OK\r\nX-Injected: 1"), headers,
                                   BodyType::contentLength(0)));
    const QByteArray head = w.output->all();
    EXPECT_EQ(head, "HTTP/1.1 200 \r\nX-Ok: 1\r\nProxy-Connection: close\r\n"
                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(HTTPWriter, ChunkedBody) {
    Written w;
    ASSERT_TRUE(w.writer.writeHead(200, std::nullopt, std::nullopt, BodyType::chunked()));
    // Clears the head pieces so that only the body output is compared.
    w.output->pieces.clear();
    ASSERT_TRUE(w.writer.writeBody("abcdefghijklmnopqrstuvwxyz"));
    ASSERT_TRUE(w.writer.end());
    EXPECT_EQ(w.output->pieces,
              (QList<QByteArray>{"1A\r\nabcdefghijklmnopqrstuvwxyz\r\n", "0\r\n\r\n"}));
    EXPECT_EQ(w.output->finished, 1);
}

TEST(HTTPWriter, ContinueThenFinalResponse) {
    Written w;
    ASSERT_TRUE(w.writer.writeContinue());
    ASSERT_TRUE(w.writer.writeHead(204, std::nullopt, std::nullopt, BodyType::contentLength(0)));
    ASSERT_TRUE(w.writer.end());
    EXPECT_TRUE(
        w.output->all().startsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n"));
    // 8 bytes for HTTP/1.1, one space, 3 for 100, one space, 8 for Continue, and two CRLFs make 25
    // bytes.
    EXPECT_EQ(HTTPWriter::continueResponseData().size(), 25);
}

TEST(HTTPWriter, CallsOutOfOrderFailAndChangeNothing) {
    Written w;
    // Before any head, both body and end are refused.
    EXPECT_FALSE(w.writer.writeBody("x"));
    EXPECT_FALSE(w.writer.end());
    ASSERT_TRUE(w.writer.writeHead(200, std::nullopt, std::nullopt, BodyType::chunked()));
    const int written = int(w.output->pieces.size());
    // A second head, or a continue after the head, fails and adds no output.
    EXPECT_FALSE(w.writer.writeHead(200, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(w.writer.writeContinue());
    EXPECT_EQ(w.output->pieces.size(), written);
    ASSERT_TRUE(w.writer.writeBody("x"));
    // Cut off: no terminating chunk, finished once; afterwards only forceEnd is taken.
    w.writer.forceEnd();
    // The one extra piece is the x chunk; forceEnd adds none of its own.
    EXPECT_EQ(w.output->pieces.size(), written + 1);
    EXPECT_EQ(w.output->finished, 1);
    EXPECT_FALSE(w.writer.end());
    EXPECT_FALSE(w.writer.writeBody("y"));
    // forceEnd reports finished again even after the writer has ended.
    w.writer.forceEnd();
    EXPECT_EQ(w.output->finished, 2);
}

TEST(HTTPWriter, ReleasedDelegateLosesOutputButStateAdvances) {
    HTTPWriter writer;
    {
        // output is destroyed when this block ends, leaving the writer with no live delegate.
        auto output = std::make_shared<Output>();
        writer.setDelegate(output);
    }
    // Head, body and end still succeed, and the writer reaches its ended state while the output
    // goes nowhere.
    ASSERT_TRUE(writer.writeHead(200, std::nullopt, std::nullopt, BodyType::contentLength(1)));
    ASSERT_TRUE(writer.writeBody("x"));
    ASSERT_TRUE(writer.end());
    EXPECT_TRUE(writer.isEnded());
}

TEST(HTTPWriter, SerializeResponse) {
    // An empty body still gets Content-Length 0. Given headers come before the writer's own lines,
    // and the body follows the blank line.
    EXPECT_EQ(HTTPWriter::serializeResponse(400, "Bad request", std::nullopt, {}),
              "HTTP/1.1 400 Bad request\r\nProxy-Connection: close\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n");
    const auto headers = HttpHeaderCollection::headersFromPairs({{"Content-Type", "text/plain"}});
    EXPECT_EQ(HTTPWriter::serializeResponse(502, "Bad Gateway", headers, "down"),
              "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nProxy-Connection: close\r\n"
              "Content-Length: 4\r\nConnection: close\r\n\r\ndown");
}
