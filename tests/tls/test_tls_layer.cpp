/*
 * Tests the TLS layer a tunnel puts in front of a decrypted connection, driving it with an
 * in-memory client. Every call into the layer runs as a task on the connection queue, while engine
 * work runs on the shared TLS queue; settle drains both in turn before the bytes the layer wrote
 * to the recording client are taken and handed back. Reports go to a recording delegate, and the
 * tests check what the client reads, how many times the socket is told to disconnect, and what is
 * printed on failure.
 */
#include "Core/SerialExecutor.h"
#include "Core/SerialQueue.h"
#include "tls/CertificateAuthority.h"
#include "tls/SecIndentityPool.h"
#include "tls/TLSLayer.h"

#include "TlsTestClient.h"
#include "tests/support/EngineDoubles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace wendax;
using test::MemoryTlsClient;

namespace {

const KeyCertPair& sharedCA() {
    static const KeyCertPair pair =
        makeCACertificate(QStringLiteral("Wendax CA"), QStringLiteral("Wendax CA")).value();
    return pair;
}

// A TLS layer as the tunnel makes it, with a recording client side; every call to the layer
// runs on the connection queue, as in the engine.
class TLSLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        context.queue = &queue;
        context.callbacks = callbacks;
        context.certPool = std::make_shared<SecIndentityPool>(sharedCA());
        context.delegate = reports;
    }
    void TearDown() override {
        // Destroys the layer on the connection queue, the same queue every other call into it
        // uses.
        queue.sync([&] { layer.reset(); });
    }

    void make(const QString& host, std::uint16_t port = 8443) {
        queue.sync([&] { layer = TLSLayer::make(context, host, port, client); });
    }
    void settle() {
        // Three passes let work that bounces between the TLS queue and the connection queue
        // several times finish before the test looks.
        for (int i = 0; i < 3; ++i) {
            tlsQueue().sync([] {});
            queue.sync([] {});
        }
    }
    // What the layer wrote to the client since the last call.
    QByteArray takeWritten() {
        QByteArray bytes;
        // Reading and clearing happen in one task, so no write can slip in between them and be
        // lost.
        queue.sync([&] {
            bytes = client->written();
            client->writes.clear();
        });
        return bytes;
    }
    void input(const QByteArray& bytes) {
        queue.sync([&] { layer->input(bytes); });
    }
    void drive(MemoryTlsClient& tls) {
        for (int round = 0; round < 20; ++round) {
            tls.step();
            const QByteArray out = tls.takeOutput();
            if (!out.isEmpty())
                input(out);
            settle();
            const QByteArray in = takeWritten();
            tls.give(in);
            if (out.isEmpty() && in.isEmpty())
                return;
        }
    }
    int disconnects() {
        int n = 0;
        queue.sync([&] { n = client->disconnects; });
        return n;
    }

    SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
    std::shared_ptr<test::FixedCallbacks> callbacks = std::make_shared<test::FixedCallbacks>();
    std::shared_ptr<test::RecordingDelegate> reports = std::make_shared<test::RecordingDelegate>();
    std::shared_ptr<test::RecordingIODelegate> client =
        std::make_shared<test::RecordingIODelegate>();
    LayerContext context;
    std::shared_ptr<TLSLayer> layer;
};

} // namespace

// An empty host has no identity, so make prints the failure and disconnects the client once; later
// input is then dropped, with nothing written or reported.
TEST_F(TLSLayerTest, HostWithoutIdentityDisconnectsAndIgnoresTheRest) {
    testing::internal::CaptureStdout();
    make(QString());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "cannot initiate abstractTLS unknown\n");
    EXPECT_EQ(disconnects(), 1);
    input("\x16\x03\x01 anything");
    settle();
    EXPECT_TRUE(takeWritten().isEmpty());
    EXPECT_TRUE(reports->reports().isEmpty());
}

