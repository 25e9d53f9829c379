// A client that stops reading must stall the server behind it, on every relay road, instead
// of making the proxy buffer what the server sends; and reading again must resume the flow.
#include "Core/SerialQueue.h"
#include "proxy/ProxyServer.h"
#include "tests/support/EngineDoubles.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace wendax;

namespace {

// Thresholds below are in MiB: the stall must come before the origin has sent 48 MiB, and reading
// again must carry the client 16 MiB past the stall point.
constexpr qint64 mib = 1024 * 1024;

// Every socket here, the client's and the origin's listener alike, asks for 64 KiB receive and
// send buffers, so the kernel queues little of an unread stream and a stall reaches the sender
// after a modest amount.
int loopbackSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    return fd;
}

// Port 0 lets bind choose a free port; port and address are stored in network byte order.
sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Reads up to the end of a head; empty when nothing came within the timeout.
QByteArray readHead(int fd, int timeoutMs) {
    QByteArray head;
    char c;
    // Reads one byte per recv so nothing after the blank line is taken from the socket; the
    // timeout bounds each byte, not the whole head, and a peer that closes also yields an empty
    // result.
    while (!head.endsWith("\r\n\r\n")) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0 || ::recv(fd, &c, 1, 0) != 1)
            return {};
        head.append(c);
    }
    return head;
}

// One connection on 127.0.0.1: reads the request head, answers with the prefix made from
// it and then sends `filler` over and over, as fast as the peer takes it, until the peer goes.
class FloodOrigin {
public:
    using Prefix = std::function<QByteArray(const QByteArray& requestHead)>;

