#include "Core/SerialQueue.h"
#include "proxy/TurnQueue.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

using namespace wendax;

// Long work goes a step per turn, in rotation, and whatever else reaches the queue meanwhile
// waits for one step at most.
TEST(TurnQueue, EachTurnRunsOneStepInRotation) {
    SerialQueue queue(QStringLiteral("engine"));
    QStringList order; // touched on the queue's thread only
    std::shared_ptr<TurnQueue> turns;
    ASSERT_TRUE(queue.sync([&] {
        turns = TurnQueue::make(&queue);
        for (const QString& name : {QStringLiteral("a"), QStringLiteral("b")}) {
            auto step = std::make_shared<int>(0);
            turns->add([&order, name, step] {
                order << name + QString::number(++*step);
                return *step < 3;
            });
        }
        queue.async([&] {
            order << QStringLiteral("event");
            queue.async([&] { order << QStringLiteral("later"); });
        });
    }));
    QStringList seen;
    while (seen.size() < 8)
        ASSERT_TRUE(queue.sync([&] { seen = order; }));
    EXPECT_EQ(seen, (QStringList{"a1", "event", "b1", "later", "a2", "b2", "a3", "b3"}));
    ASSERT_TRUE(queue.sync([&] {
        // Work added after the rotation ran dry starts it again.
        turns->add([&order] {
            order << QStringLiteral("c1");
            return false;
        });
    }));
    while (seen.size() < 9)
        ASSERT_TRUE(queue.sync([&] { seen = order; }));
    EXPECT_EQ(seen.last(), QStringLiteral("c1"));
    queue.sync([&] { turns.reset(); });
}
