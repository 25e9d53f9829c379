// The listener under crowds of clients and short descriptors.
#include "Core/SerialQueue.h"
#include "proxy/ProxyServer.h"
#include "proxy/upstream/HTTPRequestSession.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/Peers.h"
#include "tests/support/RawOrigin.h"
#include "tls/CertificateAuthority.h"
#include "tls/TLSInterception.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

using namespace wendax;

namespace {

const char* const childVariable = "WENDAX_LIMITS_CHILD";

std::unique_ptr<ProxyServer> startProxy(SerialQueue& queue) {
    auto created = ProxyServer::create(std::make_shared<test::FixedCallbacks>(), queue,
                                       std::make_shared<test::RecordingDelegate>());
    if (!created) {
        ADD_FAILURE() << created.error().message.toStdString();
        return nullptr;
    }
    return std::move(created).value();
}

// Raw client sockets, opened without waiting for each connection.
class RawClients {
public:
    ~RawClients() {
        for (const int fd : m_fds)
            ::close(fd);
    }
    void open(int count, std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ASSERT_GE(fd, 0);
            m_fds.push_back(fd);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    }
    // How many have completed their connection within `waitMs`.
    int connected(int waitMs) {
        std::vector<bool> done(m_fds.size(), false);
        int count = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (count < int(m_fds.size()) && std::chrono::steady_clock::now() < until) {
            std::vector<pollfd> polled;
            std::vector<size_t> index;
            for (size_t i = 0; i < m_fds.size(); ++i)
                if (!done[i]) {
                    polled.push_back({m_fds[i], POLLOUT, 0});
                    index.push_back(i);
                }
            ::poll(polled.data(), polled.size(), 50);
            for (size_t k = 0; k < polled.size(); ++k) {
                if (!(polled[k].revents & POLLOUT))
                    continue;
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(polled[k].fd, SOL_SOCKET, SO_ERROR, &error, &length);
                done[index[k]] = true;
                if (error == 0)
                    ++count;
            }
        }
        return count;
    }

private:
    std::vector<int> m_fds;
};

const QByteArray okReply = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfine";

// Lowers the process's limit to 256 descriptors and takes every one still free, until given
// back.
class TakenDescriptors {
public:
    TakenDescriptors() {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY))
            m_fds.push_back(fd);
    }
    ~TakenDescriptors() { giveBack(); }
    void giveBack() {
        for (const int fd : m_fds)
            ::close(fd);
        m_fds.clear();
    }

private:
    std::vector<int> m_fds;
};

int somaxconn() {
    QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

} // namespace

TEST(ProxyServerLimits, ABurstOfClientsWaitsInTheBacklog) {
    constexpr int clients = 300;
    if (somaxconn() < clients)
        GTEST_SKIP() << "the system caps listen backlogs below " << clients;
    SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
    auto server = startProxy(queue);
    ASSERT_TRUE(server);
    // The engine is busy: nothing is accepted while the clients arrive.
    std::mutex mutex;
    std::condition_variable changed;
    bool busy = true;
    queue.async([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !busy; });
    });
    RawClients burst;
    burst.open(clients, server->serverPort());
    const int connected = burst.connected(2000);
    {
        const std::lock_guard lock(mutex);
        busy = false;
    }
    changed.notify_all();
    EXPECT_EQ(connected, clients);
}

// A proxy in a process of its own whose descriptors end at 512, decrypting tunnels. Runs
// only as the child of the test below.
TEST(ProxyServerLimits, ChildProxyWithFewDescriptors) {
    if (!qEnvironmentVariableIsSet(childVariable))
        GTEST_SKIP() << "the proxy of CrowdsOfSlowClientsDoNotLockOutOthers";
    const rlimit limit{512, 512};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    installTLSInterception();
    auto callbacks = std::make_shared<test::FixedCallbacks>();
    callbacks->ca =
        makeCACertificate(QStringLiteral("Crowd CA"), QStringLiteral("Crowd CA")).value();
    callbacks->decrypt = true;
    callbacks->verify = false; // the origin's certificate is self-signed
    SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
    auto created =
        ProxyServer::create(callbacks, queue, std::make_shared<test::RecordingDelegate>());
    ASSERT_TRUE(created) << created.error().message.toStdString();
    std::printf("PORT %u\n", unsigned(created.value()->serverPort()));
    std::fflush(stdout);
    // The parent reads no more of what this process prints: what the engine reports (TLS
    // failures of the crowds) goes nowhere rather than fill the pipe and stall the engine.
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    // Serves until the parent ends it. The engine has a thread of its own; this one only
    // waits, without spinning, so as not to take a core from a busy machine.
    QEventLoop serving;
    QTimer::singleShot(600000, &serving, &QEventLoop::quit);
    serving.exec();
}

