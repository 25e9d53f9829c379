/*
 * Exercises the server-side TLS engine on its own by pairing it with an in-memory client and
 * moving bytes between them by hand. The fixture opens an engine for a host name with a fresh
 * identity pool and a serial connection queue, then attaches a Recorder that keeps every decrypt,
 * encrypt and close report in arrival order. drive feeds client output to the engine, waits for
 * the TLS queue and the connection queue to drain, and hands the engine's encrypted output back to
 * the client, repeating until a round moves nothing. The tests then check the recorded events and
 * the client's view of the handshake, data, shutdown, errors and release.
 */
#include "Core/SerialExecutor.h"
#include "Core/SerialQueue.h"
#include "tls/CertificateAuthority.h"
#include "tls/SSLAbstractServer.h"
#include "tls/SecIndentityPool.h"

#include "TlsTestClient.h"

#include <openssl/err.h>
#include <openssl/sslerr.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace wendax;
using test::MemoryTlsClient;

namespace {

// Built once on first use and shared by every test and by every pool the fixture makes, so
// certificates issued in different tests chain to the same root the clients are given.
const KeyCertPair& sharedCA() {
    static const KeyCertPair pair =
        makeCACertificate(QStringLiteral("Wendax CA"), QStringLiteral("Wendax CA")).value();
    return pair;
}

// Records the engine's reports in the order they arrive on the connection queue.
class Recorder : public SSLAbstractServerDelegate {
public:
    // One report from the engine: kind says which delegate call arrived, data carries the bytes
    // for decrypt and encrypt reports, and error is filled only on a close that carries a failure.
    struct Event {
        enum Kind { decrypt, encrypt, close } kind;
        QByteArray data;
        std::optional<TLSEngineError> error;
    };

    void serverDidDecrypt(const QByteArray& data) override { add({Event::decrypt, data, {}}); }
    void serverDidEncrypt(const QByteArray& data) override { add({Event::encrypt, data, {}}); }
    void serverDidClose(const std::optional<TLSEngineError>& error) override {
        add({Event::close, {}, error});
    }

