// The listener under crowds of clients and short descriptors.
#include "Core/SerialQueue.h"
#include "proxy/ProxyServer.h"
#include "tests/support/EngineDoubles.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/Peers.h"
#include "tests/support/RawOrigin.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
    void sendToAll(const QByteArray& bytes) {
        for (const int fd : m_fds)
            (void)::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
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

// A proxy in a process of its own whose descriptors end at 1,024. Runs only as the child
// of the test below.
TEST(ProxyServerLimits, ChildProxyWithFewDescriptors) {
    if (!qEnvironmentVariableIsSet(childVariable))
        GTEST_SKIP() << "the proxy of DescriptorCrowdDoesNotLockOutOthers";
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
    auto server = startProxy(queue);
    ASSERT_TRUE(server);
    std::printf("PORT %u\n", unsigned(server->serverPort()));
    std::fflush(stdout);
    // Serves until the parent ends it.
    test::waitUntil([] { return false; }, 120000);
}

TEST(ProxyServerLimits, DescriptorCrowdDoesNotLockOutOthers) {
    if (qEnvironmentVariableIsSet(childVariable))
        GTEST_SKIP();
    // This side holds the crowd's 1,100 sockets.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1400)
        GTEST_SKIP() << "too few descriptors for the crowd";
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    test::RawOrigin origin([](const auto&) {
        return test::RawOrigin::Reply::of("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfine");
    });
    qputenv(childVariable, "1");
    test::PeerProcess child(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=ProxyServerLimits.ChildProxyWithFewDescriptors")});
    qunsetenv(childVariable);
    const auto port = child.waitForAnnouncedPort(30000);
    ASSERT_TRUE(port) << child.output().toStdString();

    // 1,100 connections that never finish their request head.
    RawClients crowd;
    crowd.open(1100, *port);
    crowd.connected(5000);
    crowd.sendToAll("GET http://127.0.0.1:" + QByteArray::number(origin.port()) +
                    "/ HTTP/1.1\r\nHost: a\r\n");

    const auto curl =
        test::runCurl({QStringLiteral("-m"), QStringLiteral("20"), QStringLiteral("-x"),
                       QStringLiteral("127.0.0.1:%1").arg(*port),
                       QStringLiteral("http://127.0.0.1:%1/").arg(origin.port())});
    EXPECT_EQ(curl.exitCode, 0) << curl.err.toStdString();
    EXPECT_EQ(curl.out, "fine");
}

TEST(ProxyServerLimits, TLSStillWorksAfterDescriptorsRanOutOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process, where nothing has used TLS yet.
    EXPECT_EXIT(
        {
            SerialQueue queue{QStringLiteral("ProxyServer delegate queue")};
            auto server = startProxy(queue);
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 256;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            std::vector<int> taken;
            for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0;
                 fd = ::open("/dev/null", O_RDONLY))
                taken.push_back(fd);
            // The first upstream TLS socket comes while no descriptor is left.
            (void)QSslSocket::supportsSsl();
            for (const int fd : taken)
                ::close(fd);
            std::_Exit(QSslSocket::supportsSsl() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
