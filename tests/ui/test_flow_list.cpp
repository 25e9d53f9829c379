/*
 * Tests the flow list pane of FlowListController over a DorvaneCore whose settings live in a
 * temporary directory. Covered are the count text, row text and status slots, the spinner
 * animator, deletion, selection publishing and keeping across filter reloads, stick-to-newest
 * scrolling, model consistency under random changes, and a real curl run through the proxy.
 * FlowListTest places the pane's view in a window that SetUp shows and activates, so mouse clicks
 * and focus behave as for a user. Helpers reach the table, model and scroll bar through the pane's
 * connection list controller. Flows come from addRequestFlows, responses from respond, and search
 * filters from admitting.
 */
#include "Controllers/FlowList/ConnectionListCellDelegate.h"
#include "Controllers/FlowList/ConnectionListController.h"
#include "Controllers/FlowList/FlowListController.h"
#include "Controllers/FlowList/FlowListModel.h"
#include "Controllers/FlowList/FlowListTableView.h"
#include "Controllers/FlowList/FlowListToolbarController.h"
#include "Controllers/FlowList/WaitingRowAnimator.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"
#include "app/window/ActionRouter.h"
#include "app/window/Appearance.h"
#include "tests/support/EventLoop.h"
#include "tests/ui/support/FlowListFixtures.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace wendax;
using namespace wendax::test;

namespace {

class FlowListTest : public ::testing::Test {
protected:
    // Members are built in declaration order and each depends on an earlier one: settings on dir,
    // core on settings, store on core, router on window as its parent, pane on core. Keep that
    // order.
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.conf"))};
    DorvaneCore core{settings};
    FlowStore& store = *core.store();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owned by the window through its parent, so it goes when the window is reset.
    ActionRouter* router = new ActionRouter(window.get());
    std::unique_ptr<FlowListController> pane = std::make_unique<FlowListController>(core);

    void SetUp() override {
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pane->view());
        window->resize(360, 300);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The pane is destroyed while the window holding its view still exists; core, settings and
    // dir, being members, are destroyed only after TearDown.
    void TearDown() override {
        pane.reset();
        window.reset();
    }

    ConnectionListController& list() { return *pane->connectionListController(); }
    FlowListTableView& table() { return *list().tableView(); }
    FlowListModel& model() { return *list().model(); }
    QScrollBar& bar() { return *table().verticalScrollBar(); }
    QToolButton& nowToggler() { return *pane->toolbarController()->nowToggler(); }
    QString countText() { return pane->toolbarController()->flowCountLabel()->text(); }
    // Viewport coordinates of the row's centre, valid only while the row is scrolled into view.
    QPoint rowCentre(int row) { return table().visualRect(model().index(row)).center(); }
    // Scrolling first keeps the click point inside the viewport even for rows far from the current
    // scroll position.
    void click(int row, Qt::KeyboardModifiers modifiers = {}) {
        table().scrollTo(model().index(row));
        QTest::mouseClick(table().viewport(), Qt::LeftButton, modifiers, rowCentre(row));
    }
    QList<qint64> selectedIds() {
        QList<qint64> ids;
        for (const auto& flow : core.selectedFlows())
            ids.append(flow->id());
        return ids;
    }
    // Lets the view lay out and paint what the last change asked for.
    void settle() { QCoreApplication::processEvents(); }
};

} // namespace

