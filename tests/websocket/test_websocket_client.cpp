/*
 * Exercises WebSocketClient against real peer servers started as child processes and against
 * scripted raw origins. Each test builds an Engine whose SerialQueue owns the client, and every
 * call into the client (make, open, the sends, close, reset) goes through queue.sync. The
 * ClientLog delegate turns callbacks into strings under a mutex, so the test thread can poll them
 * with waitUntil while the engine thread appends. Assertions then compare those strings, which
 * keep the order the callbacks arrived in.
 */
#include "Core/SerialQueue.h"
#include "proxy/upstream/HTTPRequestSession.h"
#include "proxy/websocket/WebSocketClient.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RawOrigin.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <QThread>

#include <mutex>

using namespace wendax;
using test::PeerProcess;
using test::waitUntil;

namespace {

// Records each delegate callback as one prefixed string ("open", "fail:…", "text:…",
// "binary:<hex>", "close:code:reason:clean|unclean"), in arrival order. The mutex is needed
// because callbacks arrive on the engine thread while the test thread reads.
class ClientLog final : public WebSocketClientDelegate {
public:
    // Returns a copy taken under the lock, so callers can iterate while the engine keeps
    // appending.
    std::vector<std::string> events() const {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    // rfind(prefix, 0) only matches at position 0, so has("close") matches "close:4001:…" but not
    // "text:close-me".
    bool has(const std::string& prefix) const {
        for (const auto& e : events())
            if (e.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    std::function<void(const WebSocketMessage&)> onMessage; // engine thread

    void wsClientDidOpen() override { add("open"); }
    void wsClientDidFail(const std::optional<WebSocketError>& error) override {
        // A failure without an error value still logs "fail:", so has("fail") matches either way.
        add("fail:" + (error ? error->description.toStdString() : std::string()));
    }
    void wsClientDidReceiveMessage(const WebSocketMessage& message) override {
        // The message is a variant holding text as QString or binary as QByteArray. Binary is
        // logged as lowercase hex, so the bytes 00 01 fe become "binary:0001fe".
        if (const auto* text = std::get_if<QString>(&message))
            add("text:" + text->toStdString());
        else
            add("binary:" + std::get<QByteArray>(message).toHex().toStdString());
        if (onMessage)
            onMessage(message);
    }
    // A missing reason becomes an empty string, so a clean 1000 close without a reason logs
    // "close:1000::clean".
    void wsClientDidClose(int code, const std::optional<QString>& reason, bool clean) override {
        add("close:" + std::to_string(code) + ":" + reason.value_or("").toStdString() + ":" +
            (clean ? "clean" : "unclean"));
    }

private:
    void add(std::string event) {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

WebSocketRequest handshakeFor(const QString& url, const QByteArray& host) {
    return {url, "GET",
            HttpHeaderCollection::headersFromPairs(
                {{"Host", host},
                 {"Upgrade", "websocket"},
                 {"Connection", "Upgrade"},
                 {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                 {"Sec-WebSocket-Version", "13"},
                 {"Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits"},
                 {"Origin", "http://example.test"}})};
}

// The client on its own engine thread.
struct Engine {
    SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
    HTTPRequestSession session{&queue, false, ProxyConfiguration::none()};
    std::shared_ptr<WebSocketClient> client;
    std::shared_ptr<ClientLog> log = std::make_shared<ClientLog>();

    // Creates the client on the engine queue and reports whether make accepted the request. When
    // make returns null (an ftp URL, or a missing key in the failure test), client stays null and
    // nothing is opened. The delegate is set before open() so that callbacks caused by opening
    // reach the log.
    bool open(const WebSocketRequest& request) {
        bool made = false;
        queue.sync([&] {
            client = WebSocketClient::make(request, &session);
            made = client != nullptr;
            if (client) {
                client->setDelegate(log);
                client->open();
            }
        });
        return made;
    }
    // Drops the client on the engine queue, so its teardown runs on that thread and before session
    // and queue are destroyed.
    ~Engine() {
        queue.sync([&] { client.reset(); });
    }
};

} // namespace

TEST(WebSocketClient, TalksToTheNodeWsServerWithoutExtensionsOrDuplicatedFields) {
    PeerProcess server(
        QStringLiteral("node"),
        {WENDAX_SOURCE_DIR "/tests/data/websocket/echo-server.js", WENDAX_SOURCE_DIR});
    // An empty optional means the server never announced a port. Its captured output is then
    // printed to show why.
    const auto port = server.waitForAnnouncedPort();
    ASSERT_TRUE(port) << server.output().constData();
    const QString url = QStringLiteral("ws://127.0.0.1:%1/chat?room=1").arg(*port);
    Engine engine;
    ASSERT_TRUE(engine.open(handshakeFor(url, "127.0.0.1:" + QByteArray::number(*port))));
    // Waiting for either outcome ends the wait early on a failed handshake; the next assertion
    // then prints the failure text as the last event.
    ASSERT_TRUE(waitUntil([&] { return engine.log->has("open") || engine.log->has("fail"); }));
    ASSERT_TRUE(engine.log->has("open")) << engine.log->events().back();
    // One sync block queues the three sends in this order. The echo server answers each one, so
    // events[1..3] follow "open" at events[0].
    engine.queue.sync([&] {
        EXPECT_TRUE(engine.client->responseHeaders().headerValue("sec-websocket-accept"));
        engine.client->sendText(QStringLiteral("h\u00e9llo"));
        engine.client->sendBinary(QByteArray("\x00\x01\xfe", 3));
        engine.client->sendText(QStringLiteral("headers?"));
    });
    ASSERT_TRUE(waitUntil([&] { return engine.log->events().size() >= 4; }));
    const auto events = engine.log->events();
    EXPECT_EQ(events[1], "text:h\u00e9llo");
    EXPECT_EQ(events[2], "binary:0001fe");
    // The echo server answers "headers?" with the handshake fields it received, as a JSON array of
    // alternating names and values. substr(5) strips "text:", and the loop takes every even index
    // as a name.
    ASSERT_EQ(events[3].rfind("text:", 0), 0u);
    const QJsonArray raw =
        QJsonDocument::fromJson(QByteArray::fromStdString(events[3].substr(5))).array();
    QStringList names;
    for (qsizetype i = 0; i < raw.size(); i += 2)
        names << raw[i].toString().toLower();
    // Each field appears exactly once, so the client did not duplicate fields the request already
    // carried. The extension offer from handshakeFor must have been dropped.
    EXPECT_EQ(names.count(QStringLiteral("sec-websocket-key")), 1);
    EXPECT_EQ(names.count(QStringLiteral("host")), 1);
    EXPECT_EQ(names.count(QStringLiteral("upgrade")), 1);
    EXPECT_EQ(names.count(QStringLiteral("origin")), 1);
    EXPECT_FALSE(names.contains(QStringLiteral("sec-websocket-extensions")));

    // "close-me" makes the echo server close with 4001, which must arrive as a clean close with
    // the server's reason.
    engine.queue.sync([&] { engine.client->sendText(QStringLiteral("close-me")); });
    ASSERT_TRUE(waitUntil([&] { return engine.log->has("close"); }));
    EXPECT_EQ(engine.log->events().back(), "close:4001:server says bye:clean");
}

// The client starts the close here. The expected log holds no close event, because a close the
// client asked for is not reported back.
TEST(WebSocketClient, TalksToPythonWebsocketsAndClosesFirstWhenAsked) {
    PeerProcess server(test::debianPython(),
                       {WENDAX_SOURCE_DIR "/tests/data/websocket/python_peer.py", "server"});
    const auto port = server.waitForAnnouncedPort();
    ASSERT_TRUE(port) << server.output().constData();
    Engine engine;
    ASSERT_TRUE(engine.open(handshakeFor(QStringLiteral("ws://127.0.0.1:%1/").arg(*port),
                                         "127.0.0.1:" + QByteArray::number(*port))));
    ASSERT_TRUE(waitUntil([&] { return engine.log->has("open") || engine.log->has("fail"); }));
    ASSERT_TRUE(engine.log->has("open"));
    engine.queue.sync([&] { engine.client->sendText(QStringLiteral("one")); });
    ASSERT_TRUE(waitUntil([&] { return engine.log->has("text:one"); }));
    engine.queue.sync([&] { engine.client->close(1000, QStringLiteral("bye")); });
    // Closing is ours: nothing more is told; the server sees a clean close.
    QThread::msleep(300);
    EXPECT_EQ(engine.log->events(), (std::vector<std::string>{"open", "text:one"}));
}

// Three ways to fail after open(): an HTTP 404 refusal, a 101 whose Sec-WebSocket-Accept does not
// match the key, and a free port with nothing listening. Each expected string only has to appear
// somewhere in the last "fail:" event.
TEST(WebSocketClient, FailsOnRefusedHandshakesAndUnreachableServers) {
    test::RawOrigin refusing([](const test::RawOrigin::Request&) {
        return test::RawOrigin::Reply::of("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
                                          true);
    });
    test::RawOrigin wrongKey([](const test::RawOrigin::Request&) {
        return test::RawOrigin::Reply::of("HTTP/1.1 101 Switching Protocols\r\nUpgrade: "
                                          "websocket\r\nConnection: Upgrade\r\n"
                                          "Sec-WebSocket-Accept: bm90IHRoZSBrZXk=\r\n\r\n");
    });
    const struct {
        const char* name;
        quint16 port;
        const char* expected;
    } cases[] = {
        {"refused", refusing.port(), "404 Not Found"},
        {"wrong accept key", wrongKey.port(), "does not accept"},
        {"nobody there", test::freeLocalPort(), "Could not connect"},
    };
    for (const auto& c : cases) {
        // A fresh Engine per case keeps each log to one attempt, so back() is that attempt's
        // failure.
        Engine engine;
        ASSERT_TRUE(engine.open(
            handshakeFor(QStringLiteral("ws://127.0.0.1:%1/").arg(c.port), "127.0.0.1")));
        ASSERT_TRUE(waitUntil([&] { return engine.log->has("fail"); })) << c.name;
        EXPECT_NE(engine.log->events().back().find(c.expected), std::string::npos)
            << c.name << ": " << engine.log->events().back();
    }
    // make itself rejects a request with a non-ws scheme, and one whose Sec-WebSocket-Key was
    // removed by setting it to nullopt, so open() returns false without creating a client.
    Engine engine;
    EXPECT_FALSE(engine.open(handshakeFor(QStringLiteral("ftp://127.0.0.1/"), "h")));
    WebSocketRequest noKey = handshakeFor(QStringLiteral("ws://127.0.0.1/"), "h");
    noKey.headers.setHeader("Sec-WebSocket-Key", std::nullopt);
    EXPECT_FALSE(engine.open(noKey));
}