    // Returns a copy taken under the lock, so callers can iterate over it while the engine keeps
    // appending from the connection queue.
    std::vector<Event> events() {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Encrypted output not yet handed to the client.
    QByteArray takeEncrypted() {
        const std::lock_guard lock(m_mutex);
        QByteArray bytes;
        // m_taken is a cursor over all events, not only encrypt ones, so each call resumes after
        // the last event it examined and no encrypt report is returned twice; decrypt and close
        // events it passes over stay visible through events().
        for (; m_taken < m_events.size(); ++m_taken)
            if (m_events[m_taken].kind == Event::encrypt)
                bytes += m_events[m_taken].data;
        return bytes;
    }
    // Concatenates every decrypt report since the connection opened; it keeps no cursor, so
    // repeated calls return the growing whole.
    QByteArray decrypted() {
        QByteArray bytes;
        for (const auto& e : events())
            if (e.kind == Event::decrypt)
                bytes += e.data;
        return bytes;
    }
    // Counts close reports, letting tests require that the engine reports the end exactly once, or
    // not at all.
    int closes() {
        int n = 0;
        for (const auto& e : events())
            n += e.kind == Event::close;
        return n;
    }

private:
    // Reached from the delegate methods; the mutex orders these appends against the readers on the
    // test thread.
    void add(Event e) {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    std::mutex m_mutex;
    std::vector<Event> m_events;
    // Index of the first event takeEncrypted has not yet examined; starts at zero and only grows.
    size_t m_taken = 0;
};

class SSLAbstractServerTest : public ::testing::Test {
protected:
    // The recorder is created along with the connection and attached in open, so it exists before
    // the engine can report anything.
    struct Connection {
        std::shared_ptr<SSLAbstractServer> engine;
        std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    };

    // Makes an engine that serves host's identity from the fixture pool and reports on the fixture
    // queue, then attaches the connection's recorder as its delegate.
    Connection open(const QString& host) {
        Connection c;
        auto engine = SSLAbstractServer::make(pool, host, &queue);
        EXPECT_TRUE(engine);
        c.engine = *engine;
        c.engine->setDelegate(c.recorder);
        return c;
    }

    // Waits until the TLS queue and the connection queue have run everything posted so far,
    // including the write that a completed handshake queues behind itself.
    void settle() {
        // One pass drains what is already posted; the second drains what that work posted to the
        // other queue in turn.
        for (int i = 0; i < 2; ++i) {
            tlsQueue().sync([] {});
            queue.sync([] {});
        }
    }

    // Moves bytes both ways until neither side has anything more to say.
    void drive(MemoryTlsClient& client, Connection& c) {
        // Ends on the first round in which the client produced nothing and the engine emitted
        // nothing, so a handshake finishes in a few rounds; 20 only caps a conversation that never
        // goes quiet.
        for (int round = 0; round < 20; ++round) {
            client.step();
            const QByteArray out = client.takeOutput();
            if (!out.isEmpty())
                c.engine->feedEncrypted(out);
            settle();
            const QByteArray in = c.recorder->takeEncrypted();
            client.give(in);
            if (out.isEmpty() && in.isEmpty())
                return;
        }
    }

    // Reads the host name inside a TLS queue task, so the read is ordered after any handshake work
    // already posted there.
    QString engineHost(const Connection& c) {
        QString host;
        tlsQueue().sync([&] { host = c.engine->hostName(); });
        return host;
    }

    // A fresh pool per test, issuing from the shared authority.
    std::shared_ptr<SecIndentityPool> pool = std::make_shared<SecIndentityPool>(sharedCA());
    SerialQueue queue{QStringLiteral("connection")};
};

} // namespace

// Each case opens a new engine for tunnel.test: without a server name the engine keeps that host,
// and with one both the certificate and hostName follow the name the client sent.
TEST_F(SSLAbstractServerTest, ServerNameChoosesTheIdentity) {
    const struct {
        std::optional<QString> serverName;
        QString expected;
    } cases[] = {
        {std::nullopt, "tunnel.test"},
        {"tunnel.test", "tunnel.test"},
        {"alt.test", "alt.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        auto conn = open(QStringLiteral("tunnel.test"));
        MemoryTlsClient client(*sharedCA().cert, {c.serverName});
        // Makes the client check the certificate against the expected name, so X509_V_OK below
        // also proves the served identity matches it.
        SSL_set1_host(client.ssl(), c.expected.toUtf8().constData());
        drive(client, conn);
        // A further step returning 1 is how these tests confirm the client finished its handshake.
        ASSERT_EQ(client.step(), 1);
        EXPECT_EQ(SSL_get_verify_result(client.ssl()), X509_V_OK);
        EXPECT_EQ(client.peerCommonName(), c.expected);
        EXPECT_EQ(engineHost(conn), c.expected);
        EXPECT_EQ(SSL_version(client.ssl()), TLS1_2_VERSION); // never above 1.2
        EXPECT_EQ(conn.recorder->closes(), 0);
    }
}

// Pins the client to a single protocol version per case: 1.0, 1.1 and 1.2 must connect at exactly
// that version, while a 1.3-only client is refused with one close report.
TEST_F(SSLAbstractServerTest, ProtocolVersionBounds) {
    const struct {
        int min, max;
        bool connects;
    } cases[] = {
        {TLS1_VERSION, TLS1_VERSION, true},
        {TLS1_1_VERSION, TLS1_1_VERSION, true},
        {TLS1_2_VERSION, TLS1_2_VERSION, true},
        {TLS1_3_VERSION, TLS1_3_VERSION, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.min);
        auto conn = open(QStringLiteral("localhost"));
        MemoryTlsClient client(*sharedCA().cert, {std::nullopt, c.min, c.max});
        // Whatever the engine prints to stdout while a handshake fails is captured and thrown
        // away.
        testing::internal::CaptureStdout();
        drive(client, conn);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(client.step() == 1, c.connects);
        if (c.connects)
            EXPECT_EQ(SSL_version(client.ssl()), c.max);
        else
            EXPECT_EQ(conn.recorder->closes(), 1);
    }
}

// Covers a ClientHello split across two feeds, plain data written before the handshake, a large
// upload and later writes, all on one connection.
TEST_F(SSLAbstractServerTest, SplitClientHelloAndDataBothWays) {
    auto conn = open(QStringLiteral("localhost"));
    // Written before the handshake: held, then sent in order once it completes.
    conn.engine->writePlain("early ");
    conn.engine->writePlain("bird");
    MemoryTlsClient client(*sharedCA().cert, {QStringLiteral("localhost")});
    client.step();
    const QByteArray hello = client.takeOutput();
    ASSERT_GT(hello.size(), 10);
    // Seven bytes is the five-byte record header plus two body bytes, so the engine holds a
    // partial record it must buffer until the rest arrives.
    conn.engine->feedEncrypted(hello.left(7));
    settle();
    EXPECT_TRUE(conn.recorder->events().empty()); // half a hello: nothing to say yet
    conn.engine->feedEncrypted(hello.mid(7));
    settle();
    // The engine's reply to the completed hello is handed over before drive runs the rest of the
    // handshake.
    client.give(conn.recorder->takeEncrypted());
    drive(client, conn);
    ASSERT_EQ(client.step(), 1);
    EXPECT_EQ(client.read(), QByteArray("early bird"));

    // 100,000 bytes is more than the 16 KiB TLS record limit, so the upload crosses in several
    // records and the decrypt reports must join into the exact stream.
    QByteArray big(100'000, 'x');
    client.write("hello ");
    client.write(big);
    drive(client, conn);
    EXPECT_EQ(conn.recorder->decrypted(), "hello " + big);

    conn.engine->writePlain({}); // nothing to send, nothing happens
    conn.engine->writePlain("world");
    settle();
    client.give(conn.recorder->takeEncrypted());
    EXPECT_EQ(client.read(), QByteArray("world"));
    EXPECT_EQ(conn.recorder->closes(), 0);
}

// Data and close_notify arriving in one feed must give the decrypt report first, then a close with
// no error; after that, further input and output must add no events.
TEST_F(SSLAbstractServerTest, ClientCloseNotifyAfterDataIsACleanEnd) {
    auto conn = open(QStringLiteral("localhost"));
    MemoryTlsClient client(*sharedCA().cert, {});
    drive(client, conn);
    ASSERT_EQ(client.step(), 1);
    client.write("last words");
    // SSL_shutdown queues close_notify in the client's output behind the pending application
    // record.
    SSL_shutdown(client.ssl());
    conn.engine->feedEncrypted(client.takeOutput()); // data and close_notify in one feed
    settle();
    const auto events = conn.recorder->events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].kind, Recorder::Event::decrypt);
    EXPECT_EQ(events[events.size() - 2].data, QByteArray("last words"));
    EXPECT_EQ(events.back().kind, Recorder::Event::close);
    EXPECT_FALSE(events.back().error.has_value());

    // After the close, both a feed and a write must leave the event count unchanged.
    conn.engine->feedEncrypted("more");
    conn.engine->writePlain("ignored");
    settle();
    EXPECT_EQ(conn.recorder->events().size(), events.size());
}

// Calling closeTLS twice must still give one encrypted close_notify followed by one clean close
// report.
TEST_F(SSLAbstractServerTest, CloseTLSSendsCloseNotifyBeforeReportingTheEnd) {
    auto conn = open(QStringLiteral("localhost"));
    MemoryTlsClient client(*sharedCA().cert, {});
    drive(client, conn);
    ASSERT_EQ(client.step(), 1);
    const size_t before = conn.recorder->events().size();
    conn.engine->closeTLS();
    conn.engine->closeTLS();
    settle();
    const auto events = conn.recorder->events();
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before].kind, Recorder::Event::encrypt);
    EXPECT_EQ(events[before + 1].kind, Recorder::Event::close);
    EXPECT_FALSE(events[before + 1].error.has_value());
    client.give(conn.recorder->takeEncrypted());
    // The client's read meets close_notify and records SSL_ERROR_ZERO_RETURN in lastError.
    client.read();
    EXPECT_EQ(client.lastError, SSL_ERROR_ZERO_RETURN);
}