namespace {

// Answers "fine" after the delay its path names ("/fresh?ms=600").
test::RawOrigin::Reply lateReply(const test::RawOrigin::Request& request) {
    const QByteArray line = request.requestLine();
    const qsizetype at = line.indexOf("ms=");
    const int delay = at < 0 ? 0 : line.mid(at + 3).split(' ').first().toInt();
    return test::RawOrigin::Reply{{{delay, okReply}}, false};
}

// A certificate for "localhost", freshly minted, and its key.
test::RawOrigin::TLSIdentity localhostIdentity() {
    const auto ca = makeCACertificate(QStringLiteral("Origin CA"), QStringLiteral("Origin CA"));
    const auto leaf = makeLeafCertificate(QStringLiteral("localhost"), ca.value());
    return {leaf.value().cert->pemData().value(), leaf.value().key->pemData().value()};
}

// Runs curl once per argument list, all at once, and gives their results in the same order.
std::vector<test::CurlResult> runCurlsAtOnce(const std::vector<QStringList>& runs) {
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList& arguments : runs) {
        auto curl = std::make_unique<QProcess>();
        curl->start(QStringLiteral("curl"),
                    QStringList{QStringLiteral("-sS"), QStringLiteral("--noproxy"), QString()} +
                        arguments);
        processes.push_back(std::move(curl));
    }
    std::vector<test::CurlResult> results;
    for (const auto& curl : processes) {
        // Each run carries its own bound (-m); this only guards against a curl that hangs.
        if (!curl->waitForFinished(120000)) {
            curl->kill();
            curl->waitForFinished();
        }
        test::CurlResult result;
        result.exitCode = curl->exitStatus() == QProcess::NormalExit ? curl->exitCode() : -1;
        result.out = curl->readAllStandardOutput();
        result.err = curl->readAllStandardError();
        results.push_back(std::move(result));
    }
    return results;
}

} // namespace

