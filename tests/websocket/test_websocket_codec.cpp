/*
 * Unit-tests frame encoding, the incremental WebSocketMessageReader, the close-frame helpers and
 * the server-side handshake driver, without any sockets. Frames are built with
 * WebSocketFrame::encode, masked with a fixed key unless asked otherwise, and fed to a reader.
 * describe flattens the reader's events into strings for comparison. The driver tests pass raw
 * bytes to WebSocketServerDriver::execute and check what it wrote and reported through DriverLog,
 * which needs no lock because everything runs on the test thread.
 */
#include "proxy/websocket/WebSocketFrame.h"
#include "proxy/websocket/WebSocketHandshake.h"
#include "proxy/websocket/WebSocketMessageReader.h"
#include "proxy/websocket/WebSocketServerDriver.h"

#include <gtest/gtest.h>

using namespace wendax;
using Opcode = WebSocketFrame::Opcode;

namespace {

// The masking key for every masked frame here. The reader has to unmask with it, so payloads come
// out unchanged.
const std::array<std::uint8_t, 4> key{0x37, 0xfa, 0x21, 0x3d};

// Defaults to a final, masked frame, which is what a client sends. Passing masked=false gives a
// server-style frame for the readers that expect unmasked input.
QByteArray frame(Opcode opcode, const QByteArray& payload, bool fin = true, bool masked = true) {
    return WebSocketFrame{fin, opcode, payload}.encode(masked ? std::optional(key) : std::nullopt);
}

// A compact, comparable form of what a reader produced.
std::vector<std::string> describe(const std::vector<WebSocketEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        switch (e.kind) {
        case WebSocketEvent::Kind::Text:
            out.push_back("text:" + e.text.toStdString());
            break;
        case WebSocketEvent::Kind::Binary:
            out.push_back("binary:" + std::to_string(e.data.size()) + ":" +
                          e.data.left(8).toHex().toStdString());
            break;
        case WebSocketEvent::Kind::Ping:
            out.push_back("ping:" + e.data.toStdString());
            break;
        case WebSocketEvent::Kind::Pong:
            out.push_back("pong:" + e.data.toStdString());
            break;
        case WebSocketEvent::Kind::Close:
            out.push_back("close:" + std::to_string(e.closeCode) + ":" +
                          e.reason.value_or(QStringLiteral("<none>")).toStdString());
            break;
        }
    }
    return out;
}

} // namespace

