/*
 * Tests for the two serial runners, SerialQueue and SerialExecutor. Work posted with async from
 * many threads must run on the runner's own thread and keep each poster's order, and sync must
 * block until its work has run. A sync issued from the runner's own thread is refused by returning
 * false, so it cannot deadlock. The shared helpers post 800 numbered items from four threads and
 * then check the per-poster sequence. SerialQueue is also checked for timers and for destruction
 * with a backlog, and SerialExecutor for shutdown, which drops queued work and refuses more.
 */
#include "Core/SerialExecutor.h"
#include "Core/SerialQueue.h"
#include "tests/support/EventLoop.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace wendax;

namespace {

// Each poster thread numbers its own items; per poster the order must be kept.
template <typename Post>
void postFromSeveralThreads(Post post, std::vector<std::pair<int, int>>& seen,
                            std::mutex& seenMutex) {
    std::vector<std::thread> posters;
    for (int poster = 0; poster < 4; ++poster) {
        // poster is captured by value because the loop variable changes before the thread reads
        // it. Everything else, post included, is shared by reference; that is sound because the
        // threads are joined before this function returns.
        posters.emplace_back([&, poster] {
            for (int i = 0; i < 200; ++i)
                post([&seen, &seenMutex, poster, i] {
                    // seen is read by the test thread afterwards, so every append is made under
                    // the same mutex.
                    const std::lock_guard lock(seenMutex);
                    seen.emplace_back(poster, i);
                });
        });
    }
    for (auto& t : posters)
        t.join();
}

void expectPerPosterOrder(const std::vector<std::pair<int, int>>& seen) {
    // Four posters times 200 items, so a lost or doubled item fails here, before the order check.
    ASSERT_EQ(seen.size(), 800u);
    int next[4] = {0, 0, 0, 0};
    for (const auto& [poster, i] : seen) {
        // Interleaving across posters is allowed; only each poster's own counter must step 0, 1, 2
        // and so on.
        EXPECT_EQ(i, next[poster]) << "poster " << poster;
        next[poster] = i + 1;
    }
}

} // namespace

TEST(SerialQueue, RunsWorkFromManyThreadsInPostingOrderOnItsThread) {
    SerialQueue queue("ProxyServer delegate queue");
    std::vector<std::pair<int, int>> seen;
    std::mutex seenMutex;
    std::atomic<int> offThread{0};
    postFromSeveralThreads(
        [&](std::function<void()> work) {
            queue.async([&, work = std::move(work)] {
                // offThread counts items that ran anywhere but the queue's own thread, as judged
                // by isCurrent.
                if (!queue.isCurrent())
                    ++offThread;
                work();
            });
        },
        seen, seenMutex);
    ASSERT_TRUE(queue.sync([] {})); // everything posted before has run
    EXPECT_EQ(offThread.load(), 0);
    expectPerPosterOrder(seen);
}

TEST(SerialQueue, SyncRunsOnQueueAndIsRefusedFromItsOwnThread) {
    SerialQueue queue("q");
    QThread* ranOn = nullptr;
    ASSERT_TRUE(queue.sync([&] { ranOn = QThread::currentThread(); }));
    EXPECT_EQ(ranOn, queue.thread());

    std::atomic<int> nestedResult{-1};
    std::atomic<bool> nestedRan{false};
    // The inner sync runs on the queue's thread while the outer one is still waiting for it, so
    // running it would deadlock; it must return false without running its work.
    queue.sync([&] { nestedResult = queue.sync([&] { nestedRan = true; }) ? 1 : 0; });
    EXPECT_EQ(nestedResult.load(), 0);
    EXPECT_FALSE(nestedRan.load());
}

TEST(SerialQueue, TimersFireOnTheQueueThread) {
    SerialQueue queue("q");
    std::atomic<bool> fired{false};
    std::atomic<bool> onQueue{false};
    queue.after(20, [&] {
        onQueue = queue.isCurrent();
        fired = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return fired.load(); }));
    EXPECT_TRUE(onQueue.load());
}

TEST(SerialQueue, DestroyedWithWorkPendingDoesNotHang) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("q");
        for (int i = 0; i < 1000; ++i)
            queue.async([&] {
                ++ran;
                // The sleep makes the 1000 items take about 0.1 s, so the queue is destroyed while
                // most of them are still pending. The test passes as long as leaving the scope
                // returns.
                QThread::usleep(100);
            });
    }
    EXPECT_LE(ran.load(), 1000);
}

TEST(SerialExecutor, RunsWorkFromManyThreadsInPostingOrderOnItsThread) {
    SerialExecutor executor("TLS Queue");
    std::vector<std::pair<int, int>> seen;
    std::mutex seenMutex;
    std::atomic<int> offThread{0};
    postFromSeveralThreads(
        [&](std::function<void()> work) {
            executor.async([&, work = std::move(work)] {
                if (!executor.isCurrent())
                    ++offThread;
                work();
            });
        },
        seen, seenMutex);
    ASSERT_TRUE(executor.sync([] {}));
    EXPECT_EQ(offThread.load(), 0);
    expectPerPosterOrder(seen);
}

TEST(SerialExecutor, SyncFromOwnThreadIsRefused) {
    SerialExecutor executor("e");
    int result = -1;
    ASSERT_TRUE(executor.sync([&] { result = executor.sync([] {}) ? 1 : 0; }));
    EXPECT_EQ(result, 0);
}

TEST(SerialExecutor, ShutdownWithWorkPendingDropsItAndRefusesMore) {
    SerialExecutor executor("e");
    std::atomic<int> ran{0};
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    // The first item spins until release. That keeps the executor busy, so the 100 items behind it
    // and the waiter's sync are still queued when shutdown starts.
    executor.async([&] {
        started = true;
        while (!release)
            std::this_thread::yield();
        ++ran;
    });
    while (!started)
        std::this_thread::yield();
    for (int i = 0; i < 100; ++i)
        executor.async([&] { ++ran; });

    // A sync waiting behind the blocked item learns it was dropped rather than hanging.
    std::atomic<int> syncResult{-1};
    std::thread waiter([&] { syncResult = executor.sync([] {}) ? 1 : 0; });
    std::thread stopper([&] { executor.shutdown(); });
    // async keeps returning true until shutdown has taken effect, so release is set only once new
    // work is refused. stopper is joined after release, so shutdown may wait for the running item.
    while (executor.async([] {}))
        std::this_thread::yield();
    release = true;
    stopper.join();
    waiter.join();
    // Only the blocked first item ran; the 100 queued behind it were dropped.
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(syncResult.load(), 0);
    EXPECT_FALSE(executor.sync([] {}));
}

TEST(SerialExecutor, GlobalTlsQueueIsOneExecutor) {
    // Two calls return the same address, so tlsQueue hands out one shared executor and not a new
    // one per call.
    EXPECT_EQ(&tlsQueue(), &tlsQueue());
    EXPECT_EQ(tlsQueue().label(), "TLS Queue");
    bool ran = false;
    ASSERT_TRUE(tlsQueue().sync([&] { ran = tlsQueue().isCurrent(); }));
    EXPECT_TRUE(ran);
}