TEST(ProxyServerLimits, CrowdsOfSlowClientsDoNotLockOutOthers) {
    if (qEnvironmentVariableIsSet(childVariable))
        GTEST_SKIP();
    // This side holds the origin's end of every waiting request.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2048)
        GTEST_SKIP() << "too few descriptors for the crowds";
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // The crowds' origins answer late, plain and over TLS; fresh clients ask others that
    // answer after the delay each request names.
    const auto never = [](const auto&) {
        return test::RawOrigin::Reply{{{60000, okReply}}, false};
    };
    const test::RawOrigin::TLSIdentity serverTLS = localhostIdentity();
    test::RawOrigin slow(never);
    test::RawOrigin slowSecure(never, serverTLS);
    test::RawOrigin plainOrigin(lateReply);
    test::RawOrigin secureOrigin(lateReply, serverTLS);
    qputenv(childVariable, "1");
    test::PeerProcess child(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=ProxyServerLimits.ChildProxyWithFewDescriptors")});
    qunsetenv(childVariable);
    const auto port = child.waitForAnnouncedPort(30000);
    ASSERT_TRUE(port) << child.output().toStdString();
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(*port);

    // Each crowd alone wants more descriptors than the child has. Its clients either stay
    // until they are let go, or come back whenever they are. Fresh clients name their
    // origin, so that the proxy has to look the name up while descriptors are short.
    const struct {
        const char* kind;
        int count;
        quint16 target;
    } crowds[] = {
        // First, while the proxy has not looked a name up yet.
        {"relay", 600, slow.port()},     {"headless", 600, slow.port()},
        {"longpoll", 600, slow.port()},  {"body", 600, slow.port()},
        {"tls", 600, slowSecure.port()}, {"hello", 600, slowSecure.port()},
    };
    const int originDelaysMs[] = {0, 600, 2000};
    for (const auto& c : crowds) {
        for (const char* mode : {"stays", "returns"}) {
            test::PeerProcess crowd(test::debianPython(),
                                    {QStringLiteral(WENDAX_SOURCE_DIR "/tests/support/crowd.py"),
                                     QString::fromLatin1(c.kind), QString::number(c.count),
                                     QString::number(*port), QString::number(c.target),
                                     QString::fromLatin1(mode)});
            ASSERT_TRUE(crowd.waitForText("READY", 120000))
                << c.kind << " " << mode << ": " << crowd.output().toStdString();
            // Fresh clients get their answers, plain and decrypted, all at once.
            std::vector<QStringList> runs;
            for (const int delay : originDelaysMs) {
                runs.push_back({QStringLiteral("-m"), QStringLiteral("30"), QStringLiteral("-x"),
                                proxy,
                                QStringLiteral("http://localhost:%1/fresh?ms=%2")
                                    .arg(plainOrigin.port())
                                    .arg(delay)});
                runs.push_back({QStringLiteral("-k"), QStringLiteral("-m"), QStringLiteral("30"),
                                QStringLiteral("-x"), proxy,
                                QStringLiteral("https://localhost:%1/fresh?ms=%2")
                                    .arg(secureOrigin.port())
                                    .arg(delay)});
            }
            const auto results = runCurlsAtOnce(runs);
            for (size_t i = 0; i < runs.size(); ++i)
                EXPECT_EQ(results[i].out.toStdString(), "fine")
                    << c.kind << " crowd that " << mode << ", " << runs[i].last().toStdString()
                    << ": " << results[i].err.toStdString();
        }
    }
    // Still there when the crowds have gone.
    const auto last =
        test::runCurl({QStringLiteral("-m"), QStringLiteral("30"), QStringLiteral("-x"), proxy,
                       QStringLiteral("http://localhost:%1/last").arg(plainOrigin.port())});
    EXPECT_EQ(last.out.toStdString(), "fine") << child.output().toStdString();
}

TEST(ProxyServerLimits, TLSStillWorksAfterDescriptorsRanOutOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process, where nothing has used TLS yet.
    EXPECT_EXIT(
        {
            SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
            auto server = startProxy(queue);
            TakenDescriptors taken;
            // The first upstream TLS socket comes while no descriptor is left.
            (void)QSslSocket::supportsSsl();
            taken.giveBack();
            std::_Exit(QSslSocket::supportsSsl() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Notes that a transfer has ended.
class CompletionFlag final : public HTTPRequestDelegate {
public:
    void requestDidSendBody(HTTPRequest&, qint64, qint64) override {}
    void requestDidReceiveBytes(HTTPRequest&, qint64, qint64) override {}
    void requestDidReceiveResponse(HTTPRequest&, const HTTPResponseHead&) override {}
    void requestDidReceiveData(HTTPRequest&, const QByteArray&) override {}
    void requestDidComplete(HTTPRequest&, const std::optional<HTTPRequestError>&) override {
        ended = true;
    }
    std::atomic<bool> ended{false};
};

} // namespace

TEST(ProxyServerLimits, ALookupWhileNoDescriptorIsFreeFailsOnlyItsRequest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process: a thread made now would need a descriptor for its event loop.
    EXPECT_EXIT(
        {
            SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
            auto server = startProxy(queue);
            std::shared_ptr<HTTPRequestSession> session;
            queue.sync([&] {
                session =
                    std::make_shared<HTTPRequestSession>(&queue, true, ProxyConfiguration::none());
            });
            TakenDescriptors taken;
            const auto flag = std::make_shared<CompletionFlag>();
            std::shared_ptr<HTTPRequest> request;
            queue.sync([&] {
                request = session->makeRequest("http://localhost:9/", {}, "GET", {}, flag);
            });
            const bool ended = test::waitUntil([&] { return flag->ended.load(); }, 20000);
            taken.giveBack();
            queue.sync([&] {
                request.reset();
                session.reset();
            });
            std::_Exit(ended ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
