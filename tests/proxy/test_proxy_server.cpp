/*
 * Tests for ProxyServer creation, port binding and how it treats the first bytes a client sends on
 * a direct connection. Every test builds the server through the fixture's start helper, which
 * hands one callbacks double, the delegate queue and a recording delegate to ProxyServer::create.
 * sendAndWaitForClose drives a raw QTcpSocket: it writes, reads until the peer closes or five
 * seconds pass without data, and reports whether the connection ended. When the proxy refuses a
 * connection, the delegate's reports must stay empty.
 */
#include "Core/SerialQueue.h"
#include "proxy/ProxyServer.h"
#include "tests/support/EngineDoubles.h"
#include "tls/TLSInterception.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace wendax;

namespace {

class ProxyServerTest : public ::testing::Test {
protected:
    // Returns null after a non-fatal failure, so callers must ASSERT_TRUE the result before using
    // it. With the default port of 0, the tests below expect a nonzero serverPort, so the server
    // ends up on a port chosen at bind time.
    std::unique_ptr<ProxyServer> start(std::uint16_t port = 0) {
        callbacks->port = port;
        auto created = ProxyServer::create(callbacks, queue, delegate);
        if (!created) {
            ADD_FAILURE() << created.error().message.toStdString();
            return nullptr;
        }
        // The value is moved out because a unique_ptr cannot be copied out of the result.
        return std::move(created).value();
    }

    // Every server the fixture creates uses this queue; as the first member it is destroyed last,
    // after callbacks and delegate.
    SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
    std::shared_ptr<test::FixedCallbacks> callbacks = std::make_shared<test::FixedCallbacks>();
    std::shared_ptr<test::RecordingDelegate> delegate = std::make_shared<test::RecordingDelegate>();
};

// Sends `bytes` and waits for the proxy to close; returns what came back.
QByteArray sendAndWaitForClose(const QHostAddress& address, std::uint16_t port,
                               const QByteArray& bytes, bool* closed) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(5000)) {
        ADD_FAILURE() << "cannot connect: " << socket.errorString().toStdString();
        return {};
    }
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    QByteArray received;
    // Stops when the proxy closes or after five seconds with no data. The readAll after the loop
    // collects bytes that arrived together with the close.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        received += socket.readAll();
    received += socket.readAll();
    *closed = socket.state() != QAbstractSocket::ConnectedState;
    return received;
}

// Tells whether IPv6 loopback is usable by binding a throwaway server to ::1 on port 0; the probe
// closes when it goes out of scope.
bool hasIPv6Loopback() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

} // namespace

TEST_F(ProxyServerTest, AsksItsCreationQuestionsOnceInOrder) {
    installTLSInterception(); // the identity pool asks for the CA pair
    const auto server = start();
    ASSERT_TRUE(server);
    // The exact list is compared, so each question must be asked once and in this order, with the
    // listening port last.
    EXPECT_EQ(callbacks->questions(), (QStringList{"caPair", "verifyUpstreamCert", "upstreamProxy",
                                                   "allowRemoteClients", "listenPort"}));
    EXPECT_NE(server->serverPort(), 0);
}

TEST_F(ProxyServerTest, ClosesDirectConnectionsThatAreNotHttpWithoutReply) {
    const auto server = start();
    ASSERT_TRUE(server);
    // One opening names a method the proxy does not serve and the other is a binary byte sequence;
    // both must get no bytes back and a close.
    const QList<QByteArray> openings{"PROPFIND / HTTP/1.1\r\nHost: h\r\n\r\n",
                                     QByteArray("\x16\x03\x01\x00\x2a\x01\x00\x00\x26", 9)};
    for (const QByteArray& opening : openings) {
        bool closed = false;
        EXPECT_EQ(
            sendAndWaitForClose(QHostAddress::LocalHost, server->serverPort(), opening, &closed),
            QByteArray());
        EXPECT_TRUE(closed);
    }
    EXPECT_TRUE(delegate->reports().isEmpty());
}

TEST_F(ProxyServerTest, MalformedRequestIsRefusedWithAReason) {
    const auto server = start();
    ASSERT_TRUE(server);
    bool closed = false;
    const QByteArray answer = sendAndWaitForClose(QHostAddress::LocalHost, server->serverPort(),
                                                  "GET / HTTP/1.1\r\nBad Header\r\n\r\n", &closed);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 Bad Request\r\n")) << answer.toStdString();
    // The reason text comes as the body, after the blank line that ends the head.
    EXPECT_TRUE(answer.endsWith("\r\n\r\ninvalid character in header\n")) << answer.toStdString();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(delegate->reports().isEmpty());
}

TEST_F(ProxyServerTest, AcceptsBothLoopbackAddresses) {
    if (!hasIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this host";
    const auto server = start();
    ASSERT_TRUE(server);
    for (const QHostAddress& address :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        bool closed = false;
        // Only the method token is sent, so the close must come without waiting for the rest of
        // the request; otherwise the read times out and closed stays false.
        sendAndWaitForClose(address, server->serverPort(), "PROPFIND ", &closed);
        EXPECT_TRUE(closed) << address.toString().toStdString();
    }
}

TEST_F(ProxyServerTest, PortInUseFailsWithTheSystemText) {
    QTcpServer other;
    // The port is held by another listener, so the proxy's bind must fail.
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    callbacks->port = other.serverPort();
    const auto created = ProxyServer::create(callbacks, queue, delegate);
    ASSERT_FALSE(created);
    // The error message must be Qt's own address-in-use text, passed through unchanged.
    EXPECT_EQ(created.error().message, QStringLiteral("The bound address is already in use"));
}

TEST_F(ProxyServerTest, ReleaseClosesConnectionsAndFreesThePort) {
    auto server = start();
    ASSERT_TRUE(server);
    const std::uint16_t port = server->serverPort();

    // An idle connection stays open while the server runs.
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(idle.waitForConnected(5000));
    idle.write("GE");
    // "GE" could still become a method, so the proxy must keep waiting; this 300 ms wait has to
    // time out.
    EXPECT_FALSE(idle.waitForDisconnected(300));

    // Destroying the server must close its open connections. The state check also covers a
    // disconnect that already happened during reset.
    server.reset();
    EXPECT_TRUE(idle.state() == QAbstractSocket::UnconnectedState ||
                idle.waitForDisconnected(5000));

    // Binding the same port again shows that the listener was really closed.
    const auto again = start(port);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->serverPort(), port);
}

TEST_F(ProxyServerTest, ClientThatLeavesBeforeSendingIsHarmless) {
    const auto server = start();
    ASSERT_TRUE(server);
    // Twenty connect-and-abort rounds, each resetting the connection before any byte is sent.
    for (int i = 0; i < 20; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->serverPort());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.abort();
    }
    // The server still answers afterwards.
    bool closed = false;
    sendAndWaitForClose(QHostAddress::LocalHost, server->serverPort(), "PROPFIND ", &closed);
    EXPECT_TRUE(closed);
}