// The cases cover both zero ("No flows"), singular only when the total is 1 ("0 of 1 flow"), the
// "of" form whenever listed differs from total, and large counts printed without separators.
TEST(FlowCountText, ReadsAsTheStripShowsIt) {
    const struct {
        qsizetype listed, total;
        const char* text;
    } cases[] = {
        {0, 0, "No flows"},
        {1, 1, "1 flow"},
        {0, 1, "0 of 1 flow"},
        {12, 12, "12 flows"},
        {3, 12, "3 of 12 flows"},
        {1, 2, "1 of 2 flows"},
        {12345, 12345, "12345 flows"},
        {999, 1000000, "999 of 1000000 flows"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlowListToolbarController::flowCountText(c.listed, c.total),
                  QString::fromLatin1(c.text))
            << c.listed << " " << c.total;
}

TEST_F(FlowListTest, StripCountsListedAndHeldFlows) {
    EXPECT_EQ(countText(), QStringLiteral("No flows"));
    // Filters that admit nothing still read as an empty store.
    store.setSelectedFilters(FlowStore::FilterRegionKey::searchTextField, {admitting({})});
    store.updateFilteredFlows();
    EXPECT_EQ(countText(), QStringLiteral("No flows"));
    store.removeSelectedFilters(FlowStore::FilterRegionKey::searchTextField);
    store.updateFilteredFlows();

    const auto flows = addRequestFlows(store, 12);
    // Adding flows updates the count without a call to updateFilteredFlows.
    EXPECT_EQ(countText(), QStringLiteral("12 flows"));
    store.setSelectedFilters(FlowStore::FilterRegionKey::searchTextField,
                             {admitting({flows[1], flows[5], flows[9]})});
    store.updateFilteredFlows();
    EXPECT_EQ(countText(), QStringLiteral("3 of 12 flows"));
    // flows[0] was not admitted, so only the total drops (3 of 11). flows[5] was admitted, so both
    // numbers drop (2 of 10).
    store.removeFlows(FlowStore::FlowList{flows[0]});
    EXPECT_EQ(countText(), QStringLiteral("3 of 11 flows"));
    store.removeFlows(FlowStore::FlowList{flows[5]});
    EXPECT_EQ(countText(), QStringLiteral("2 of 10 flows"));
}

TEST_F(FlowListTest, StatusSlotAndRowTextFollowTheFlow) {
    const auto flows = addRequestFlows(store, 4);
    flows[0]->setError(QStringLiteral("Connection refused"));
    respond(store, flows[0], 200); // an error wins over a response
    // The true argument with 101 gives the webSocket slot, shown as "ws". flows[2] gets no
    // response and stays waiting.
    respond(store, flows[1], 101, true);
    respond(store, flows[3], 404);
    const struct {
        int row;
        FlowStatusSlot slot;
        const char* text;
    } cases[] = {
        {0, FlowStatusSlot::error, "GET host0.test /path0 error"},
        {1, FlowStatusSlot::webSocket, "GET host1.test /path1 ws"},
        {2, FlowStatusSlot::waiting, "GET host2.test /path2 waiting"},
        {3, FlowStatusSlot::status, "GET host3.test /path3 404"},
    };
    for (const auto& c : cases) {
        const QModelIndex index = model().index(c.row);
        EXPECT_EQ(index.data(FlowListModel::StatusSlotRole).value<FlowStatusSlot>(), c.slot)
            << c.row;
        EXPECT_EQ(index.data(Qt::DisplayRole).toString(), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(model().index(3).data(FlowListModel::StatusCodeRole).toUInt(), 404u);
    // A waiting row has no status code, so the role returns an invalid QVariant rather than 0.
    EXPECT_FALSE(model().index(2).data(FlowListModel::StatusCodeRole).isValid());

    // Screen readers get the same text from the list's cells.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&table());
    ASSERT_TRUE(accessible && accessible->tableInterface());
    QAccessibleInterface* cell = accessible->tableInterface()->cellAt(3, 0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("GET host3.test /path3 404"));

    // The code is drawn in its class colour, and in the selected text colour once selected.
    const auto countPixels = [&](const QColor& colour) {
        const QRect row = table().visualRect(model().index(3));
        const QImage image = table().viewport()->grab(row).toImage();
        int found = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = image.width() / 2; x < image.width(); ++x)
                found += image.pixelColor(x, y).rgb() == colour.rgb();
        return found;
    };
    const QColor red = statusColor(404u);
    EXPECT_GT(countPixels(red), 0);
    // Selecting the row should repaint the code in the palette's highlighted text colour, leaving
    // no pixels of the class colour.
    click(3);
    const QColor selectedText = table().palette().color(QPalette::HighlightedText);
    EXPECT_EQ(countPixels(red), 0);
    EXPECT_GT(countPixels(selectedText), 0);
}

TEST_F(FlowListTest, SpinnersTurnOnlyWhileAWaitingRowIsOnScreen) {
    // The first row waits; the others are done. Stuck to the newest, the first is off screen.
    const auto flows = addRequestFlows(store, 200);
    for (int i = 1; i < flows.size(); ++i)
        respond(store, flows[i], 200);
    settle();
    ASSERT_GT(bar().maximum(), 0);
    WaitingRowAnimator& animator = *list().animator();
    EXPECT_EQ(animator.step(), 0);
    // Woken with no waiting row visible, the animator is expected to stop by itself within two
    // seconds.
    animator.wake();
    ASSERT_TRUE(waitUntil([&] { return !animator.isRunning(); }, 2000));

    // Bringing row 0 into view starts the animator at once, with its step already advanced to 1.
    bar().setValue(0);
    EXPECT_TRUE(animator.isRunning());
    EXPECT_EQ(animator.step(), 1);
    // Once the last waiting flow gets a response, the step returns to 0.
    respond(store, flows[0], 204);
    EXPECT_EQ(animator.step(), 0);
}

TEST_F(FlowListTest, DeleteRemovesExactlyTheSelectedFlows) {
    const auto flows = addRequestFlows(store, 6);
    table().setFocus();
    ASSERT_TRUE(waitUntil([&] { return table().hasFocus(); }, 2000));

    // Nothing selected: nothing goes (the store's default would take every flow).
    EXPECT_FALSE(list().canDelete());
    router->deleteAction()->trigger();
    list().deleteSelection();
    EXPECT_EQ(store.flows().size(), 6);

    click(5);
    // Ctrl-clicks add rows 1 and 3 to row 5, so rows 0, 2 and 4 survive the delete.
    click(1, Qt::ControlModifier);
    click(3, Qt::ControlModifier);
    ASSERT_TRUE(list().canDelete());
    router->deleteAction()->trigger();
    EXPECT_EQ(store.flows(), (FlowStore::FlowList{flows[0], flows[2], flows[4]}));
    EXPECT_EQ(model().rowCount(), 3);
    EXPECT_EQ(countText(), QStringLiteral("3 flows"));
    EXPECT_TRUE(core.selectedFlows().isEmpty());
}

TEST_F(FlowListTest, SelectionIsPublishedInRowOrderOnceEachChangeIsComplete) {
    const auto flows = addRequestFlows(store, 8);
    QSignalSpy published(&core, &DorvaneCore::selectedFlowsChanged);
    click(6);
    click(4, Qt::ControlModifier);
    click(1, Qt::ControlModifier);
    // Ids come in row order, not click order, and each click publishes once.
    EXPECT_EQ(selectedIds(), (QList<qint64>{flows[1]->id(), flows[4]->id(), flows[6]->id()}));
    EXPECT_EQ(published.size(), 3);

    // A drag across rows publishes once, when the button comes up.
    published.clear();
    QTest::mousePress(table().viewport(), Qt::LeftButton, {}, rowCentre(0));
    for (int row = 1; row <= 3; ++row) {
        // The move events carry the held left button so the view treats them as a drag; they are
        // sent straight to the viewport.
        QMouseEvent move(QEvent::MouseMove, rowCentre(row),
                         table().viewport()->mapToGlobal(rowCentre(row)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(table().viewport(), &move);
    }
    // Nothing is published during the drag; the one signal comes on release, with rows 0 to 3.
    EXPECT_EQ(published.size(), 0);
    QTest::mouseRelease(table().viewport(), Qt::LeftButton, {}, rowCentre(3));
    EXPECT_EQ(published.size(), 1);
    EXPECT_EQ(selectedIds(),
              (QList<qint64>{flows[0]->id(), flows[1]->id(), flows[2]->id(), flows[3]->id()}));
}

TEST_F(FlowListTest, SelectionSurvivesASearchAndDropsFlowsFilteredOut) {
    const auto flows = addRequestFlows(store, 8);
    click(5);
    click(1, Qt::ControlModifier);
    click(3, Qt::ControlModifier);
    ASSERT_EQ(selectedIds(), (QList<qint64>{flows[1]->id(), flows[3]->id(), flows[5]->id()}));

    // Admitting flows 0, 1, 3 and 7 puts flows 1 and 3 at rows 1 and 2 and filters out the
    // selected flow 5.
    store.setSelectedFilters(FlowStore::FilterRegionKey::searchTextField,
                             {admitting({flows[0], flows[1], flows[3], flows[7]})});
    store.updateFilteredFlows();
    EXPECT_EQ(selectedIds(), (QList<qint64>{flows[1]->id(), flows[3]->id()}));
    const auto rows = table().selectionModel()->selectedRows();
    EXPECT_EQ(rows.size(), 2);
    EXPECT_TRUE(table().selectionModel()->isRowSelected(1) &&
                table().selectionModel()->isRowSelected(2));
    // The last Ctrl-click made flows[3] current; after the reload it sits at row 2.
    EXPECT_EQ(table().currentIndex().row(), 2) << "the current row follows its flow";

    // Clearing the search keeps the selection as it stands.
    store.removeSelectedFilters(FlowStore::FilterRegionKey::searchTextField);
    store.updateFilteredFlows();
    EXPECT_EQ(selectedIds(), (QList<qint64>{flows[1]->id(), flows[3]->id()}));
    EXPECT_TRUE(table().selectionModel()->isRowSelected(1) &&
                table().selectionModel()->isRowSelected(3));
}

TEST_F(FlowListTest, StickToNewestFollowsTheUsersScrolling) {
    addRequestFlows(store, 100);
    settle();
    ASSERT_GT(bar().maximum(), 0);
    EXPECT_TRUE(core.stickToNewest());
    EXPECT_EQ(bar().value(), bar().maximum());
    EXPECT_TRUE(nowToggler().isChecked());

    // Stuck: a new flow keeps the newest row in view.
    addRequestFlows(store, 5, 100);
    EXPECT_EQ(bar().value(), bar().maximum());
    EXPECT_TRUE(table().viewport()->rect().contains(rowCentre(104)));

    // One pixel up unsticks; new flows then leave the list where it is.
    bar().setValue(bar().maximum() - 1);
    EXPECT_FALSE(core.stickToNewest());
    EXPECT_FALSE(nowToggler().isChecked());
    const int held = bar().value();
    addRequestFlows(store, 5, 105);
    settle();
    EXPECT_EQ(bar().value(), held);
    EXPECT_FALSE(core.stickToNewest());

    // The toggle scrolls to the newest row and shows on once there.
    nowToggler().click();
    EXPECT_EQ(bar().value(), bar().maximum());
    EXPECT_TRUE(core.stickToNewest());
    EXPECT_TRUE(nowToggler().isChecked());

    // Turned off, it leaves the list where it is.
    const int bottom = bar().value();
    nowToggler().click();
    EXPECT_FALSE(core.stickToNewest());
    EXPECT_FALSE(nowToggler().isChecked());
    EXPECT_EQ(bar().value(), bottom);

    // Scrolling back to the very bottom by hand sticks again.
    bar().setValue(0);
    // Scrolling to the top first makes the following move to the maximum a real change of value.
    bar().setValue(bar().maximum());
    EXPECT_TRUE(core.stickToNewest());
}

TEST_F(FlowListTest, NowToggleTurnsOnWhenTheListIsAlreadyAtTheBottom) {
    // Cases: a list shorter than the view, and a long list already scrolled to its end.
    for (const int count : {3, 100}) {
        store.removeFlows();
        addRequestFlows(store, count);
        settle();
        ASSERT_EQ(bar().value(), bar().maximum());
        nowToggler().click(); // off, the list stays at the bottom
        ASSERT_FALSE(core.stickToNewest());
        // No scroll happens here, so the flag must turn on without waiting for a scroll to reach
        // the bottom.
        nowToggler().click(); // nothing has to scroll
        EXPECT_TRUE(core.stickToNewest()) << count;
        EXPECT_TRUE(nowToggler().isChecked()) << count;
    }
}

TEST_F(FlowListTest, ReloadsKeepTheEndInViewWhileStuckAndTheSelectionOtherwise) {
    using Region = FlowStore::FilterRegionKey;
    const auto flows = addRequestFlows(store, 100);
    int next = 100;
    settle();
    // A row near the end is clicked where it stands; new flows are still followed.
    click(97);
    const qint64 selected = flows[97]->id();
    addRequestFlows(store, 40, next);
    next += 40;
    settle();
    ASSERT_EQ(bar().value(), bar().maximum());
    ASSERT_TRUE(core.stickToNewest());

    // Odd indices of the store's list; flows[97] is at odd index 97, so it survives the narrower
    // search.
    FlowStore::FlowList everyOther;
    for (int i = 1; i < store.flows().size(); i += 2)
        everyOther.append(store.flows()[i]);
    ASSERT_TRUE(everyOther.contains(flows[97]));
    const std::pair<const char*, std::function<void()>> reloads[] = {
        {"a search that changes nothing",
         [&] { store.setSelectedFilters(Region::searchTextField, {admitting(store.flows())}); }},
        {"a narrower search",
         [&] { store.setSelectedFilters(Region::searchTextField, {admitting(everyOther)}); }},
        {"the search cleared", [&] { store.removeSelectedFilters(Region::searchTextField); }},
    };
    // Each reload must keep the end in view, stay stuck and keep the one selected flow, and the
    // list must keep following new flows afterwards.
    for (const auto& [name, change] : reloads) {
        change();
        store.updateFilteredFlows();
        settle();
        EXPECT_EQ(bar().value(), bar().maximum()) << name;
        EXPECT_TRUE(core.stickToNewest()) << name;
        EXPECT_TRUE(nowToggler().isChecked()) << name;
        EXPECT_EQ(selectedIds(), QList<qint64>{selected}) << name;
        // And the list goes on following.
        addRequestFlows(store, 3, next);
        next += 3;
        settle();
        EXPECT_EQ(bar().value(), bar().maximum()) << name;
    }

    // Not stuck: a reload brings the selected row into view and leaves the flag off.
    nowToggler().click();
    bar().setValue(0);
    ASSERT_FALSE(core.stickToNewest());
    store.setSelectedFilters(Region::searchTextField, {admitting(store.flows())});
    store.updateFilteredFlows();
    settle();
    EXPECT_TRUE(table().viewport()->rect().contains(rowCentre(model().row(selected))));
    EXPECT_FALSE(core.stickToNewest());
    EXPECT_FALSE(nowToggler().isChecked());
}

TEST_F(FlowListTest, RowsStayInStepWithTheStoreThroughEveryKindOfChange) {
    // The tester checks every signal the model emits against Qt's model rules and aborts the test
    // on the first breach. The fixed seed makes all 40 rounds reproducible.
    QAbstractItemModelTester tester(&model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::mt19937 random(21);
    auto flows = addRequestFlows(store, 50);
    int next = 50;
    for (int round = 0; round < 40; ++round) {
        // Each round adds 1 to 7 flows, removes about a fifth scattered across the list, sets a
        // search over a random half, or answers one flow.
        switch (random() % 4) {
        case 0:
            flows += addRequestFlows(store, int(random() % 7) + 1, next);
            // next grows by 7, the most one round can add, so each later batch starts beyond every
            // earlier one.
            next += 7;
            break;
        case 1: { // removal of scattered rows, with gaps
            FlowStore::FlowList doomed;
            for (const auto& flow : store.flows())
                if (random() % 5 == 0)
                    doomed.append(flow);
            store.removeFlows(doomed);
            break;
        }
        case 2: { // a search over a random half
            FlowStore::FlowList admitted;
            for (const auto& flow : store.flows())
                if (random() % 2)
                    admitted.append(flow);
            store.setSelectedFilters(FlowStore::FilterRegionKey::searchTextField,
                                     {admitting(admitted)});
            store.updateFilteredFlows();
            break;
        }
        case 3:
            // Guards against the modulo by zero an empty store would cause.
            if (!store.flows().isEmpty())
                respond(store, store.flows()[random() % store.flows().size()], 200);
            break;
        }
        // After every kind of change the rows must match the filtered list position by position,
        // and looking up a row by flow id must give back the same row.
        ASSERT_EQ(model().rowCount(), store.filteredFlows().size()) << round;
        for (int row = 0; row < model().rowCount(); ++row) {
            ASSERT_EQ(model().flow(row), store.filteredFlows()[row]) << round;
            ASSERT_EQ(model().row(store.filteredFlows()[row]->id()), row) << round;
        }
    }
    // A change reaches exactly its own row.
    ASSERT_GT(model().rowCount(), 2);
    const auto flow = store.filteredFlows()[1];
    // Only the change announced for the flow at row 1 should reach the view, as one dataChanged
    // signal for that row.
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    flow->setError(QStringLiteral("reset by peer"));
    store.announceChanges(flow);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.front()[0].toModelIndex().row(), 1);
}

namespace {

// A plain HTTP origin on the main thread answering every request with "hello".
class Origin : public QObject {
public:
    // Port 0 lets the system pick a free local port, read back through port(). A reply is written
    // once the data read contains the blank line ending the request head.
    Origin() {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Parented to the origin, each accepted socket is destroyed with it.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (socket->readAll().contains("\r\n\r\n"))
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

} // namespace

TEST_F(FlowListTest, CurlRequestsThroughTheProxyAppearAsReadableRows) {
    // Port 0 makes the proxy listen on a free port, which listeningState then reports.
    settings.setValue(SettingsKeys::proxyListenPort, Port(0));
    store.setRecording(true);
    core.startProxy();
    const auto* listening = core.proxyStatus().listeningState();
    ASSERT_TRUE(listening);
    Origin origin;
    QProcess curl;
    // One curl run fetches two URLs through the proxy, silently, giving up after 20 seconds.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("20"),
                QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(listening->port),
                QStringLiteral("http://127.0.0.1:%1/hello?x=1").arg(origin.port()),
                QStringLiteral("http://127.0.0.1:%1/second").arg(origin.port())});
    // Waits up to 30 seconds for both rows, and for the second to have its status, since the
    // traffic arrives asynchronously.
    ASSERT_TRUE(waitUntil(
        [&] {
            return model().rowCount() == 2 &&
                   model().index(1).data(FlowListModel::StatusSlotRole).value<FlowStatusSlot>() ==
                       FlowStatusSlot::status;
        },
        30000));
    // Row text shows the host without its port and the path without its query.
    EXPECT_EQ(model().index(0).data().toString(), QStringLiteral("GET 127.0.0.1 /hello 200"));
    EXPECT_EQ(model().index(1).data().toString(), QStringLiteral("GET 127.0.0.1 /second 200"));
    EXPECT_EQ(countText(), QStringLiteral("2 flows"));
    curl.waitForFinished(5000);
    core.stopProxy();
}