TEST(WebSocketCodec, ReadsEveryFrameShapeWhereverTheBytesAreCut) {
    // Four UTF-8 bytes. e9.left(1) is the first byte of a two-byte character, so the fragment case
    // splits a character across two frames. The reader must therefore check UTF-8 on the whole
    // message, not on each frame.
    const QByteArray e9 = QString::fromUtf8("\u00e9\u00e9").toUtf8(); // two 2-byte characters
    QByteArray mid(300, 'm');
    // Byte i is i*7 truncated to a char, which gives the expected prefix 00 07 0e 15 1c 23 2a 31.
    // 70000 is above 65535, so it forces the 64-bit length form. mid's 300 bytes are above 125, so
    // it forces the 16-bit form.
    QByteArray big(70000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    const struct Case {
        const char* name;
        QByteArray wire;
        std::vector<std::string> events;
    } cases[] = {
        {"text", frame(Opcode::Text, "hello"), {"text:hello"}},
        {"empty text", frame(Opcode::Text, ""), {"text:"}},
        {"16-bit length", frame(Opcode::Binary, mid), {"binary:300:6d6d6d6d6d6d6d6d"}},
        {"64-bit length", frame(Opcode::Binary, big), {"binary:70000:00070e151c232a31"}},
        {"ping and pong",
         frame(Opcode::Ping, "p1") + frame(Opcode::Pong, "p2"),
         {"ping:p1", "pong:p2"}},
        {"fragments with a ping between",
         frame(Opcode::Text, "he" + e9.left(1), false) + frame(Opcode::Ping, "x") +
             frame(Opcode::Continuation, e9.mid(1), false) +
             frame(Opcode::Continuation, "llo", true),
         {"ping:x", "text:he\u00e9\u00e9llo"}},
        {"close with reason",
         frame(Opcode::Close, encodeClosePayload(1000, "bye")),
         {"close:1000:bye"}},
        {"close without status", frame(Opcode::Close, ""), {"close:1005:<none>"}},
        {"nothing after close",
         frame(Opcode::Close, "") + frame(Opcode::Text, "late"),
         {"close:1005:<none>"}},
    };
    for (const Case& c : cases) {
        // Splits each wire at every offset from 0 to its full size and feeds the halves in turn to
        // a fresh reader. This includes an empty first feed and an empty second feed. Only the
        // 70000-byte case is over 2000 bytes, and it steps by 997 to keep the loop short. Neither
        // feed may error, and the two event lists together must equal the expected list.
        for (qsizetype cut = 0; cut <= c.wire.size(); cut += (c.wire.size() > 2000 ? 997 : 1)) {
            WebSocketMessageReader reader(true);
            auto first = reader.feed(QByteArrayView(c.wire).first(cut));
            auto second = reader.feed(QByteArrayView(c.wire).sliced(cut));
            ASSERT_FALSE(first.error || second.error) << c.name << " cut " << cut;
            auto events = describe(first.events);
            const auto more = describe(second.events);
            events.insert(events.end(), more.begin(), more.end());
            EXPECT_EQ(events, c.events) << c.name << " cut " << cut;
        }
    }
}

// Each case gives a reader one bad wire and expects the close code the reader chose. 1002 is a
// protocol error, 1009 a message too big and 1007 a bad text payload.
TEST(WebSocketCodec, FailsTheConnectionWithTheRightCode) {
    QByteArray rsv = frame(Opcode::Text, "x");
    // Sets 0x40, the RSV1 bit, in the first header byte.
    rsv[0] = char(rsv[0] | 0x40);
    QByteArray hugeHeader("\x82\xff", 2);                  // masked binary, 64-bit length
    hugeHeader += QByteArray::fromHex("0000000100000000"); // 4 GiB, no payload needed
    // The most significant bit of the 64-bit length is set, which no valid frame length may have.
    // This gives 1002 rather than 1009.
    QByteArray negative("\x82\xff", 2);
    negative += QByteArray::fromHex("8000000000000000");
    const struct Case {
        const char* name;
        bool expectMasked;
        QByteArray wire;
        int code;
    } cases[] = {
        {"unmasked client frame", true, frame(Opcode::Text, "x", true, false), 1002},
        {"masked server frame", false, frame(Opcode::Text, "x", true, true), 1002},
        {"over the size cap", true, hugeHeader, 1009},
        {"impossible length", true, negative, 1002},
        {"reserved bit", true, rsv, 1002},
        {"unknown opcode", true, frame(Opcode(0x3), "x"), 1002},
        {"long control frame", true, frame(Opcode::Ping, QByteArray(126, 'p')), 1002},
        {"fragmented control frame", true, frame(Opcode::Ping, "p", false), 1002},
        {"continuation without a message", true, frame(Opcode::Continuation, "x"), 1002},
        {"message inside a message", true,
         frame(Opcode::Text, "a", false) + frame(Opcode::Text, "b"), 1002},
        {"text that is not UTF-8", true, frame(Opcode::Text, "\xc3\x28"), 1007},
        {"close code 1005 on the wire", true, frame(Opcode::Close, encodeClosePayload(1005, "")),
         1002},
        {"close with one byte", true, frame(Opcode::Close, "\x03"), 1002},
        {"close reason not UTF-8", true,
         frame(Opcode::Close, encodeClosePayload(1000, "") + "\xff"), 1007},
    };
    for (const Case& c : cases) {
        // A 1 MiB cap lets hugeHeader fail on its announced length alone. Afterwards a valid frame
        // produces no events, so the reader stays failed once it has errored.
        WebSocketMessageReader reader(c.expectMasked, 1024 * 1024);
        const auto result = reader.feed(c.wire);
        ASSERT_TRUE(result.error.has_value()) << c.name;
        EXPECT_EQ(result.error->closeCode, c.code) << c.name;
        EXPECT_TRUE(reader.feed(frame(Opcode::Text, "after")).events.empty()) << c.name;
    }
    // A message assembled from small frames is capped too.
    WebSocketMessageReader reader(true, 10);
    const auto result = reader.feed(frame(Opcode::Text, "123456", false) +
                                    frame(Opcode::Continuation, "789012", true));
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->closeCode, 1009);
}

