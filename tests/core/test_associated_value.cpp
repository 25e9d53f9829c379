#include <gtest/gtest.h>

#include <QString>

#include "Core/AssociatedValue.h"
#include "Core/ComputedValue.h"

using namespace wendax;

namespace {
struct Message {
    int payload = 0;
};
} // namespace

TEST(AssociatedValue, CreatesOnceAndRecomputesAfterRemoval) {
    AssociatedValueMap<QString> map;
    const auto message = std::make_shared<Message>();
    int calls = 0;
    const auto create = [&] { return QStringLiteral("v%1").arg(++calls); };
    EXPECT_EQ(associatedValue(map, message, create), QStringLiteral("v1"));
    EXPECT_EQ(associatedValue(map, message, create), QStringLiteral("v1"));
    EXPECT_EQ(calls, 1);
    map.remove(message);
    EXPECT_EQ(associatedValue(map, message, create), QStringLiteral("v2"));

    // Each object has its own entry.
    const auto other = std::make_shared<Message>();
    EXPECT_EQ(associatedValue(map, other, create), QStringLiteral("v3"));
    EXPECT_EQ(associatedValue(map, message, create), QStringLiteral("v2"));
}

TEST(AssociatedValue, OptionalCreateThatAnswersNoneIsAskedAgain) {
    AssociatedValueMap<ComputedValue<int>> map;
    const auto message = std::make_shared<Message>();
    int calls = 0;
    const auto undecided = [&]() -> std::optional<ComputedValue<int>> {
        ++calls;
        return std::nullopt;
    };
    EXPECT_FALSE(optionalAssociatedValue(map, message, undecided));
    EXPECT_FALSE(optionalAssociatedValue(map, message, undecided));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(map.size(), 0);

    // A remembered "uncomputable" is returned as is; create is not called again.
    const auto failing = [&]() -> std::optional<ComputedValue<int>> {
        ++calls;
        return ComputedValue<int>::uncomputable();
    };
    const auto first = optionalAssociatedValue(map, message, failing);
    const auto second = optionalAssociatedValue(map, message, failing);
    EXPECT_EQ(calls, 3);
    ASSERT_TRUE(second);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(second->value());
    EXPECT_FALSE(second->isComputed());
    EXPECT_EQ(ComputedValue<int>::computed(4).value(), 4);
}

// Entries live no longer than their object, also when a new object reuses the address.
TEST(AssociatedValue, EntriesDieWithTheirObject) {
    AssociatedValueMap<int> map;
    const void* firstAddress = nullptr;
    {
        auto message = std::make_shared<Message>();
        firstAddress = message.get();
        map.setValue(message, 7);
        EXPECT_EQ(map.value(message), 7);
    }
    // Allocate until the allocator hands the same address back (usually the first try).
    std::vector<std::shared_ptr<Message>> keep;
    for (int i = 0; i < 64; ++i) {
        keep.push_back(std::make_shared<Message>());
        if (keep.back().get() == firstAddress)
            break;
    }
    for (const auto& message : keep)
        EXPECT_FALSE(map.value(message));

    // Dead entries are swept as the map grows, and on request.
    for (int i = 0; i < 1000; ++i)
        map.setValue(std::make_shared<Message>(), i);
    EXPECT_LT(map.size(), 200);
    map.sweep();
    EXPECT_EQ(map.size(), 0);

    // An aliasing pointer to a member keys the member and dies with the owner.
    auto owner = std::make_shared<std::pair<Message, Message>>();
    const std::shared_ptr<Message> second(owner, &owner->second);
    map.setValue(second, 3);
    EXPECT_EQ(map.value(std::shared_ptr<Message>(owner, &owner->second)), 3);
    EXPECT_FALSE(map.value(std::shared_ptr<Message>(owner, &owner->first)));
}

// Entries of objects that went are dropped from every map at once, without waiting for each
// map's next use; entries of live objects stay.
TEST(AssociatedValue, SweepingAllMapsDropsOnlyTheEntriesOfObjectsThatWent) {
    AssociatedValueMap<QString> texts;
    auto kept = std::make_shared<Message>();
    {
        AssociatedValueMap<int> numbers;
        auto gone = std::make_shared<Message>();
        texts.setValue(gone, QStringLiteral("large text"));
        texts.setValue(kept, QStringLiteral("kept"));
        numbers.setValue(gone, 1);
        gone.reset();
        sweepAllAssociatedValues();
        EXPECT_EQ(texts.size(), 1);
        EXPECT_EQ(numbers.size(), 0);
    }
    // A map that went has left the sweep.
    sweepAllAssociatedValues();
    EXPECT_EQ(texts.value(kept), QStringLiteral("kept"));
}