TEST_F(TLSLayerTest, RequestInsideIsRecordedAsHttpsAndEndsWithCloseNotify) {
    make(QStringLiteral("tunnel.test"));
    // The client names another server: the certificate follows the name, the URL the tunnel.
    MemoryTlsClient tls(*sharedCA().cert, {QStringLiteral("alt.test")});
    SSL_set1_host(tls.ssl(), "alt.test");
    drive(tls);
    ASSERT_EQ(tls.step(), 1);
    EXPECT_EQ(SSL_get_verify_result(tls.ssl()), X509_V_OK);

    tls.write("GET /x?q=1 HTTP/1.1\r\nHost: tunnel.test:8443\r\n\r\n");
    drive(tls);
    const QStringList lines = reports->milestones();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(),
              QStringLiteral("requestHeadReceived GET https://tunnel.test:8443/x?q=1"));

    // No upstream session in this chain, so the exchange answers 400 and closes: the client
    // gets the answer, then close_notify, then the connection is closed.
    const QByteArray answer = tls.read();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 400 ")) << answer.constData();
    EXPECT_EQ(tls.lastError, SSL_ERROR_ZERO_RETURN);
    EXPECT_EQ(disconnects(), 1);
}

// An untrusted certificate makes the client abort; the layer must disconnect once, print the host
// to stdout and the library's reason to stderr, and report no request.
TEST_F(TLSLayerTest, AbortedHandshakeClosesWithAnErrorLine) {
    make(QStringLiteral("tunnel.test"));
    const auto stranger = makeCACertificate(QStringLiteral("Other"), QStringLiteral("Other"));
    ASSERT_TRUE(stranger);
    MemoryTlsClient tls(*stranger->cert, {});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    drive(tls);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tls.step(), -1);
    EXPECT_EQ(disconnects(), 1);
    EXPECT_NE(out.find("tls error host: tunnel.test\n"), std::string::npos) << out;
    EXPECT_NE(err.find("unknown ca"), std::string::npos) << err;
    EXPECT_TRUE(reports->reports().isEmpty());
}

// A close_notify from the client must end the connection with one disconnect and nothing printed.
TEST_F(TLSLayerTest, ClientCloseNotifyDisconnectsQuietly) {
    make(QStringLiteral("tunnel.test"));
    MemoryTlsClient tls(*sharedCA().cert, {});
    drive(tls);
    ASSERT_EQ(tls.step(), 1);
    SSL_shutdown(tls.ssl());
    testing::internal::CaptureStdout();
    drive(tls);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(disconnects(), 1);
}

TEST_F(TLSLayerTest, SocketGoneMidHandshakeSendsNothingMore) {
    make(QStringLiteral("tunnel.test"));
    MemoryTlsClient tls(*sharedCA().cert, {});
    tls.step();
    const QByteArray hello = tls.takeOutput();
    // Input and close run in one task, so the handshake reply is still pending when the layer
    // closes and nothing may be written after that.
    queue.sync([&] {
        layer->input(hello);
        layer->close(LayerError(QStringLiteral("connection reset")));
    });
    settle();
    EXPECT_TRUE(takeWritten().isEmpty());
    bool decrypting = true;
    // Read on the connection queue like every other layer call.
    queue.sync([&] { decrypting = layer->isDecrypting(); });
    EXPECT_FALSE(decrypting);
    EXPECT_EQ(disconnects(), 0); // the socket is already gone; nobody to tell
}

// The engine thread never waits for the TLS queue: a layer starts while that queue is busy
// with other connections' work, and its handshake runs once the queue gets to it.
TEST_F(TLSLayerTest, StartsWithoutWaitingForABusyTLSQueue) {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    // Holds the TLS queue until go is set.
    tlsQueue().async([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return go; });
    });
    std::atomic<bool> made{false};
    queue.async([&] {
        layer = TLSLayer::make(context, QStringLiteral("tunnel.test"), 8443, client);
        made = true;
    });
    // Polls for up to ten seconds without touching the TLS queue; if make waited for that queue,
    // made would stay false, because the blocker is only released after this loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!made && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(made) << "the layer waited for the TLS queue";
    {
        const std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_one();
    // Waits for the connection queue to finish the make task before the handshake starts.
    queue.sync([] {});

    MemoryTlsClient tls(*sharedCA().cert, {});
    drive(tls);
    EXPECT_EQ(tls.step(), 1);
    EXPECT_EQ(disconnects(), 0);
}
