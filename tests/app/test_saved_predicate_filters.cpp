#include "app/DorvaneCore.h"
#include "app/SavedPredicateFilters.h"
#include "app/Settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wendax;

TEST(SavedPredicateFilters, LoadFromTheCoreAndSaveBackAtItsRequest) {
    QTemporaryDir home;
    Settings settings(home.filePath(QStringLiteral("settings.conf")));
    DorvaneCore core(settings);

    // A record restored with one saved filter.
    WendaxSession restored;
    CompoundPredicate gets;
    gets.subpredicates.emplace_back(
        ComparisonPredicate{"request.method", ComparisonPredicate::Operator::equalTo,
                            ComparisonPredicate::Modifier::direct, false, QStringLiteral("GET")});
    restored.filters = QList<WendaxSession::Filter>{{"Gets", encodePredicateData(gets)}};
    core.setFlowlessSession(restored);

    auto container = loadFilters(core);
    ASSERT_EQ(container->children().size(), 1);
    EXPECT_EQ(container->children()[0]->name(), "Gets");
    EXPECT_EQ(container->children()[0]->filter()->predicate(), gets);

    // The user adds the defaults' "Browsers" after it; quit asks the observers to save.
    container->setChildren(
        {container->children()[0],
         std::make_shared<PredicateFilterItem>(core.store(), "Browsers", browserPredicate())});
    core.updateSessionFromObservers();
    ASSERT_TRUE(core.flowlessSession().filters);
    ASSERT_EQ(core.flowlessSession().filters->size(), 2);
    EXPECT_EQ((*core.flowlessSession().filters)[1].name, "Browsers");
    EXPECT_FALSE(core.flowlessSession().flows);

    // Once the container is gone, the core no longer asks it.
    container.reset();
    core.setFlowlessSession(WendaxSession{});
    core.updateSessionFromObservers();
    EXPECT_FALSE(core.flowlessSession().filters);
}