// A client that trusts a different authority aborts the handshake; the engine must report one
// close carrying an SSLError whose library text names the alert, and also print that text.
TEST_F(SSLAbstractServerTest, ClientFatalAlertInHandshakeEndsWithAnError) {
    auto conn = open(QStringLiteral("localhost"));
    const auto stranger = makeCACertificate(QStringLiteral("Other"), QStringLiteral("Other"));
    ASSERT_TRUE(stranger);
    MemoryTlsClient client(*stranger->cert, {}); // rejects our certificate with an alert
    testing::internal::CaptureStdout();
    drive(client, conn);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(client.step(), -1);
    const auto events = conn.recorder->events();
    ASSERT_EQ(conn.recorder->closes(), 1);
    ASSERT_EQ(events.back().kind, Recorder::Event::close);
    ASSERT_TRUE(events.back().error.has_value());
    // The error is a variant; a null pointer here means some other alternative was reported.
    const auto* failure = std::get_if<SSLError>(&*events.back().error);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->cError, SSL_ERROR_SSL);
    EXPECT_TRUE(failure->libraryErrors.contains(QStringLiteral("unknown ca")))
        << failure->libraryErrors.toStdString();
    EXPECT_NE(printed.find("unknown ca"), std::string::npos) << printed;
}

// Two engines share the TLS queue; damaging a record on one connection must fail that connection
// only.
TEST_F(SSLAbstractServerTest, CorruptRecordFailsOneConnectionOnly) {
    auto broken = open(QStringLiteral("a.test"));
    auto healthy = open(QStringLiteral("b.test"));
    MemoryTlsClient brokenClient(*sharedCA().cert, {});
    MemoryTlsClient healthyClient(*sharedCA().cert, {});
    drive(brokenClient, broken);
    ASSERT_EQ(brokenClient.step(), 1);

    brokenClient.write("payload");
    QByteArray record = brokenClient.takeOutput();
    // XOR with a nonzero mask changes a byte near the end of the record, so it no longer
    // authenticates.
    record[record.size() - 3] = char(record[record.size() - 3] ^ 0x55);
    broken.engine->feedEncrypted(record);
    settle();
    ASSERT_EQ(broken.recorder->closes(), 1);
    const auto error = broken.recorder->events().back().error;
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(std::holds_alternative<SSLReadFailure>(*error)) << describe(*error).toStdString();
    EXPECT_TRUE(broken.recorder->decrypted().isEmpty());

    // A stale entry on the shared thread's error queue must not fail the next connection.
    tlsQueue().sync([] { ERR_raise(ERR_LIB_SSL, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC); });
    drive(healthyClient, healthy);
    ASSERT_EQ(healthyClient.step(), 1);
    // Raised again after the handshake, so the data path meets a stale entry too, not just the
    // handshake.
    tlsQueue().sync([] { ERR_raise(ERR_LIB_SSL, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC); });
    healthyClient.write("still fine");
    drive(healthyClient, healthy);
    EXPECT_EQ(healthy.recorder->decrypted(), QByteArray("still fine"));
    EXPECT_EQ(healthy.recorder->closes(), 0);
}

