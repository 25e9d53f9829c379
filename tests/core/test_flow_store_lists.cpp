/*
 * Exercises FlowStore's two lists, every stored flow and the filtered subset, together with its
 * ids, observers and list-change events. Flows are built by local helpers with id -1 and handed to
 * addFlows, which numbers them in order from the store's last id. Admission to the filtered list
 * comes from FlowFilter objects selected per region. updateFilteredFlows recomputes the list over
 * stored flows, while addFlows and notifyFlowUpdated admit flows later. test::FlowListEvents
 * records the appended, aboutToRemove, removed and reset events the store emits, which tests read
 * back by kind.
 */
#include "Core/FlowStore.h"
#include "tests/support/FlowListEvents.h"

#include <QObject>

#include <gtest/gtest.h>

using namespace wendax;

namespace {

using FlowPtr = std::shared_ptr<Flow>;
using Region = FlowStore::FilterRegionKey;

// Builds an unstored GET flow with id -1 and no headers. A store gives it a real id in addFlows,
// and one never added keeps -1, as the removal test relies on.
FlowPtr makeFlow(const QString& url) {
    return Flow::make(-1,
                      Flow::HttpRequest::make(url, QStringLiteral("GET"), HttpHeaderCollection{},
                                              QStringLiteral("HTTP/1.1")));
}

// Each flow gets its own host, h0.test, h1.test and so on. A fresh store numbers them 1 to count
// in list order.
FlowStore::FlowList makeFlows(int count) {
    FlowStore::FlowList flows;
    for (int i = 0; i < count; ++i)
        flows.append(makeFlow(QStringLiteral("http://h%1.test/").arg(i)));
    return flows;
}

// Keeps list order, so comparisons check order as well as membership.
QList<qint64> idsOf(const FlowStore::FlowList& flows) {
    QList<qint64> ids;
    for (const auto& flow : flows)
        ids.append(flow->id());
    return ids;
}

// Admits exactly a fixed set of ids. Because a fresh store numbers four flows 1 to 4, the sets in
// RegionAdmission name flows directly.
struct FixedFilter : FlowFilter {
    explicit FixedFilter(QSet<qint64> ids) : ids(std::move(ids)) {}
    const QSet<qint64>& flowIds() const override { return ids; }
    QSet<qint64> ids;
};

// Admits a flow once it has a response, judging it as an observer the way filters do.
struct HasResponseFilter : FlowFilter, FlowStoreObserver {
    const QSet<qint64>& flowIds() const override { return ids; }
    // Only ever adds: an id stays in ids even after the flow loses its response, so tests remove
    // it by hand.
    void flowUpdated(const FlowPtr& flow, bool) override {
        if (flow->response())
            ids.insert(flow->id());
    }
    QSet<qint64> ids;
};

// Records the ids of each removal notification in call order and counts every flowUpdated call,
// which addFlows makes once per added flow.
struct RemovalObserver : FlowStoreObserver {
    std::vector<QList<qint64>> removals;
    int updates = 0;
    void flowUpdated(const FlowPtr&, bool) override { ++updates; }
    void flowsRemoved(const FlowStore::FlowList& flows) override {
        removals.push_back(idsOf(flows));
    }
};

} // namespace

