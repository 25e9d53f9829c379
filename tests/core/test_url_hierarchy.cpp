/*
 * Tests for URLHierarchy, a tree of URL segments whose nodes collect the ids of the flows that
 * pass through them. segmentsOfURL splits a URL into node values, and addURL and removeFlowId grow
 * and prune the tree. The tree emits an about-to signal and a done signal, each carrying parent
 * and row, around every change. URLHierarchy::make builds a tree that follows a FlowStore. shape()
 * renders a level as value{children} so a whole tree compares in one line.
 */
#include "Core/FlowStore.h"
#include "Core/URLHierarchy.h"
#include "tests/support/FlowReports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace wendax;

namespace {

// "value{children}" for the whole tree, to compare shapes in one line.
QString shape(const PathSegment::Children& children) {
    QStringList parts;
    for (const auto& child : children) {
        QString part = child->value();
        if (!child->children().isEmpty())
            part += u'{' + shape(child->children()) + u'}';
        parts.append(part);
    }
    return parts.join(u',');
}

} // namespace

TEST(URLHierarchy, Segments) {
    struct Case {
        const char* url;
        QStringList segments;
    };
    // The first segment is scheme and authority as written, with case and port kept, and empty
    // segments from repeated slashes are skipped. A query after a path is dropped, but with no
    // path it stays on the first segment and its slashes still split. A fragment becomes its own
    // segment. "no-slashes" and "/a/b" give no segments, while "x//y" is one.
    const Case cases[] = {
        {"http://h", {"http://h"}},
        {"http://h/", {"http://h"}},
        {"http://h///", {"http://h"}},
        {"http://h/a//b/", {"http://h", "a", "b"}},
        {"http://h/a/b?x=/c", {"http://h", "a", "b"}},
        {"http://h?q=1", {"http://h?q=1"}},
        {"http://h?q=a/b/c", {"http://h?q=a", "b", "c"}},
        {"https://H:8443/%41/#f", {"https://H:8443", "%41", "#f"}},
        {"no-slashes", {}},
        {"/a/b", {}},
        {"x//y", {"x//y"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(URLHierarchy::segmentsOfURL(QString::fromLatin1(c.url)), c.segments) << c.url;
}

TEST(URLHierarchy, BuildsAndPrunesTheTree) {
    URLHierarchy tree;
    tree.addURL("http://h/a/b", 1);
    tree.addURL("https://h/a", 2);
    tree.addURL("http://H/a", 3);
    tree.addURL("http://h:8080/", 4);
    tree.addURL("http://h/a/c?x", 5);
    tree.addURL("http://h/a/b", 6);
    tree.addURL("nothing", 7);
    EXPECT_EQ(shape(tree.children()), "http://h{a{b,c}},https://h{a},http://H{a},http://h:8080");
    const auto h = tree.children()[0];
    // A node holds every id that passed through it: the root got 1, 5 and 6, while "b" holds only
    // the two flows that reached it.
    EXPECT_EQ(h->flowIds(), QSet<qint64>({1, 5, 6}));
    EXPECT_EQ(h->children()[0]->children()[0]->flowIds(), QSet<qint64>({1, 6}));
    EXPECT_EQ(h->children()[0]->parent(), h.get());
    // rowOf gives a node's index among its siblings; "c" comes after "b", so its row is 1.
    EXPECT_EQ(tree.rowOf(h->children()[0]->children()[1].get()), 1);

    // Two flows under one path: removing one keeps every node.
    tree.removeFlowId(1);
    EXPECT_EQ(shape(tree.children()), "http://h{a{b,c}},https://h{a},http://H{a},http://h:8080");
    EXPECT_EQ(h->flowIds(), QSet<qint64>({5, 6}));
    // Removing the second drops the topmost node left empty, "b", and stops there.
    tree.removeFlowId(6);
    EXPECT_EQ(shape(tree.children()), "http://h{a{c}},https://h{a},http://H{a},http://h:8080");
    tree.removeFlowId(5);
    EXPECT_EQ(shape(tree.children()), "https://h{a},http://H{a},http://h:8080");
    // A removed node lives on for whoever holds it, detached.
    EXPECT_EQ(h->parent(), nullptr);
    // Id 7 never made a node and 99 was never added, so both removals change nothing.
    tree.removeFlowId(7);
    tree.removeFlowId(99);
    EXPECT_EQ(tree.children().size(), 3);
}

// Removal in any order leaves the tree that the remaining flows alone would build, ids
// included (sibling order aside: a tree keeps its nodes in first-seen order).
TEST(URLHierarchy, RemovingInAnyOrderLeavesTheTreeOfTheRest) {
    const QStringList urls{"http://h/a/b", "http://h/a",   "http://h/a/b/c", "https://h/a",
                           "http://h/a/b", "http://h/x?q", "http://g/",      "http://h/a/d"};
    // Three removal orders: reverse, scrambled, and odd ids before even ones.
    const QList<QList<qint64>> orders{
        {7, 6, 5, 4, 3, 2, 1, 0}, {2, 0, 4, 1, 7, 3, 6, 5}, {1, 3, 5, 7, 0, 2, 4, 6}};
    // "path=ids" for every node, sorted.
    const std::function<void(const PathSegment::Children&, const QString&, QStringList&)> walk =
        [&walk](const PathSegment::Children& level, const QString& prefix, QStringList& out) {
            for (const auto& child : level) {
                QList<qint64> held(child->flowIds().cbegin(), child->flowIds().cend());
                std::sort(held.begin(), held.end());
                QStringList numbers;
                for (const qint64 id : held)
                    numbers.append(QString::number(id));
                const QString path = prefix + u'/' + child->value();
                out.append(path + u'=' + numbers.join(u' '));
                walk(child->children(), path, out);
            }
        };
    auto nodes = [&walk](const URLHierarchy& tree) {
        QStringList out;
        walk(tree.children(), QString(), out);
        // Sorting the lines ignores sibling order, which may differ between a pruned tree and a
        // fresh one.
        out.sort();
        return out;
    };
    for (const QList<qint64>& order : orders) {
        URLHierarchy tree;
        for (qint64 id = 0; id < urls.size(); ++id)
            tree.addURL(urls[id], id);
        QSet<qint64> left(order.cbegin(), order.cend());
        for (const qint64 removed : order) {
            tree.removeFlowId(removed);
            left.remove(removed);
            URLHierarchy fresh;
            for (qint64 id = 0; id < urls.size(); ++id) {
                if (left.contains(id))
                    fresh.addURL(urls[id], id);
            }
            // The trees are compared after every single removal, not only at the end, so an
            // intermediate stale node or id also fails.
            EXPECT_EQ(nodes(tree), nodes(fresh)) << "after removing " << removed;
        }
        // With every id removed, no root is left.
        EXPECT_TRUE(tree.children().isEmpty());
    }
}

TEST(URLHierarchy, AnnouncesParentAndRow) {
    URLHierarchy tree;
    QList<std::pair<QString, qsizetype>> events;
    auto record = [&](const char* what) {
        return [&, what](PathSegment* parent, qsizetype row) {
            events.append(
                {QString::fromLatin1(what) + u' ' + (parent ? parent->value() : "root"), row});
        };
    };
    QObject::connect(&tree, &URLHierarchy::segmentAboutToBeInserted, record("will insert"));
    QObject::connect(&tree, &URLHierarchy::segmentInserted, record("inserted"));
    QObject::connect(&tree, &URLHierarchy::segmentAboutToBeRemoved, record("will remove"));
    QObject::connect(&tree, &URLHierarchy::segmentRemoved, record("removed"));

    tree.addURL("http://a/x", 1);
    tree.addURL("http://b/", 2);
    tree.addURL("http://a/y", 3);
    tree.removeFlowId(1);
    tree.removeFlowId(2);
    const QList<std::pair<QString, qsizetype>> expected{
        {"will insert root", 0},     {"inserted root", 0},     {"will insert http://a", 0},
        {"inserted http://a", 0},    {"will insert root", 1},  {"inserted root", 1},
        {"will insert http://a", 1}, {"inserted http://a", 1}, {"will remove http://a", 0},
        {"removed http://a", 0},     {"will remove root", 1},  {"removed root", 1},
    };
    EXPECT_EQ(events, expected);
}

TEST(URLHierarchy, FollowsTheStore) {
    const auto store = std::make_shared<FlowStore>();
    store->setRecording(true);
    test::FlowReports reports(*store);
    const qint64 first = reports.requestHead("http://h/a");
    // Flows reach the store only on apply, so the tree made next starts with the first flow
    // already in it.
    reports.apply();
    const auto tree = URLHierarchy::make(*store);
    EXPECT_EQ(shape(tree->children()), "http://h{a}");

    const qint64 second = reports.requestHead("https://s/b/c");
    reports.requestBody(second);
    reports.responseHead(second);
    reports.apply();
    EXPECT_EQ(shape(tree->children()), "http://h{a},https://s{b{c}}");
    EXPECT_EQ(tree->children()[1]->flowIds(), QSet<qint64>({second}));

    // A selected node admits its flows in the sidebar region.
    store->setSelectedFilters(FlowStore::FilterRegionKey::sidebar, {tree->children()[1]});
    // Selecting a node does not refilter by itself; updateFilteredFlows recomputes the list that
    // the assertions read.
    store->updateFilteredFlows();
    ASSERT_EQ(store->filteredFlows().size(), 1);
    EXPECT_EQ(store->filteredFlows()[0]->id(), second);

    store->removeFlows(FlowStore::FlowList{store->flow(first)});
    EXPECT_EQ(shape(tree->children()), "https://s{b{c}}");
    // Without arguments, removeFlows clears the store, and the tree empties with it.
    store->removeFlows();
    EXPECT_TRUE(tree->children().isEmpty());
}