    FloodOrigin(Prefix prefix, QByteArray filler)
        : m_prefix(std::move(prefix)), m_filler(std::move(filler)) {
        m_listener = loopbackSocket();
        sockaddr_in address = loopback(0);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    // While flooding, the thread sees m_stop at its next 50 ms poll, but if no client ever
    // connected it first waits out the 20 s accept poll; the listener is closed only after the
    // join.
    ~FloodOrigin() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    qint64 sent() const { return m_sent; }

private:
    void run() {
        pollfd p{m_listener, POLLIN, 0};
        // Serves a single connection; with none within 20 s the thread ends and sent() stays 0.
        if (::poll(&p, 1, 20000) <= 0)
            return;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        const QByteArray head = readHead(fd, 20000);
        // For the tunnel the prefix is empty, so the first pass finds position 0 equal to size 0
        // and switches straight to the filler.
        QByteArray out = m_prefix(head);
        qsizetype position = 0;
        while (!m_stop) {
            if (position == out.size()) {
                out = m_filler;
                position = 0;
            }
            pollfd w{fd, POLLOUT, 0};
            // The short poll keeps the loop checking m_stop while the peer's buffers are full,
            // which is the stall the test waits for.
            if (::poll(&w, 1, 50) <= 0)
                continue;
            // Partial sends just advance position; MSG_NOSIGNAL turns a vanished peer into an
            // error return instead of a SIGPIPE.
            const ssize_t n = ::send(fd, out.constData() + position, size_t(out.size() - position),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // Zero or any error other than EAGAIN and EINTR ends the flood.
            if (n <= 0)
                break;
            position += n;
            // Counts only bytes the kernel accepted, so once every buffer between origin and
            // client is full this counter stops growing.
            m_sent += n;
        }
        ::close(fd);
    }

    Prefix m_prefix;
    QByteArray m_filler;
    int m_listener = -1;
    quint16 m_port = 0;
    // Written by the flood thread and read by the test thread through sent().
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class BackPressureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback answers true for every response head, so the proxy is asked to stream each
        // body.
        callbacks->streamWhen = [](const HTTPResponseHead&, const QByteArray&) { return true; };
        auto created = ProxyServer::create(callbacks, queue, delegate);
        ASSERT_TRUE(created) << created.error().message.toStdString();
        server = std::move(created).value();
    }
    // Drops the proxy while the queue, callbacks and delegate it was created with are still alive.
    void TearDown() override { server.reset(); }

    SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
    std::shared_ptr<test::FixedCallbacks> callbacks = std::make_shared<test::FixedCallbacks>();
    std::shared_ptr<test::RecordingDelegate> delegate = std::make_shared<test::RecordingDelegate>();
    std::unique_ptr<ProxyServer> server;
};

// Checks done every 20 ms; true as soon as it holds, false once timeoutMs has passed without it.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

TEST_F(BackPressureTest, AClientThatStopsReadingStallsTheServerUntilItReadsAgain) {
    // A server-to-client WebSocket binary frame per RFC 6455: the 126 length marker and a 16-bit
    // length of 16384 match the 'w' payload, and the frame carries no mask.
    const QByteArray frame = QByteArray("\x82\x7e\x40\x00", 4) + QByteArray(16384, 'w');
    // One relay path: how the client asks for the origin, what the origin says after reading the
    // head, and what it then repeats.
    struct Road {
        const char* name;
        std::function<QByteArray(quint16 originPort)> request;
        FloodOrigin::Prefix answer;
        QByteArray filler;
    };
    const Road roads[] = {
        {"streamed response",
         [](quint16 port) {
             return QByteArray("GET http://127.0.0.1:") + QByteArray::number(port) +
                    "/big HTTP/1.1\r\nHost: x\r\n\r\n";
         },
         [](const QByteArray&) {
             return QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
         },
         QByteArray(64 * 1024, 'b')},
        {"raw tunnel",
         [](quint16 port) {
             const QByteArray target = "127.0.0.1:" + QByteArray::number(port);
             return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\nhello\r\n\r\n";
         },
         [](const QByteArray&) { return QByteArray(); }, QByteArray(64 * 1024, 't')},
        {"WebSocket",
         [](quint16 port) {
             return QByteArray("GET ws://127.0.0.1:") + QByteArray::number(port) +
                    "/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "\r\n";
         },
         [](const QByteArray& head) {
             // Answers the handshake as RFC 6455 requires: SHA-1 of the client's key joined to the
             // fixed GUID, in base64.
             QByteArray key;
             for (const QByteArray& line : head.split('\n'))
                 if (line.toLower().startsWith("sec-websocket-key:"))
                     key = line.mid(line.indexOf(':') + 1).trimmed();
             const QByteArray accept =
                 QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                          QCryptographicHash::Sha1)
                     .toBase64();
             return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                    accept + "\r\n\r\n";
         },
         frame.repeated(4)},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // A fresh origin per road; it is destroyed, and its thread joined, at the end of the
        // iteration after the client is closed.
        FloodOrigin origin(road.answer, road.filler);
        const int client = loopbackSocket();
        sockaddr_in address = loopback(server->serverPort());
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const QByteArray request = road.request(origin.port());
        ASSERT_EQ(::send(client, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                  request.size());

        // The client reads nothing: the server gets only as far as the buffers on the way.
        ASSERT_TRUE(waitFor([&] { return origin.sent() > 0; }, 20000));
        // Starts at -1 so the first check cannot count as a stall.
        qint64 before = -1;
        EXPECT_TRUE(waitFor(
            [&] {
                // Stalled only when this reading equals the previous check's and has not moved
                // across the 500 ms sleep; a first reading of 100 after -1 does not end the wait,
                // a second 100 with no change during the sleep does.
                const qint64 now = origin.sent();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                return std::exchange(before, now) == now && now == origin.sent();
            },
            20000))
            << "the server never stalled; it sent " << origin.sent() / mib << " MiB";
        const qint64 stalled = origin.sent();
        // Well above the 64 KiB socket buffers on the way, and far below holding the whole unread
        // flood.
        EXPECT_LT(stalled, 48 * mib) << "the proxy buffered what its client did not read";

        // Reading again lets the server go on well past that point.
        qint64 read = 0;
        char buffer[64 * 1024];
        // The client must read 16 MiB beyond what the origin had sent at the stall, which it can
        // do only if the origin resumed.
        const qint64 wanted = stalled + 16 * mib;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (read < wanted && std::chrono::steady_clock::now() < end) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            // The proxy closed or failed; the check below then prints the delegate's milestones.
            if (n <= 0)
                break;
            read += n;
        }
        EXPECT_GE(read, wanted) << delegate->milestones().join(" | ").toStdString();
        EXPECT_GT(origin.sent(), stalled);
        ::close(client);
    }
}
