/*
 * Checks FlowUpdateQueue, which accepts steps from any thread and runs them on the thread that
 * owns the queue. Steps are batched on a timer whose interval in milliseconds is the constructor
 * argument, and finished batches are reported through batchFinished. flush runs pending steps at
 * once and returns how many it ran.
 */
#include "Core/FlowUpdateQueue.h"
#include "tests/support/EventLoop.h"

#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace wendax;

TEST(FlowUpdateQueue, RunsStepsFromAWorkerThreadOnItsOwnThreadInOrder) {
    FlowUpdateQueue queue(20);
    std::vector<int> order;
    int offThread = 0;
    int batches = 0;
    QObject::connect(&queue, &FlowUpdateQueue::batchFinished, [&] { ++batches; });
    // Enqueuing happens on a plain std::thread, yet every step must run on queue.thread();
    // offThread counts any that do not.
    std::thread worker([&] {
        for (int i = 0; i < 500; ++i)
            queue.enqueue([&, i] {
                if (QThread::currentThread() != queue.thread())
                    ++offThread;
                order.push_back(i);
            });
    });
    worker.join();
    // Waits until all 500 steps have run, failing if they never do.
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 500; }));
    EXPECT_EQ(offThread, 0);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(order[i], i);
    EXPECT_GE(batches, 1);
    // Nothing stays queued once every step has run.
    EXPECT_EQ(queue.pendingCount(), 0);
}

TEST(FlowUpdateQueue, FlushRunsPendingStepsAtOnceAndIgnoresNestedCalls) {
    FlowUpdateQueue queue(60 * 60 * 1000); // the timer never fires during the test
    std::vector<int> order;
    qsizetype nested = -1;
    queue.enqueue([&] { order.push_back(1); });
    queue.enqueue([&] {
        order.push_back(2);
        // A flush from inside a running step runs nothing and returns 0.
        nested = queue.flush();
        queue.enqueue([&] { order.push_back(4); });
    });
    queue.enqueue([&] { order.push_back(3); });

    // Runs the three steps queued so far, in order; the step added by step 2 is not among them.
    EXPECT_EQ(queue.flush(), 3);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // A step queued by a step waits for the next flush.
    EXPECT_EQ(queue.pendingCount(), 1);
    EXPECT_EQ(queue.flush(), 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(queue.flush(), 0);
}