// makeCloseFrame never puts 1005, 1006 or 1015 on the wire. 1005 becomes an empty payload, and
// 1006 and 1015 go out as 1001 with the reason kept. 1000 and the application code 4001 pass
// through unchanged.
TEST(WebSocketCodec, CloseCodesThatOnlyDescribeAClosureNeverGoOnTheWire) {
    const struct {
        int code;
        QByteArray payload;
    } cases[] = {
        {1000, encodeClosePayload(1000, "done")},
        {4001, encodeClosePayload(4001, "done")},
        {1005, QByteArray()},
        {1006, encodeClosePayload(1001, "done")},
        {1015, encodeClosePayload(1001, "done")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeCloseFrame(c.code, QStringLiteral("done")).payload, c.payload) << c.code;
    // 200 é characters take 400 UTF-8 bytes. The 2-byte code plus the reason must still fit the
    // 125-byte control-frame limit, so the reason has to be shortened.
    const QByteArray longReason = encodeClosePayload(1000, QString(200, QChar(0x00e9)));
    EXPECT_LE(longReason.size(), 125);
}

namespace {

// Stands in for the driver's owner. It hands out `fields` when asked for extra response fields,
// collects every written byte in `written`, and appends each callback to `events` in order.
class DriverLog final : public WebSocketServerDriverDelegate {
public:
    std::optional<QMap<QByteArray, QByteArray>> fields;
    QByteArray written;
    std::vector<std::string> events;

    std::optional<QMap<QByteArray, QByteArray>> wsServerDriverWillOpen() override { return fields; }
    void wsServerDriverDidOpen() override { events.push_back("open"); }
    void wsServerDriverWrite(const QByteArray& bytes) override { written += bytes; }
    void wsServerDriverDidReceiveMessage(const WebSocketMessage& message) override {
        if (const auto* text = std::get_if<QString>(&message))
            events.push_back("text:" + text->toStdString());
        else
            events.push_back("binary:" + std::get<QByteArray>(message).toStdString());
    }
    void wsServerDriverDidReceivePing(const std::optional<QByteArray>& payload) override {
        events.push_back("ping:" + payload.value_or("<none>").toStdString());
    }
    void wsServerDriverDidReceivePong(const std::optional<QByteArray>&) override {
        events.push_back("pong");
    }
    void wsServerDriverDidFail(const std::optional<WebSocketError>& error) override {
        events.push_back("fail:" + (error ? error->description.toStdString() : ""));
    }
    void wsServerDriverDidClose(int code, const std::optional<QString>& reason) override {
        events.push_back("close:" + std::to_string(code) + ":" +
                         reason.value_or(QStringLiteral("<none>")).toStdString());
    }
};

// Uses "WebSocket" in mixed case and a Connection list "keep-alive, Upgrade". make must therefore
// compare values case-insensitively and find the Upgrade token inside a list.
WebSocketRequest handshake() {
    return {
        QStringLiteral("ws://h/chat"), "GET",
        HttpHeaderCollection::headersFromPairs({{"Host", "h"},
                                                {"Upgrade", "WebSocket"},
                                                {"Connection", "keep-alive, Upgrade"},
                                                {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                                {"Sec-WebSocket-Version", "13"}})};
}

} // namespace

// The delegate offers its own Accept, Upgrade and Extensions. The written response keeps the
// driver's Upgrade and Connection, and an Accept computed from the request key instead of
// "upstream-key". The extension offer is dropped. Protocol and X-Server follow the driver's own
// fields.
TEST(WebSocketServerDriver, AnswersTheHandshakeWithItsOwnKeyFieldsWinning) {
    auto driver = WebSocketServerDriver::make(handshake());
    ASSERT_TRUE(driver);
    auto log = std::make_shared<DriverLog>();
    log->fields = QMap<QByteArray, QByteArray>{{"Sec-WebSocket-Accept", "upstream-key"},
                                               {"Upgrade", "something"},
                                               {"Sec-WebSocket-Extensions", "permessage-deflate"},
                                               {"Sec-WebSocket-Protocol", "chat"},
                                               {"X-Server", "1"}};
    driver->setDelegate(log);
    driver->start();
    EXPECT_EQ(log->written.toStdString(), "HTTP/1.1 101 Switching Protocols\r\n"
                                          "Upgrade: websocket\r\n"
                                          "Connection: Upgrade\r\n"
                                          "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                                          "Sec-WebSocket-Protocol: chat\r\n"
                                          "X-Server: 1\r\n\r\n");
    EXPECT_EQ(log->events, (std::vector<std::string>{"open"}));

    // The client's close is answered with the same code before it is told.
    log->written.clear();
    driver->execute(frame(Opcode::Ping, "") + frame(Opcode::Text, "hi") +
                    frame(Opcode::Close, encodeClosePayload(4000, "bye")));
    EXPECT_EQ(log->events,
              (std::vector<std::string>{"open", "ping:<none>", "text:hi", "close:4000:bye"}));
    EXPECT_EQ(log->written, frame(Opcode::Close, encodeClosePayload(4000, "bye"), true, false));
    // After the close exchange a send writes nothing, so written still holds only the close reply.
    driver->sendText(QStringLiteral("too late"));
    EXPECT_EQ(log->written, frame(Opcode::Close, encodeClosePayload(4000, "bye"), true, false));
}

// Each refusal either changes the method to POST or removes one required field by setting it to
// nullopt. make must return null for every one.
TEST(WebSocketServerDriver, RefusesWhatIsNotAHandshakeAndFailsOnBadFrames) {
    const struct {
        const char* name;
        QByteArray method;
        QByteArray dropped;
    } refusals[] = {
        {"POST", "POST", ""},
        {"no upgrade", "GET", "upgrade"},
        {"no connection", "GET", "connection"},
        {"no key", "GET", "sec-websocket-key"},
        {"no version", "GET", "sec-websocket-version"},
    };
    for (const auto& r : refusals) {
        WebSocketRequest request = handshake();
        request.method = r.method;
        if (!r.dropped.isEmpty())
            request.headers.setHeader(r.dropped, std::nullopt);
        EXPECT_FALSE(WebSocketServerDriver::make(request)) << r.name;
    }

    auto driver = WebSocketServerDriver::make(handshake());
    auto log = std::make_shared<DriverLog>();
    driver->setDelegate(log);
    driver->start();
    log->written.clear();
    // A client frame must be masked, so this fails the connection. The second event is the fail
    // report that follows "open".
    driver->execute(frame(Opcode::Text, "unmasked", true, false));
    ASSERT_EQ(log->events.size(), 2u);
    EXPECT_EQ(log->events[1].rfind("fail:", 0), 0u);
    // The client is told why before the connection ends.
    ASSERT_GE(log->written.size(), 4);
    // 0x88 is a final close frame. Byte 1 is its length, and bytes 2 and 3 hold the status
    // big-endian: 0x03ea is 1002.
    EXPECT_EQ(log->written[0], char(0x88));
    EXPECT_EQ(log->written.mid(2, 2), QByteArray("\x03\xea"));
}
