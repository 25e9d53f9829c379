/*
 * Drives HTTPLayer only through its public input and close calls. Each test builds a Fixture,
 * feeds raw request bytes, then compares the milestone strings on the recording delegate and the
 * bytes and disconnects on the client double. Where a test routes the connection to a TLS or
 * WebSocket layer, it installs a factory that returns a RecordingLayer, so the test can see
 * exactly what that layer was handed. Both factory setters are global, and each test that installs
 * one resets it to nullptr at its end.
 */
#include "proxy/EngineHooks.h"
#include "proxy/HTTPLayer.h"
#include "tests/support/EngineDoubles.h"

#include <gtest/gtest.h>

using namespace wendax;

namespace {

// Stands in for a tunnel or relay layer. It keeps each input chunk as its own list entry and turns
// each close into the error's description, or "none" when closed without one.
class RecordingLayer final : public Layer {
public:
    void input(const QByteArray& data) override { inputs.append(data); }
    void close(const std::optional<LayerError>& error) override {
        closes.append(error ? error->description() : QStringLiteral("none"));
    }
    QList<QByteArray> inputs;
    QStringList closes;
};

// An HTTP layer at the top of a connection with no upstream session: every plain request
// that reaches its end is answered 400 by its exchange.
struct Fixture {
    // Member initialisers run before this body, so the three doubles already exist when the
    // context is filled in and the layer is made.
    Fixture() {
        LayerContext context;
        context.callbacks = callbacks;
        context.delegate = delegate;
        layer = HTTPLayer::make(context, HTTPLayerPosition::top(), client);
    }
    std::shared_ptr<test::FixedCallbacks> callbacks = std::make_shared<test::FixedCallbacks>();
    std::shared_ptr<test::RecordingDelegate> delegate = std::make_shared<test::RecordingDelegate>();
    std::shared_ptr<test::RecordingIODelegate> client =
        std::make_shared<test::RecordingIODelegate>();
    std::shared_ptr<HTTPLayer> layer;
};

} // namespace