// Drops the engine while its feed and close are still queued behind a blocked task; once the queue
// runs, nothing may be reported.
TEST_F(SSLAbstractServerTest, ReleasedEngineReportsNothing) {
    auto conn = open(QStringLiteral("localhost"));
    MemoryTlsClient client(*sharedCA().cert, {});
    client.step();
    // Hold the TLS queue so the feed is still queued when the owner lets go.
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    // Blocks the TLS queue until go is set, so the feed and close below stay queued.
    tlsQueue().async([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return go; });
    });
    conn.engine->feedEncrypted(client.takeOutput());
    conn.engine->closeTLS();
    // The test's reference goes away while both calls are still pending.
    conn.engine.reset();
    {
        const std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_one();
    // The queued work runs after the release; the empty event list shows it reported nothing.
    settle();
    EXPECT_TRUE(conn.recorder->events().empty());
}

// An empty host name has no identity in the pool, so make fails and its error describes as
// unknown.
TEST(SSLAbstractServerMake, FailsForAHostWithoutIdentity) {
    SerialQueue queue(QStringLiteral("connection"));
    auto pool = std::make_shared<SecIndentityPool>(sharedCA());
    const auto engine = SSLAbstractServer::make(pool, QString(), &queue);
    ASSERT_FALSE(engine);
    EXPECT_EQ(describe(engine.error()), QStringLiteral("unknown"));
}

// A fatal alert received after the handshake must end the connection with a read failure naming
// bad record mac, not with a clean close.
TEST_F(SSLAbstractServerTest, FatalAlertAfterHandshakeIsNotACleanClose) {
    auto conn = open(QStringLiteral("localhost"));
    MemoryTlsClient client(*sharedCA().cert, {});
    drive(client, conn);
    ASSERT_EQ(client.step(), 1);
    // A damaged record makes the client answer with a fatal alert.
    conn.engine->writePlain("to be damaged");
    settle();
    QByteArray record = conn.recorder->takeEncrypted();
    // Index size minus two lands in the record's trailing bytes; any nonzero XOR there makes the
    // client's check fail.
    record[record.size() - 2] = char(record[record.size() - 2] ^ 0x55);
    client.give(record);
    client.read();
    ASSERT_EQ(client.lastError, SSL_ERROR_SSL);
    // The alert bytes the client queued are the only input fed back to the engine.
    const QByteArray alert = client.takeOutput();
    ASSERT_FALSE(alert.isEmpty());
    conn.engine->feedEncrypted(alert);
    settle();
    ASSERT_EQ(conn.recorder->closes(), 1);
    const auto error = conn.recorder->events().back().error;
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(std::holds_alternative<SSLReadFailure>(*error));
    EXPECT_TRUE(libraryErrors(*error).contains(QStringLiteral("bad record mac")))
        << libraryErrors(*error).toStdString();
}
