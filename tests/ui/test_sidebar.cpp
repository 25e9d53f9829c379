/*
 * Drives the sidebar controller over a real core and flow store, through mouse clicks, keys and
 * direct calls, and checks the results in the sidebar's tree model, its selection model and the
 * store's filtered flows and filter regions. The fixture's constructor records three exchanges
 * before SetUp shows the sidebar view in an active window. Each test then changes the store, the
 * filter container or the selection, and reads back row texts, selected rows and the ids the store
 * lets through. The tests cover the All Flows, Filters and Hosts groups, the selection rules,
 * context menus, deletion and duplication, host search, the filter editor dialog, and saving
 * filters into the session.
 */
#include "Controllers/Sidebar/Panels/PredicateEditor.h"
#include "Controllers/Sidebar/PathList.h"
#include "Controllers/Sidebar/SidebarCells.h"
#include "Controllers/Sidebar/SidebarController.h"
#include "Controllers/Sidebar/SidebarModel.h"
#include "Controllers/Sidebar/SidebarSelectionModel.h"
#include "Core/FlowStore.h"
#include "Core/PredicateFilterContainer.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"
#include "app/window/ActionRouter.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FlowReports.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace wendax;
using Kind = SidebarModel::Kind;
using Region = FlowStore::FilterRegionKey;
using wendax::test::FlowReports;

namespace {

// Builds one comparison from a Latin-1 key path, an operator and a value; the value is moved in,
// not copied.
ComparisonPredicate comparison(const char* keyPath, ComparisonPredicate::Operator op,
                               ComparisonPredicate::Value value) {
    ComparisonPredicate c;
    c.keyPath = QString::fromLatin1(keyPath);
    c.op = op;
    c.value = std::move(value);
    return c;
}

// Wraps a single equalTo comparison on the response status code in a compound predicate. With 404
// it matches secureA and plainB from the fixture, which is why tests using it expect exactly those
// two ids.
CompoundPredicate statusIs(qint64 code) {
    CompoundPredicate p;
    p.subpredicates.emplace_back(
        comparison("response.statusCode", ComparisonPredicate::Operator::equalTo, code));
    return p;
}

// A sidebar over a real core and store, shown in a window with the window's edit actions.
class SidebarTest : public ::testing::Test {
protected:
    // reports binds to store in the initializer list, which works only because store is declared
    // before reports. Recording goes on first so the exchanges are kept. The three flows are
    // plainA (http a.test, a browser user agent, 200), secureA (https a.test, 404) and plainB
    // (http b.test, 404). apply() hands them to the store. The tests show Browsers matching only
    // plainA and Non-browsers matching secureA and plainB.
    SidebarTest() : reports(store) {
        store.setRecording(true);
        plainA =
            reports.exchange("http://a.test/x/y", "GET", {{"User-Agent", "Mozilla/5.0"}}, {}, 200);
        secureA = reports.exchange("https://a.test/z", "GET", {}, {}, 404);
        plainB = reports.exchange("http://b.test/", "GET", {}, {}, 404);
        reports.apply();
    }