// Checks when the port is spelled out. The bool picks the second, secure scheme, and only 443 with
// the secure scheme and 80 with the plain one are dropped. A top position has no prefix at all,
// and the bracketed host on 80 with the secure scheme keeps ":80".
TEST(HTTPLayerPosition, OriginPrefix) {
    struct Case {
        HTTPLayerPosition position;
        QString prefix;
    };
    const QList<Case> cases{
        {HTTPLayerPosition::top(), QString()},
        {HTTPLayerPosition::inside(QStringLiteral("h"), 443, true), QStringLiteral("https://h")},
        {HTTPLayerPosition::inside(QStringLiteral("h"), 8443, true),
         QStringLiteral("https://h:8443")},
        {HTTPLayerPosition::inside(QStringLiteral("h"), 443, false),
         QStringLiteral("http://h:443")},
        {HTTPLayerPosition::inside(QStringLiteral("h"), 80, false), QStringLiteral("http://h")},
        {HTTPLayerPosition::inside(QStringLiteral("[::1]"), 80, true),
         QStringLiteral("https://[::1]:80")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.position.originPrefix(QStringLiteral("http"), QStringLiteral("https")),
                  c.prefix);
}

TEST(HTTPLayer, RequestBodyPiecesReachTheExchangeInOrder) {
    Fixture f;
    const QByteArray request = "POST http://h/p HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world";
    // The 59-byte request goes in as 3-byte pieces, the last one 2 bytes. The head ends at byte
    // 48, so the 11-byte body arrives as 3, 3, 3 and 2 bytes that must be joined into a single
    // requestCompleted.
    for (qsizetype at = 0; at < request.size(); at += 3)
        f.layer->input(request.mid(at, 3));
    // The whole body reached the exchange before it tried to send the request.
    EXPECT_EQ(f.delegate->milestones(),
              (QStringList{QStringLiteral("requestHeadReceived POST http://h/p"),
                           QStringLiteral("requestCompleted 1 hello world"),
                           QStringLiteral("flowFailed 1 URLError()")}));
    EXPECT_TRUE(f.client->written().startsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_EQ(f.client->disconnects, 1);
}

TEST(HTTPLayer, ParseErrorInTheBodyAbortsTheExchangeAndIsRefused) {
    Fixture f;
    // Five body bytes in a valid chunk come first, so the failure happens after the head has
    // already been reported.
    f.layer->input("POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
    f.layer->input("zz\r\n");
    const QStringList reports = f.delegate->milestones();
    // Only the head and the failure are reported; there is no requestCompleted, because the body
    // never ended.
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(
        reports.at(1),
        QStringLiteral("flowFailed 1 HttpParserExecuteError(name: \"HPE_INVALID_CHUNK_SIZE\", "
                       "description: \"HPE_INVALID_CHUNK_SIZE\")"));
    // Nothing of a response was out yet: the client is told why.
    EXPECT_TRUE(f.client->written().startsWith("HTTP/1.1 400 Bad Request\r\n"));
    // The 400 body carries the parser's readable description, not the error name reported to the
    // delegate.
    EXPECT_TRUE(f.client->written().endsWith("\r\n\r\ninvalid character in chunk size header\n"))
        << f.client->written().toStdString();
    EXPECT_EQ(f.client->disconnects, 1);
    // Finished: nothing more is read or reported.
    f.layer->input("GET http://h/ HTTP/1.1\r\n\r\n");
    f.layer->close(std::nullopt);
    EXPECT_EQ(f.delegate->reports().size(), 2);
}

TEST(HTTPLayer, ClientCloseAbortsTheRunningExchange) {
    Fixture f;
    // Content-Length is 10 but only four body bytes follow, so the exchange is still reading its
    // body when the close comes.
    f.layer->input("POST http://h/ HTTP/1.1\r\nContent-Length: 10\r\n\r\nhalf");
    f.layer->close(LayerError(QStringLiteral("Connection reset by peer")));
    EXPECT_EQ(f.delegate->milestones().last(),
              QStringLiteral("flowFailed 1 Connection reset by peer"));
    // A second fixture checks the close without an error, which the layer reports as an abort from
    // the client.
    Fixture g;
    g.layer->input("POST http://h/ HTTP/1.1\r\nContent-Length: 10\r\n\r\nhalf");
    g.layer->close(std::nullopt);
    EXPECT_EQ(g.delegate->milestones().last(),
              QStringLiteral("flowFailed 1 AbortedError(fromClient: true)"));
}

TEST(HTTPLayer, ConnectHandsExactlyTheBytesAfterTheHeadToTheTunnel) {
    auto tls = std::make_shared<RecordingLayer>();
    // The factory returns the same recorder whatever target it is asked for, so the test can
    // inspect what the tunnel received.
    setTLSLayerFactory(
        [&](const LayerContext&, const TunnelTarget&, WeakLayerIODelegate) { return tls; });
    Fixture f;
    f.callbacks->decrypt = true;
    // Nine bytes, given with an explicit length because the literal holds a zero byte that would
    // otherwise end it early.
    const QByteArray hello("\x16\x03\x01\x00\x04"
                           "abcd",
                           9);
    f.layer->input("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n" + hello);
    // The client gets exactly the 200 head and none of the tunnel bytes.
    EXPECT_EQ(f.client->written(),
              "HTTP/1.1 200 Connection Established\r\nProxy-Connection: Close\r\n\r\n");
    // Everything after the blank line arrives as one input, neither split nor merged with the
    // head.
    EXPECT_EQ(tls->inputs, QList<QByteArray>{hello});
    f.layer->input("next");
    f.layer->close(LayerError(QStringLiteral("gone")));
    // Later input and the close error both go straight to the tunnel, and the exchange delegate
    // sees no report at all.
    EXPECT_EQ(tls->inputs.size(), 2);
    EXPECT_EQ(tls->closes, QStringList{QStringLiteral("gone")});
    EXPECT_TRUE(f.delegate->reports().isEmpty());
    // Reset so that later tests are not handed this recorder.
    setTLSLayerFactory(nullptr);
}

TEST(HTTPLayer, UpgradeGoesToTheRelayWithTheRestOfTheStream) {
    std::shared_ptr<RecordingLayer> relay;
    QByteArray upgradedMethod;
    // Captures the head the relay was built from and the relay itself, which is only created once
    // the upgrade happens.
    setWebSocketLayerFactory([&](const LayerContext&, WeakLayerIODelegate,
                                 const HTTPRequestHead& head, const HTTPLayerPosition&) {
        upgradedMethod = head.method;
        relay = std::make_shared<RecordingLayer>();
        return relay;
    });
    Fixture f;
    f.layer->input("GET http://h/chat HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n"
                   "frame");
    ASSERT_TRUE(relay);
    EXPECT_EQ(upgradedMethod, "GET");
    // The bytes after the upgrade head reach the relay as one input.
    EXPECT_EQ(relay->inputs, QList<QByteArray>{"frame"});
    setWebSocketLayerFactory(nullptr);
}

TEST(HTTPLayer, RequestsPipelinedBehindARunningExchangeAreNotRead) {
    Fixture f;
    // No upstream answer comes for a request that is still being sent upstream, so model a
    // running exchange with a request whose body is complete and a session-less 400: the
    // first exchange answers, the second request is never dispatched.
    f.layer->input("GET http://h/a HTTP/1.1\r\n\r\nGET http://h/b HTTP/1.1\r\n\r\n");
    // The second request's head is never reported, even though both requests arrived in the same
    // input.
    EXPECT_EQ(f.delegate->milestones(),
              (QStringList{QStringLiteral("requestHeadReceived GET http://h/a"),
                           QStringLiteral("requestCompleted 1 "),
                           QStringLiteral("flowFailed 1 URLError()")}));
    EXPECT_EQ(f.client->disconnects, 1);
}

TEST(HTTPLayer, ReleasedWriteBackDelegateIsSkipped) {
    Fixture f;
    // Drops the fixture's reference to the client double before any input; the exchange must still
    // run to its failure report.
    f.client.reset();
    f.layer->input("GET http://h/a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(f.delegate->milestones().last(), QStringLiteral("flowFailed 1 URLError()"));
}