TEST(FlowStoreLists, RegionAdmission) {
    struct Case {
        const char* name;
        // Pairs of a region and the id sets of the filters selected in it; an empty vector of sets
        // selects the region with no filters at all.
        std::vector<std::pair<Region, std::vector<QSet<qint64>>>> selection;
        QList<qint64> expected;
    };
    // A flow passes a region if any of its filters holds its id, and is admitted only if every
    // selected region passes it. So sidebar {1,2} or {4} gives 1,2,4, and {1,2,3} with {2,3,4}
    // gives 2,3.
    const std::vector<Case> cases = {
        {"no region selected", {}, {1, 2, 3, 4}},
        {"a region with no filters", {{Region::searchTextField, {}}}, {}},
        {"union within a region", {{Region::sidebar, {{1, 2}, {4}}}}, {1, 2, 4}},
        {"intersection across regions",
         {{Region::searchTextField, {{1, 2, 3}}}, {Region::sidebar, {{2, 3, 4}}}},
         {2, 3}},
        {"one empty region blocks all",
         {{Region::filterBarProtocol, {{1, 2, 3, 4}}}, {Region::filterBarFileType, {}}},
         {}},
        {"ids of flows not stored match nothing", {{Region::filterBarIsImported, {{9}}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Recomputation over flows already stored.
        FlowStore store;
        // Four flows get ids 1 to 4 in order, which the expected lists name.
        store.addFlows(makeFlows(4), Flow::Origin::imported(QStringLiteral("a.har")));
        for (const auto& [region, sets] : c.selection) {
            FlowStore::FilterList filters;
            for (const auto& ids : sets)
                filters.append(std::make_shared<FixedFilter>(ids));
            store.setSelectedFilters(region, filters);
        }
        // Filters were selected first, and only this call applies them to the flows already
        // stored.
        store.updateFilteredFlows();
        EXPECT_EQ(idsOf(store.filteredFlows()), c.expected);
        // filteredIds must hold the same ids as filteredFlows.
        EXPECT_EQ(store.filteredIds(), QSet<qint64>(c.expected.begin(), c.expected.end()));

        // Admission of flows that arrive after the selection: same answer.
        FlowStore later;
        for (const auto& [region, sets] : c.selection) {
            FlowStore::FilterList filters;
            for (const auto& ids : sets)
                filters.append(std::make_shared<FixedFilter>(ids));
            later.setSelectedFilters(region, filters);
        }
        // Recomputes while empty, so the four flows are judged one by one as addFlows admits them.
        later.updateFilteredFlows();
        later.addFlows(makeFlows(4), Flow::Origin::imported(QStringLiteral("a.har")));
        EXPECT_EQ(idsOf(later.filteredFlows()), c.expected);
    }
}

TEST(FlowStoreLists, LateAdmissionAppendsAndStaysUntilRecomputedOrRemoved) {
    FlowStore store;
    auto filter = std::make_shared<HasResponseFilter>();
    // Registered as an observer so notifyFlowUpdated reaches flowUpdated and grows the filter's
    // ids.
    store.addObserver(filter);
    const auto flows = makeFlows(3);
    store.addFlows(flows, Flow::Origin::autosavedSession());
    store.setSelectedFilters(Region::sidebar, {filter});
    // No flow has a response yet, so the recomputed filtered list starts empty.
    store.updateFilteredFlows();
    EXPECT_TRUE(store.filteredFlows().isEmpty());

    auto respond = [&](const FlowPtr& flow) {
        flow->setResponse(Flow::HttpResponse::make(
            200, HttpHeaderCollection{}, QStringLiteral("OK"), QStringLiteral("HTTP/1.1")));
        // The flow is admitted by this single call, so the filter, as an observer, must already
        // have added its id when the store judges it.
        store.notifyFlowUpdated(flow, false);
    };
    respond(flows[2]);
    respond(flows[0]);
    // Admitted flows are appended in the order they were answered, 3 then 1, not in stored order.
    EXPECT_EQ(idsOf(store.filteredFlows()), (QList<qint64>{3, 1}));

    // No longer admitted, but an admitted flow stays until a recomputation.
    filter->ids.remove(3);
    store.notifyFlowUpdated(flows[2], false);
    EXPECT_EQ(idsOf(store.filteredFlows()), (QList<qint64>{3, 1}));
    // Put back so the reset below keeps flow 3.
    filter->ids.insert(3);

    // A removal restores the order of `flows`, which is a reset of the filtered list.
    test::FlowListEvents events(store);
    store.removeFlows(FlowStore::FlowList{flows[1]});
    // Removing flow 2 rebuilds the filtered list from stored order, so 3,1 becomes 1,3.
    EXPECT_EQ(idsOf(store.filteredFlows()), (QList<qint64>{1, 3}));
    EXPECT_EQ(idsOf(store.flows()), (QList<qint64>{1, 3}));
    const auto reset = events.of(test::FlowListEvents::Kind::reset);
    ASSERT_EQ(reset.size(), 1u);
    // The filtered list gets one reset instead of row removals, while the full list reports row 1,
    // the removed flow's position.
    EXPECT_EQ(reset[0].list, FlowStore::List::filteredFlows);
    const auto removed = events.of(test::FlowListEvents::Kind::removed);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].list, FlowStore::List::flows);
    EXPECT_EQ(removed[0].rows, (QList<qsizetype>{1}));
}

TEST(FlowStoreLists, AddFlowsTakesABlockOfFreshIdsAndKeepsExistingOrigins) {
    FlowStore store; // recording stays off: imports are kept anyway
    auto observer = std::make_shared<RemovalObserver>();
    store.addObserver(observer);
    // Forty-one flows take ids 1 to 41, so the next block starts at 42.
    store.addFlows(makeFlows(41), Flow::Origin::autosavedSession());
    ASSERT_EQ(store.lastFlowId(), 41);
    observer->updates = 0;

    auto flows = makeFlows(3);
    // This flow already carries an origin, which addFlows keeps.
    flows[1]->setOrigin(Flow::Origin::imported(QStringLiteral("/tmp/old.wdss")));
    // A preset id is overwritten: the new block still runs 42 to 44.
    flows[2]->setId(7);
    test::FlowListEvents events(store);
    store.addFlows(flows, Flow::Origin::imported(QStringLiteral("/tmp/new.har")));

    EXPECT_EQ(idsOf(flows), (QList<qint64>{42, 43, 44}));
    EXPECT_EQ(flows[0]->origin(), Flow::Origin::imported(QStringLiteral("/tmp/new.har")));
    EXPECT_EQ(flows[1]->origin(), Flow::Origin::imported(QStringLiteral("/tmp/old.wdss")));
    EXPECT_EQ(store.flow(43), flows[1]);
    EXPECT_EQ(store.flows().size(), 44);
    // One flowUpdated per added flow, none for the flows already stored.
    EXPECT_EQ(observer->updates, 3);
    const auto appended = events.of(test::FlowListEvents::Kind::appended);
    ASSERT_EQ(appended.size(), 2u); // one range per list
    // The append starts at row 41, just past the existing flows, and spans the three new ones.
    EXPECT_EQ(appended[0].first, 41);
    EXPECT_EQ(appended[0].count, 3);

    // An empty add takes no ids.
    store.addFlows({}, Flow::Origin::autosavedSession());
    EXPECT_EQ(store.lastFlowId(), 44);
}

TEST(FlowStoreLists, RemovalTellsObserversWithTheGivenList) {
    FlowStore store;
    auto observer = std::make_shared<RemovalObserver>();
    store.addObserver(observer);
    const auto flows = makeFlows(4);
    store.addFlows(flows, Flow::Origin::autosavedSession());

    store.removeFlows(FlowStore::FlowList{});
    EXPECT_TRUE(observer->removals.empty()) << "an empty list tells nobody";

    const auto stranger = makeFlow(QStringLiteral("http://never.stored/"));
    test::FlowListEvents events(store);
    // The stranger is in the given list but not in the store, so it has no row, yet observers get
    // the whole list with its id -1.
    store.removeFlows(FlowStore::FlowList{flows[1], stranger, flows[3]});
    EXPECT_EQ(idsOf(store.flows()), (QList<qint64>{1, 3}));
    EXPECT_EQ(idsOf(store.filteredFlows()), (QList<qint64>{1, 3}));
    ASSERT_EQ(observer->removals.size(), 1u);
    EXPECT_EQ(observer->removals[0], (QList<qint64>{2, -1, 4}));
    const auto aboutToRemove = events.of(test::FlowListEvents::Kind::aboutToRemove);
    ASSERT_EQ(aboutToRemove.size(), 2u);
    // Rows are positions before removal, 1 and 3 for flows 2 and 4, with one aboutToRemove event
    // per list.
    EXPECT_EQ(aboutToRemove[0].rows, (QList<qsizetype>{1, 3}));

    // With no argument every remaining flow goes, and observers get flows 1 and 3.
    store.removeFlows();
    EXPECT_TRUE(store.flows().isEmpty());
    EXPECT_TRUE(store.filteredFlows().isEmpty());
    EXPECT_TRUE(store.filteredIds().isEmpty());
    ASSERT_EQ(observer->removals.size(), 2u);
    EXPECT_EQ(observer->removals[1], (QList<qint64>{1, 3}));
}

TEST(FlowStoreLists, ObserversAreHeldWeakly) {
    FlowStore store;
    auto shared = std::make_shared<RemovalObserver>();
    store.addObserver(shared);
    struct QObjectObserver : QObject, RemovalObserver {};
    auto* owned = new QObjectObserver;
    // The two-argument form registers a QObject; the test deletes it by hand and then expects the
    // store to skip it.
    store.addObserver(owned, owned);
    RemovalObserver* weakOnly = shared.get();
    Q_UNUSED(weakOnly);

    store.addFlows(makeFlows(1), Flow::Origin::autosavedSession());
    EXPECT_EQ(shared->updates, 1);
    EXPECT_EQ(owned->updates, 1);

    // Registration must not keep the shared observer alive: once the test's last reference goes,
    // it expires.
    std::weak_ptr<RemovalObserver> gone = shared;
    shared.reset();
    delete owned;
    EXPECT_TRUE(gone.expired());
    // Neither destroyed observer is called; reaching one would crash under the sanitizer.
    store.addFlows(makeFlows(1), Flow::Origin::autosavedSession());
    store.removeFlows();
}

TEST(FlowStoreLists, RegionKeysFromRawValues) {
    for (const auto region :
         {Region::searchTextField, Region::filterBarProtocol, Region::filterBarFileType,
          Region::filterBarIsImported, Region::sidebar})
        EXPECT_EQ(FlowStore::filterRegionKey(FlowStore::rawValue(region)), region);
    // rawValue gives the enumerator's own spelling.
    EXPECT_EQ(FlowStore::rawValue(Region::filterBarIsImported), u"filterBarIsImported");
    // Lookup is exact: a prefix or a different case finds no key.
    EXPECT_FALSE(FlowStore::filterRegionKey(u"filterBar"));
    EXPECT_FALSE(FlowStore::filterRegionKey(u"Sidebar"));
}