    // The layout is parented to the window, so the sidebar view becomes the window's child. The
    // waits for exposure and activation let clicks land on mapped rows and let key events reach
    // the outline; a failed ASSERT here stops the test before its body runs.
    void SetUp() override {
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(sidebar->view());
        window->resize(260, 500);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The controller is released before the window, so it is gone before Qt deletes the view it
    // created, which is now the window's child.
    void TearDown() override {
        sidebar.reset();
        window.reset();
    }

    SidebarModel& model() { return *sidebar->model(); }
    SiderbarOutlineView& outline() { return *sidebar->outlineView(); }
    // Row indices under the Filters and Hosts headers, column 0 only.
    QModelIndex filterRow(int row) { return model().index(row, 0, model().filterHeaderIndex()); }
    QModelIndex hostRow(int row) { return model().index(row, 0, model().hostsHeaderIndex()); }
    // Display texts of the parent's direct children in row order; an invalid parent gives the
    // three top-level rows.
    QStringList texts(const QModelIndex& parent) {
        QStringList list;
        for (int row = 0; row < model().rowCount(parent); ++row)
            list << model().index(row, 0, parent).data().toString();
        return list;
    }
    // Sorted so comparisons do not depend on the order in which rows were selected.
    QStringList selectedTexts() {
        QStringList list;
        for (const QModelIndex& index : sidebar->selectionModel()->selectedRows())
            list << index.data().toString();
        list.sort();
        return list;
    }
    // Scrolling first keeps the row's visual rect inside the viewport, so the click at its centre
    // hits that row and not empty space.
    void click(const QModelIndex& index, Qt::KeyboardModifiers modifiers = {}) {
        outline().scrollTo(index);
        QTest::mouseClick(outline().viewport(), Qt::LeftButton, modifiers,
                          outline().visualRect(index).center());
    }
    // Ids of the flows the store currently lets through, i.e. what the flow list would show.
    QSet<qint64> listed() const {
        QSet<qint64> ids;
        for (const auto& flow : store.filteredFlows())
            ids.insert(flow->id());
        return ids;
    }
    // The sidebar key is present in the store's selected filters only while some row other than
    // All Flows is selected, as the tests check.
    bool hasSidebarRegion() const { return store.selectedFilters().contains(Region::sidebar); }
    QStringList filterNames() {
        QStringList names;
        for (const auto& item : sidebar->predicateFilterContainer().children())
            names << item->name();
        return names;
    }
    // Copies the container's children, appends an item built over the core's store, and sets the
    // whole list back, so the model sees one container update.
    void addFilter(const QString& name, CompoundPredicate predicate) {
        auto items = sidebar->predicateFilterContainer().children();
        items.append(
            std::make_shared<PredicateFilterItem>(core.store(), name, std::move(predicate)));
        sidebar->predicateFilterContainer().setChildren(items);
    }
    // Looked up by object name among the window's descendants; null while no editor exists.
    QDialog* editorDialog() { return window->findChild<QDialog*>("predicateFilterEditor"); }

    // Fields initialise in declaration order: settings needs dir, core needs settings, store needs
    // core, reports needs store, and router and sidebar come after window. Reordering them would
    // use members before they exist.
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.conf"))};
    DorvaneCore core{settings};
    FlowStore& store = *core.store();
    FlowReports reports;
    // Flow ids set by the constructor.
    qint64 plainA = 0, secureA = 0, plainB = 0;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Parented to the window, so the window owns and deletes it.
    ActionRouter* router = new ActionRouter(window.get());
    std::unique_ptr<SidebarController> sidebar = std::make_unique<SidebarController>(core);
};

} // namespace

// Scheme-prefixed host values lose their scheme and get an icon: http and ws give "server", https
// and wss give "secureServer", and a port stays in the label. An uppercase scheme is not
// recognised and comes back whole with no icon. A plain path segment and markup come back as they
// are.
TEST(SidebarCells, HostRowsLoseTheirSchemeBehindAServerIcon) {
    const struct {
        const char* value;
        const char* label;
        std::optional<QString> icon;
    } cases[] = {
        {"http://a.test", "a.test", QStringLiteral("server")},
        {"ws://a.test:8080", "a.test:8080", QStringLiteral("server")},
        {"https://a.test", "a.test", QStringLiteral("secureServer")},
        {"wss://a.test", "a.test", QStringLiteral("secureServer")},
        {"HTTP://A.TEST", "HTTP://A.TEST", std::nullopt},
        {"path", "path", std::nullopt},
        {"<b>x</b>", "<b>x</b>", std::nullopt},
    };
    // Each expectation streams the input, so a failure names its case.
    for (const auto& c : cases) {
        const PathSegmentPresentation shown = presentPathSegment(QString::fromLatin1(c.value));
        EXPECT_EQ(shown.label, QString::fromLatin1(c.label)) << c.value;
        EXPECT_EQ(shown.iconName, c.icon) << c.value;
    }
}

// Two a.test rows appear because the http and https origins are separate hosts that share one
// label once the scheme is stripped. Counts of 1 come from plainA alone: it is the only flow under
// http a.test and the only one Browsers matches. All Flows starts selected with no sidebar region,
// both groups are expanded, and host rows are collapsed.
TEST_F(SidebarTest, StartsWithAllFlowsSelectedTheDefaultsAndTheStoredHosts) {
    EXPECT_EQ(texts({}), QStringList({"All Flows", "Filters", "Hosts"}));
    EXPECT_EQ(texts(model().filterHeaderIndex()), QStringList({"Browsers", "Non-browsers"}));
    EXPECT_EQ(texts(model().hostsHeaderIndex()), QStringList({"a.test", "a.test", "b.test"}));
    EXPECT_EQ(model().data(hostRow(0), SidebarModel::CountRole).toLongLong(), 1);
    EXPECT_EQ(model().data(filterRow(0), SidebarModel::CountRole).toLongLong(), 1);
    EXPECT_EQ(selectedTexts(), QStringList({"All Flows"}));
    EXPECT_FALSE(hasSidebarRegion());
    EXPECT_TRUE(outline().isExpanded(model().filterHeaderIndex()));
    EXPECT_TRUE(outline().isExpanded(model().hostsHeaderIndex()));
    EXPECT_FALSE(outline().isExpanded(hostRow(0)));
    EXPECT_EQ(outline().visualRect(model().allFlowsIndex()).height(),
              SidebarCellDelegate::rowHeight);
}

// The Fatal tester aborts on any inconsistent model change, and resets counts modelReset, which
// must stay 0: every change below has to arrive as row inserts and removes.
TEST_F(SidebarTest, HostTreeFollowsTheStoreByRowsWithThePlaceholderWhenEmpty) {
    QAbstractItemModelTester tester(&model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model(), &QAbstractItemModel::modelReset);

    // deep adds the path x/q/r under http a.test, and socket adds the host c.test:8080. So x gets
    // children y (from plainA) and q (from deep), and Hosts grows to four rows.
    const qint64 deep = reports.exchange("http://a.test/x/q/r");
    const qint64 socket = reports.exchange("ws://c.test:8080/feed");
    reports.apply();
    EXPECT_EQ(texts(model().hostsHeaderIndex()),
              QStringList({"a.test", "a.test", "b.test", "c.test:8080"}));
    const QModelIndex x = model().index(0, 0, hostRow(0));
    EXPECT_EQ(x.data().toString(), QStringLiteral("x"));
    EXPECT_EQ(texts(x), QStringList({"y", "q"}));
    // Path rows have no decoration; host rows carry their server icon.
    EXPECT_TRUE(model().data(x, Qt::DecorationRole).isNull());
    EXPECT_FALSE(model().data(hostRow(3), Qt::DecorationRole).isNull());

    // Selected host goes with its flows: back to All Flows and every remaining flow.
    click(hostRow(3));
    // c.test:8080 holds only socket. Removing that flow removes the selected host row, so the
    // selection falls back to All Flows and the list holds the remaining four: plainA, secureA,
    // plainB and deep.
    EXPECT_EQ(listed(), QSet<qint64>({socket}));
    store.removeFlows(FlowStore::FlowList{store.flow(socket)});
    EXPECT_EQ(selectedTexts(), QStringList({"All Flows"}));
    EXPECT_FALSE(hasSidebarRegion());
    EXPECT_EQ(listed().size(), 4);

    // A selected path loses one of its flows: the list follows the path's remaining ones.
    click(x);
    // x covers plainA and deep. Removing deep prunes q, while x stays selected because plainA
    // still lies under it.
    EXPECT_EQ(listed(), QSet<qint64>({plainA, deep}));
    store.removeFlows(FlowStore::FlowList{store.flow(deep)});
    EXPECT_EQ(texts(x), QStringList({"y"}));
    EXPECT_EQ(selectedTexts(), QStringList({"x"}));

    // With no arguments every flow goes. Hosts then shows a single placeholder row of kind
    // emptyTree, and the first new flow replaces it.
    store.removeFlows();
    EXPECT_EQ(texts(model().hostsHeaderIndex()), QStringList({"No Hosts"}));
    EXPECT_EQ(model().kind(hostRow(0)), Kind::emptyTree);
    EXPECT_EQ(selectedTexts(), QStringList({"All Flows"}));
    reports.exchange("http://d.test/");
    reports.apply();
    EXPECT_EQ(texts(model().hostsHeaderIndex()), QStringList({"d.test"}));
    EXPECT_EQ(resets.count(), 0);
}

// Five exchanges go in one apply. The test waits for the first dataChanged, then 20 ms for any
// stragglers, and expects exactly two emissions. The b.test count is 1 for plainB plus 5 new
// flows, giving 6.
TEST_F(SidebarTest, CountsRefreshOncePerBatch) {
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    for (int i = 0; i < 5; ++i)
        reports.exchange("http://b.test/more");
    reports.apply();
    ASSERT_TRUE(test::waitUntil([&] { return changed.count() > 0; }));
    QTest::qWait(20);
    EXPECT_EQ(changed.count(), 2) << "one range for the filters, one for the hosts";
    EXPECT_EQ(model().data(hostRow(2), SidebarModel::CountRole).toLongLong(), 6);
}

TEST_F(SidebarTest, SelectionRule) {
    // Browsers alone lets only plainA through.
    click(filterRow(0));
    EXPECT_EQ(selectedTexts(), QStringList({"Browsers"}));
    EXPECT_EQ(listed(), QSet<qint64>({plainA}));

    // A filter and a host: the region holds both, the list their union.
    click(hostRow(2), Qt::ControlModifier);
    // The sidebar region holds one entry per selected row.
    EXPECT_EQ(selectedTexts(), QStringList({"Browsers", "b.test"}));
    EXPECT_EQ(store.selectedFilters().at(Region::sidebar).size(), 2);
    EXPECT_EQ(listed(), QSet<qint64>({plainA, plainB}));

    // Headers and the placeholder keep the selection, with or without Ctrl.
    for (const QModelIndex& header : {model().filterHeaderIndex(), model().hostsHeaderIndex()}) {
        click(header);
        click(header, Qt::ControlModifier);
        EXPECT_EQ(selectedTexts(), QStringList({"Browsers", "b.test"}));
    }
    // A programmatic ClearAndSelect goes through the same selection model and leaves only the
    // chosen host.
    sidebar->selectionModel()->select(hostRow(0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(selectedTexts(), QStringList({"a.test"}));

    // All Flows stands alone, also when added with Ctrl or in a range.
    click(model().allFlowsIndex(), Qt::ControlModifier);
    // Ctrl-clicking All Flows drops the other rows, removes the region, and lists all three flows.
    EXPECT_EQ(selectedTexts(), QStringList({"All Flows"}));
    EXPECT_FALSE(hasSidebarRegion());
    EXPECT_EQ(listed().size(), 3);
    // A Ctrl-click on a filter cannot join All Flows. A Shift range from Non-browsers up to All
    // Flows also ends with All Flows alone.
    click(filterRow(1), Qt::ControlModifier);
    EXPECT_EQ(selectedTexts(), QStringList({"All Flows"}));
    click(filterRow(1));
    click(model().allFlowsIndex(), Qt::ShiftModifier);
    EXPECT_EQ(selectedTexts(), QStringList({"All Flows"}));

    // Deselecting the last row, or clearing, selects All Flows.
    click(filterRow(1));
    click(filterRow(1), Qt::ControlModifier);
    EXPECT_EQ(selectedTexts(), QStringList({"All Flows"}));
    click(filterRow(1));
    sidebar->selectionModel()->clearSelection();
    EXPECT_EQ(selectedTexts(), QStringList({"All Flows"}));
    EXPECT_FALSE(hasSidebarRegion());
}

TEST_F(SidebarTest, ContextMenuOnlyOnSavedFilters) {
    // The caller owns the returned menu. Each action becomes its text, or "-" for a separator.
    // Calling actions() relies on a menu being returned even for rows that get no entries.
    auto titles = [&](const QModelIndex& clicked) {
        std::unique_ptr<QMenu> menu(sidebar->makeContextMenu(clicked, nullptr));
        QStringList list;
        for (QAction* action : menu->actions())
            list << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return list;
    };
    // All Flows, both headers, a host, a path and the invalid index each give an empty menu; only
    // a saved filter gets entries.
    for (const QModelIndex& row :
         {model().allFlowsIndex(), model().filterHeaderIndex(), model().hostsHeaderIndex(),
          hostRow(0), model().index(0, 0, hostRow(0)), QModelIndex()})
        EXPECT_TRUE(titles(row).isEmpty()) << row.data().toString().toStdString();
    EXPECT_EQ(titles(filterRow(1)), QStringList({"New...", "-", "Edit...", "Delete", "Duplicate"}));
}

TEST_F(SidebarTest, DeleteActsOnTheClickedRowOrTheSelection) {
    // C becomes the third filter while Browsers and Non-browsers are selected. choose triggers
    // every action whose text matches the title.
    addFilter(QStringLiteral("C"), statusIs(404));
    click(filterRow(0));
    click(filterRow(1), Qt::ControlModifier);
    auto choose = [&](const QModelIndex& clicked, const QString& title) {
        std::unique_ptr<QMenu> menu(sidebar->makeContextMenu(clicked, nullptr));
        for (QAction* action : menu->actions())
            if (action->text() == title)
                action->trigger();
    };

    // Outside the selection: only the clicked row.
    choose(filterRow(2), QStringLiteral("Delete"));
    // C was outside the selection, so only C goes and the selection stays as it was.
    EXPECT_EQ(filterNames(), QStringList({"Browsers", "Non-browsers"}));
    EXPECT_EQ(selectedTexts(), QStringList({"Browsers", "Non-browsers"}));

    // Inside it: the whole selection; the list shows every flow again.
    choose(filterRow(0), QStringLiteral("Delete"));
    // Browsers was inside the selection, so both selected filters go; the selection falls to All
    // Flows and the list shows all three flows.
    EXPECT_TRUE(filterNames().isEmpty());
    EXPECT_EQ(selectedTexts(), QStringList({"All Flows"}));
    EXPECT_FALSE(hasSidebarRegion());
    EXPECT_EQ(listed().size(), 3);
}

TEST_F(SidebarTest, RightClickLeavesTheSelectionAndTheMenuActsOnTheClickedRow) {
    addFilter(QStringLiteral("C"), statusIs(404));
    click(filterRow(1));
    // ASSERT, because every later expectation starts from Non-browsers being selected.
    ASSERT_EQ(listed(), QSet<qint64>({secureA, plainB}));
    // Sends a right press, a release and a double click, then a context menu event, and returns
    // the visible top-level menu named sidebarMenu, or null. The button events are there to prove
    // that right-button input does not change the selection.
    const auto rightClick = [&](const QModelIndex& row) {
        const QPoint at = outline().visualRect(row).center();
        QTest::mousePress(outline().viewport(), Qt::RightButton, {}, at);
        QTest::mouseRelease(outline().viewport(), Qt::RightButton, {}, at);
        QTest::mouseDClick(outline().viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at,
                                    outline().viewport()->mapToGlobal(at));
        QApplication::sendEvent(outline().viewport(), &menuEvent);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("sidebarMenu") && widget->isVisible())
                return static_cast<QMenu*>(widget);
        return static_cast<QMenu*>(nullptr);
    };

    // Another filter, a host and All Flows: neither selection nor list changes.
    for (const QModelIndex& row : {filterRow(2), hostRow(0), model().allFlowsIndex()}) {
        // Tags each failure with the row's text.
        SCOPED_TRACE(row.data().toString().toStdString());
        QMenu* menu = rightClick(row);
        // Rows that get no entries may show no menu, so the pointer is checked before closing.
        if (menu)
            menu->close();
        EXPECT_EQ(selectedTexts(), QStringList({"Non-browsers"}));
        EXPECT_EQ(listed(), QSet<qint64>({secureA, plainB}));
    }

    // The menu of an unselected filter deletes that filter only.
    QMenu* menu = rightClick(filterRow(2));
    ASSERT_TRUE(menu);
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Delete"))
            action->trigger();
    menu->close();
    EXPECT_EQ(filterNames(), QStringList({"Browsers", "Non-browsers"}));
    EXPECT_EQ(selectedTexts(), QStringList({"Non-browsers"}));
    EXPECT_EQ(listed(), QSet<qint64>({secureA, plainB}));
}

TEST_F(SidebarTest, DeleteKeyRemovesSelectedFiltersButNeverHosts) {
    click(hostRow(0));
    // Focus is needed so the key clicks reach the outline.
    outline().setFocus();
    // Delete on a selected host changes nothing: both filters and all three hosts remain.
    QTest::keyClick(&outline(), Qt::Key_Delete);
    EXPECT_EQ(filterNames(), QStringList({"Browsers", "Non-browsers"}));
    EXPECT_EQ(texts(model().hostsHeaderIndex()).size(), 3);

    click(filterRow(1));
    EXPECT_EQ(listed(), QSet<qint64>({secureA, plainB}));
    // Backspace works like Delete on a selected filter; removing it sends the selection back to
    // All Flows.
    QTest::keyClick(&outline(), Qt::Key_Backspace);
    EXPECT_EQ(filterNames(), QStringList({"Browsers"}));
    EXPECT_EQ(selectedTexts(), QStringList({"All Flows"}));
    EXPECT_EQ(listed().size(), 3);
}

TEST_F(SidebarTest, DuplicateStandsAboveItsOriginal) {
    addFilter(QStringLiteral("C"), statusIs(404));
    // Kept to check, by pointer, where the original ends up.
    const auto second = sidebar->predicateFilterContainer().children().at(1);
    sidebar->duplicateTargetItem(filterRow(1));
    const auto& items = sidebar->predicateFilterContainer().children();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(filterNames(), QStringList({"Browsers", "Non-browsers", "Non-browsers", "C"}));
    // The copy takes index 1 and pushes the original down to 2. It matches the same flow ids, and
    // the model's filter rows mirror the container's names.
    EXPECT_NE(items[1], second);
    EXPECT_EQ(items[2], second);
    EXPECT_EQ(items[1]->filter()->flowIds(), second->filter()->flowIds());
    EXPECT_EQ(texts(model().filterHeaderIndex()), filterNames());
}

TEST_F(SidebarTest, HostSearchNarrowsTheHostGroup) {
    QAbstractItemModelTester tester(&model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QLineEdit& field = *sidebar->hostSearchField();
    // "https" leaves one a.test, so the search matches the host value including its scheme. "http"
    // is a substring of all three. Surrounding whitespace and newlines are trimmed. "HTTP" matches
    // nothing, which shows the placeholder, so the match is case-sensitive. Whitespace alone
    // clears the search.
    const struct {
        const char* text;
        QStringList hosts;
    } cases[] = {
        {"https", {"a.test"}},  {"http", {"a.test", "a.test", "b.test"}}, {" b.test\n", {"b.test"}},
        {"HTTP", {"No Hosts"}}, {"   ", {"a.test", "a.test", "b.test"}},
    };
    for (const auto& c : cases) {
        field.setText(QString::fromLatin1(c.text));
        EXPECT_EQ(texts(model().hostsHeaderIndex()), c.hosts) << c.text;
    }

    // New flows to a hidden host stay hidden; to a shown one they appear.
    field.setText(QStringLiteral("b.test"));
    reports.exchange("http://a.test/hidden");
    reports.exchange("http://b.test/shown");
    reports.exchange("http://b.test.example/new");
    reports.apply();
    EXPECT_EQ(texts(model().hostsHeaderIndex()), QStringList({"b.test", "b.test.example"}));
    EXPECT_EQ(texts(hostRow(0)), QStringList({"shown"}));
    field.clear();
    EXPECT_EQ(texts(model().hostsHeaderIndex()),
              QStringList({"a.test", "a.test", "b.test", "b.test.example"}));
}

TEST_F(SidebarTest, AddButtonOnTheFilterHeaderShowsOnHover) {
    // The header is installed as the index widget of the Filters row; its add button shows only
    // between an enter and a leave event.
    auto* header =
        qobject_cast<AddableTableHeader*>(outline().indexWidget(model().filterHeaderIndex()));
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->addButton()->isVisible());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(header, &enter);
    EXPECT_TRUE(header->addButton()->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(header, &leave);
    EXPECT_FALSE(header->addButton()->isVisible());
    EXPECT_EQ(header->addButton()->accessibleName(), QStringLiteral("New Filter"));
}

TEST_F(SidebarTest, EditingTheSelectedFilterRefiltersAndCancelChangesNothing) {
    click(filterRow(0));
    const auto browsers = sidebar->predicateFilterContainer().children().at(0);
    const auto oldFilter = browsers->filter();

    // Cancel: name, filter and list stay.
    QTest::mouseDClick(outline().viewport(), Qt::LeftButton, {},
                       outline().visualRect(filterRow(0)).center());
    ASSERT_TRUE(test::waitUntil([&] { return editorDialog() && editorDialog()->isVisible(); }));
    editorDialog()->findChild<QLineEdit*>("filterName")->setText(QStringLiteral("Changed"));
    // The button named "0" leaves both the name and the filter object unchanged.
    editorDialog()->findChild<QPushButton*>("0")->click();
    EXPECT_EQ(browsers->name(), QStringLiteral("Browsers"));
    EXPECT_EQ(browsers->filter(), oldFilter);
    // The sheet and its controller go once it has ended.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editorDialog());

    // OK: the item gets the name and a new filter, which the list follows at once.
    sidebar->editTargetItem();
    ASSERT_TRUE(test::waitUntil([&] { return editorDialog() && editorDialog()->isVisible(); }));
    QDialog* dialog = editorDialog();
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), window.get());
    // The name is trimmed on accept. The button named "1" installs a new filter object, renames
    // the row, refilters the list to the 404 flows at once, and keeps the row selected.
    dialog->findChild<QLineEdit*>("filterName")->setText(QStringLiteral("  Not found "));
    auto* editor = dialog->findChild<PredicateEditor*>();
    editor->setPredicate(statusIs(404));
    dialog->findChild<QPushButton*>("1")->click();
    EXPECT_EQ(browsers->name(), QStringLiteral("Not found"));
    EXPECT_NE(browsers->filter(), oldFilter);
    EXPECT_EQ(filterRow(0).data().toString(), QStringLiteral("Not found"));
    EXPECT_EQ(listed(), QSet<qint64>({secureA, plainB}));
    EXPECT_EQ(selectedTexts(), QStringList({"Not found"}));
}

TEST_F(SidebarTest, NewFilterIsAppendedWithTheGroupOpenAndNotSelected) {
    // b.test is selected and the Filters group collapsed, to show that adding a filter reopens the
    // group without touching the selection.
    click(hostRow(2));
    outline().collapse(model().filterHeaderIndex());
    sidebar->showPredicateFilterEditor();
    ASSERT_TRUE(test::waitUntil([&] { return editorDialog() && editorDialog()->isVisible(); }));
    QDialog* dialog = editorDialog();
    EXPECT_GE(dialog->width(), 520);
    EXPECT_GE(dialog->height(), 200);
    // A new filter starts with one row.
    auto* editor = dialog->findChild<PredicateEditor*>();
    // A new editor starts with a single row in its root group.
    EXPECT_EQ(editor->rootGroup()->rows().size(), 1);
    editor->setPredicate(statusIs(404));
    dialog->findChild<QPushButton*>("1")->click();

    // A new filter with no name entered is appended as "Untitled".
    EXPECT_EQ(filterNames(), QStringList({"Browsers", "Non-browsers", "Untitled"}));
    EXPECT_TRUE(outline().isExpanded(model().filterHeaderIndex()));
    EXPECT_EQ(selectedTexts(), QStringList({"b.test"}));
    click(filterRow(2));
    EXPECT_EQ(listed(), QSet<qint64>({secureA, plainB}));

    // Kept at quit, back after a relaunch.
    core.updateSessionFromObservers();
    DorvaneCore relaunched(settings);
    relaunched.setFlowlessSession(core.flowlessSession());
    SidebarController again(relaunched);
    ASSERT_EQ(again.predicateFilterContainer().children().size(), 3);
    EXPECT_EQ(again.predicateFilterContainer().children().at(2)->filter()->predicate(),
              statusIs(404));
}

TEST_F(SidebarTest, NoEditorWithoutAShownWindow) {
    // With the window hidden, no editor dialog exists even after 20 ms.
    window->hide();
    sidebar->showPredicateFilterEditor();
    QTest::qWait(20);
    EXPECT_FALSE(editorDialog());
}
