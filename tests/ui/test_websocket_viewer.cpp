/*
 * Tests the WebSocket viewer, from the state line and table model up to the full viewer in a
 * window. Local helpers build a flow whose 101 response carries a WebSocket record and has its
 * pending changes drained. Tests then append messages and pass `takeChanges()` to
 * `messageUpdated`, much as the store would. One test drives updates through a `FlowStore` fed by
 * `FlowReports`, and checks that rows are inserted in batches rather than the model being reset.
 * Another runs a real proxy between Python client and server processes. The rest check how
 * selection switches the detail pages, column and divider layout, and sticking to the newest
 * message.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexView.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketMessageTableController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketMessageViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketViewerController.h"
#include "Controllers/Main/Single/MessageView/MessageViewController.h"
#include "Core/FlowStore.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"
#include "tests/support/FlowReports.h"
#include "tests/support/PeerProcess.h"
#include "tests/ui/support/Accessible.h"
#include "tests/ui/support/ViewerMessages.h"

#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace wendax;
using namespace wendax::test;

namespace {

using Sender = FlowWebSocket::Sender;

// The sender defaults to the client and the date to now, which keeps the date column to a time
// only.
FlowWebSocket::Message textMessage(const QString& text, Sender sender = Sender::client,
                                   Date date = Date::now()) {
    return {text, sender, date};
}

// A flow whose response switched to WebSocket, with the given messages.
ViewerFlow webSocketFlow(QList<FlowWebSocket::Message> messages = {}) {
    // `takeChanges()` drains the changes made while building the flow, so a later `messageUpdated`
    // sees only the messages appended afterwards.
    auto flow = makeViewerFlow(QStringLiteral("http://127.0.0.1/socket"));
    flow.response = FlowHttpResponse::make(
        101, {}, QStringLiteral("Switching Protocols"), QStringLiteral("HTTP/1.1"),
        std::make_shared<FlowWebSocket>(std::move(messages), std::nullopt));
    flow.flow->setResponse(flow.response);
    flow.response->setBody(FlowBody::upgradedBody());
    flow.flow->takeChanges();
    return flow;
}

// Every role is read back as a string, so colour roles are read through `model.data` directly
// instead.
QString cell(const WebSocketMessageModel& model, int row, int column, int role = Qt::DisplayRole) {
    return model.data(model.index(row, column), role).toString();
}

QStringList tabLabels(const MessageViewController& view) {
    QStringList labels;
    for (int i = 0; i < view.tabBar()->count(); ++i)
        labels.append(view.tabBar()->tabText(i));
    return labels;
}

WebSocketViewerController* webSocketViewer(const MessageViewController& view) {
    // `qobject_cast` gives null if the "WebSocket" tab holds another controller type; no such tab
    // also gives null.
    for (const auto& tab : view.contentViewControllers())
        if (tab.name == QLatin1String("WebSocket"))
            return qobject_cast<WebSocketViewerController*>(tab.controller);
    return nullptr;
}

} // namespace

TEST(WebSocketState, TextsOfEachState) {
    using Kind = WebSocketState::Kind;
    using Close = FlowWebSocket::CloseMessage;
    const auto closed = [](Sender sender, qint64 code, std::optional<QString> reason) {
        return std::make_shared<FlowWebSocket>(
            QList<FlowWebSocket::Message>{}, Close{Date::now(), {code, std::move(reason)}, sender});
    };
    struct Case {
        const char* name;
        std::shared_ptr<FlowWebSocket> webSocket;
        std::optional<QString> error;
        WebSocketState expected;
    };
    // A null record gives the default, empty state, and a record without a close reads
    // "Connected". A close gives "Closed by <sender>. Code: N.", adding " Reason: r." only for a
    // non-empty reason. Markup stays literal, and any error string wins over a close.
    const QList<Case> cases = {
        {"no record", nullptr, std::nullopt, {}},
        {"open", std::make_shared<FlowWebSocket>(), std::nullopt, {Kind::connected, "Connected"}},
        {"closed by server",
         closed(Sender::server, 1000, std::nullopt),
         std::nullopt,
         {Kind::closed, "Closed by server. Code: 1000."}},
        {"closed with a reason",
         closed(Sender::server, 1000, QStringLiteral("bye")),
         std::nullopt,
         {Kind::closed, "Closed by server. Code: 1000. Reason: bye."}},
        {"empty reason is none",
         closed(Sender::client, 1001, QString()),
         std::nullopt,
         {Kind::closed, "Closed by client. Code: 1001."}},
        {"markup in a reason stays text",
         closed(Sender::client, 4000, QStringLiteral("<b>x</b>")),
         std::nullopt,
         {Kind::closed, "Closed by client. Code: 4000. Reason: <b>x</b>."}},
        {"error wins over the close",
         closed(Sender::server, 1000, QStringLiteral("bye")),
         QStringLiteral("reset"),
         {Kind::error, "Error"}},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE puts the case name in every failure message from this iteration.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WebSocketState::of(c.webSocket.get(), c.error), c.expected);
    }
}

TEST(WebSocketMessageModel, CellTexts) {
    // A fixed day makes "yesterday" the same on every run.
    const QDate today(2026, 12, 14);
    const Date morning = Date::fromDateTime(QDateTime(today, QTime(9, 5, 7)));
    const Date yesterday = Date::fromDateTime(QDateTime(today.addDays(-1), QTime(9, 5, 7)));
    // A message from the given day shows its time with seconds. An older one shows a date before
    // that same time, more than four characters longer.
    const QString time = WebSocketMessageModel::dateText(morning, today);
    EXPECT_TRUE(time.contains(QStringLiteral("05")) && time.contains(QStringLiteral("07")))
        << time.toStdString(); // the time with seconds
    const QString dated = WebSocketMessageModel::dateText(yesterday, today);
    EXPECT_TRUE(dated.endsWith(time)) << dated.toStdString();
    EXPECT_GT(dated.size(), time.size() + 4);

    // The rows cover CR LF, binary bytes, Unicode line and paragraph separators with vertical tab
    // and NEL, and markup with a tab and a trailing space.
    auto webSocket = std::make_shared<FlowWebSocket>(
        QList<FlowWebSocket::Message>{
            textMessage(QStringLiteral("a\r\nb"), Sender::client),
            {QByteArray("\x00\x01", 2), Sender::server, Date::now()},
            textMessage(QStringLiteral("x\u2028y\u2029z\vw\x85v"), Sender::server),
            textMessage(QStringLiteral("<img src=x> tab\tkept "), Sender::client),
        },
        std::nullopt);
    WebSocketMessageModel model;
    model.setWebSocket(webSocket);
    ASSERT_EQ(model.rowCount(), 4);
    // CR and LF each become a space, so "a\r\nb" shows as "a  b".
    EXPECT_EQ(cell(model, 0, WebSocketMessageModel::contentColumn), QStringLiteral("a  b"));
    EXPECT_EQ(cell(model, 1, WebSocketMessageModel::contentColumn),
              QStringLiteral("[Binary Content]"));
    // U+2028, U+2029, \v and \x85 each become one space.
    EXPECT_EQ(cell(model, 2, WebSocketMessageModel::contentColumn), QStringLiteral("x y z w v"));
    // Tab, trailing space and markup are shown unchanged.
    EXPECT_EQ(cell(model, 3, WebSocketMessageModel::contentColumn),
              QStringLiteral("<img src=x> tab\tkept "));

    EXPECT_EQ(cell(model, 0, WebSocketMessageModel::senderColumn), QStringLiteral("Client"));
    EXPECT_EQ(cell(model, 1, WebSocketMessageModel::senderColumn), QStringLiteral("Server"));
    // Column 0's text colour depends on the sender, so client and server rows differ.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::ForegroundRole).value<QColor>(),
              QColor::fromRgbF(0.31f, 0.55f, 0.27f, 1.0f));
    EXPECT_EQ(model.data(model.index(1, 0), Qt::ForegroundRole).value<QColor>(),
              QColor::fromRgbF(0.34f, 0.55f, 0.75f, 1.0f));
}

TEST(WebSocketMessageModel, HugeTextMessageShowsAShortPreview) {
    // 10 MiB of text. The newline at index 3 checks that line breaks inside the preview are
    // replaced too.
    QString huge(10 * 1024 * 1024, u'a');
    huge[3] = u'\n';
    // A surrogate pair across the preview's end is not cut in half.
    huge[WebSocketMessageModel::previewLength - 1] = QChar(0xd83d);
    huge[WebSocketMessageModel::previewLength] = QChar(0xde00);
    WebSocketMessageModel model;
    model.setWebSocket(std::make_shared<FlowWebSocket>(
        QList<FlowWebSocket::Message>{textMessage(huge)}, std::nullopt));
    const QString preview = cell(model, 0, WebSocketMessageModel::contentColumn);
    EXPECT_EQ(preview.size(), WebSocketMessageModel::previewLength - 1);
    EXPECT_EQ(preview.left(5), QStringLiteral("aaa a"));

    // Painting the row draws the preview, not the message.
    QTableView table;
    table.setModel(&model);
    table.resize(600, 200);
    // Painting finishes and yields an image, so the table lays out only the preview.
    EXPECT_FALSE(table.grab().isNull());

    // Selected, it waits behind the too-large page instead of being laid out at once.
    auto flow = webSocketFlow({textMessage(huge)});
    WebSocketViewerController viewer;
    viewer.view()->resize(900, 400);
    viewer.setMessage(flow.response);
    viewer.messageTableController().messageTable()->selectRow(0);
    auto& messageViewer = viewer.messageViewerController();
    // The too-large page is shown and the text view stays empty, so the huge text is not given to
    // the editor.
    EXPECT_EQ(messageViewer.currentPage(), WebSocketMessageViewerController::tooLargePage);
    EXPECT_TRUE(messageViewer.textView()->code().isEmpty());
}

TEST(WebSocketViewer, FollowsALiveConnectionThroughTheStore) {
    FlowStore store;
    store.setRecording(true);
    FlowReports reports(store);
    MessageViewController response(MessageViewType::response);
    // The store reports every flow; only changes to the flow on screen reach the controller, just
    // as the window would forward them.
    QObject::connect(&store, &FlowStore::flowChanged,
                     [&](const std::shared_ptr<Flow>& flow, FlowChanges changes) {
                         if (flow == response.flow())
                             response.flowUpdated(changes);
                     });
    response.view()->resize(900, 500);

    // Request head, body and a 101 response with an Upgrade header make the flow a WebSocket.
    // Nothing takes effect until `apply()`.
    const qint64 id = reports.requestHead("http://127.0.0.1/socket");
    reports.requestBody(id);
    reports.responseHead(id, 101, {{"Upgrade", "websocket"}}, true);
    reports.apply();
    response.setFlow(store.flow(id));
    const QStringList tabs = tabLabels(response);
    ASSERT_FALSE(tabs.isEmpty());
    EXPECT_EQ(tabs.first(), QStringLiteral("WebSocket"));
    // An upgraded response offers no Hex or Image tabs, and WebSocket comes first.
    EXPECT_FALSE(tabs.contains(QStringLiteral("Hex")) || tabs.contains(QStringLiteral("Image")));
    WebSocketViewerController* viewer = webSocketViewer(response);
    ASSERT_TRUE(viewer);
    // No messages yet, so the empty page is shown with the "Connected" state and its icon.
    EXPECT_EQ(viewer->currentPage(), WebSocketViewerController::noMessagesPage);
    EXPECT_EQ(viewer->stateText()->text(), QStringLiteral("Connected"));
    EXPECT_FALSE(viewer->stateIcon()->pixmap().isNull());

    WebSocketMessageModel& model = viewer->messageTableController().model();
    // The spies count inserts and resets, to show that arrivals add rows and never reset the
    // model.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Five messages in one apply arrive as one insert of rows 0 to 4.
    for (int i = 0; i < 5; ++i)
        reports.webSocketMessage(id, QStringLiteral("hello %1").arg(i));
    reports.apply();
    QApplication::processEvents();
    // A binary message from the server, applied separately, arrives as a second insert of row 5
    // alone.
    store.webSocketMessageReceived(Sender::server, QByteArray("\x01\x02"), id);
    reports.apply();
    QApplication::processEvents();
    EXPECT_EQ(viewer->currentPage(), WebSocketViewerController::messagesPage);
    EXPECT_EQ(model.rowCount(), 6);
    ASSERT_EQ(inserted.size(), 2); // one insert per store update
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 4);
    EXPECT_EQ(inserted[1][1].toInt(), 5);
    EXPECT_EQ(reset.size(), 0);

    // The default close of `FlowReports` reads as a server close with code 1000.
    reports.webSocketClose(id);
    reports.apply();
    EXPECT_EQ(viewer->stateText()->text(), QStringLiteral("Closed by server. Code: 1000."));
    // The state label's accessible name follows its text.
    EXPECT_EQ(accessibleName(viewer->stateText()), viewer->stateText()->text());
    // A failure after the close turns the state to "Error".
    reports.fail(id, QStringLiteral("connection reset"));
    reports.apply();
    EXPECT_EQ(viewer->stateText()->text(), QStringLiteral("Error"));
}

TEST(WebSocketViewer, AServersCloseThroughTheProxyReadsClosedByServer) {
    // The client answers the server's close with the same code: the state names the server.
    QTemporaryDir home;
    Settings settings(home.filePath(QStringLiteral("settings.conf")));
    // Port 0 leaves the choice of port to the system; the port actually used is read back from the
    // listening state.
    settings.setValue(SettingsKeys::proxyListenPort, Port(0));
    DorvaneCore core(settings);
    core.store()->setRecording(true);
    core.startProxy();
    const auto* listening = core.proxyStatus().listeningState();
    ASSERT_TRUE(listening);
    const QString peer = QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/websocket/python_peer.py");
    PeerProcess server(debianPython(), {peer, QStringLiteral("server")});
    // The server announces its port. On failure the server's output is printed.
    const auto serverPort = server.waitForAnnouncedPort();
    ASSERT_TRUE(serverPort) << server.output().constData();
    // The client connects through the proxy's port to the server's URL and prints the close it
    // receives.
    PeerProcess client(debianPython(),
                       {peer, QStringLiteral("client"), QString::number(listening->port),
                        QStringLiteral("ws://127.0.0.1:%1/py").arg(*serverPort)});
    const QByteArray out = client.waitForOutput();
    ASSERT_TRUE(out.contains("close 4001 server says bye")) << out.constData();
    // The client's answer reached the proxy before the client saw its connection end; the
    // stop applies every report made so far.
    core.stopProxy();
    ASSERT_EQ(core.store()->flows().size(), 1);

    // A fresh controller shows the recorded flow after the fact, with no live updates.
    MessageViewController response(MessageViewType::response);
    response.setFlow(core.store()->flows().first());
    WebSocketViewerController* viewer = webSocketViewer(response);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->stateText()->text().toStdString(),
              "Closed by server. Code: 4001. Reason: server says bye.");
}

TEST(WebSocketViewer, SelectedMessageShowsAsTextOrHex) {
    auto flow = webSocketFlow({textMessage(QStringLiteral("line one\nline two")),
                               {QByteArray("\xde\xad\xbe\xef", 4), Sender::server, Date::now()}});
    WebSocketViewerController viewer;
    viewer.view()->resize(900, 400);
    viewer.setMessage(flow.response);
    ASSERT_TRUE(viewer.supported());
    auto& table = viewer.messageTableController();
    auto& messageViewer = viewer.messageViewerController();
    // With nothing selected the detail shows its empty page.
    EXPECT_EQ(messageViewer.currentPage(), WebSocketMessageViewerController::emptyPage);

    table.messageTable()->selectRow(0);
    EXPECT_EQ(messageViewer.currentPage(), WebSocketMessageViewerController::textPage);
    // The text view shows the whole message, newline included, and cannot be edited.
    EXPECT_EQ(messageViewer.textView()->code(), QStringLiteral("line one\nline two"));
    EXPECT_TRUE(messageViewer.textView()->isReadOnly());

    table.messageTable()->selectRow(1);
    EXPECT_EQ(messageViewer.currentPage(), WebSocketMessageViewerController::hexPage);
    EXPECT_EQ(messageViewer.hexViewerController().hexView()->data(),
              QByteArray("\xde\xad\xbe\xef", 4));

    // The selection stays on its message while newer ones arrive.
    flow.response->appendWebSocketMessage(textMessage(QStringLiteral("later")));
    viewer.messageUpdated(flow.flow->takeChanges());
    QApplication::processEvents();
    EXPECT_EQ(table.model().rowCount(), 3);
    EXPECT_EQ(table.selectedRow(), 1);
    EXPECT_EQ(messageViewer.currentPage(), WebSocketMessageViewerController::hexPage);

    // Clearing the selection returns the detail to its empty page.
    table.messageTable()->clearSelection();
    EXPECT_EQ(messageViewer.currentPage(), WebSocketMessageViewerController::emptyPage);
}

// Beside the table, a binary message keeps both its columns in view, down to the narrowest
// detail pane.
TEST(WebSocketViewer, HexPageKeepsTheCharacterColumnInView) {
    // 256 bytes, shown at a narrow and a wide window, each in a fresh window.
    auto flow = webSocketFlow({{QByteArray(256, '\x41'), Sender::server, Date::now()}});
    for (const int width : {400, 900}) {
        QMainWindow window;
        auto* viewer = new WebSocketViewerController(&window);
        ASSERT_TRUE(showInWindow(window, viewer->view()));
        window.resize(width, 400);
        viewer->setMessage(flow.response);
        viewer->messageTableController().messageTable()->selectRow(0);
        QApplication::processEvents();
        HexView* hex = viewer->messageViewerController().hexViewerController().hexView();
        ASSERT_TRUE(hex->isVisible()) << width;
        // A horizontal maximum of 0 means the hex and character columns fit without horizontal
        // scrolling.
        EXPECT_EQ(hex->horizontalScrollBar()->maximum(), 0) << width;
    }
}

// Sender and time keep the widths their texts need; the message takes the rest of the table,
// at whatever width the table has, also after the divider moves. The table has the larger
// share of the pane, so that in the detail pane of a window at its default size a message
// reads as more than its first word.
TEST(WebSocketViewer, MessageColumnTakesTheRestOfTheTable) {
    const QString text = QStringLiteral("hello there, this is a message");
    auto flow = webSocketFlow({textMessage(text)});
    QMainWindow window;
    auto* viewer = new WebSocketViewerController(&window);
    ASSERT_TRUE(showInWindow(window, viewer->view()));
    viewer->setMessage(flow.response);
    QApplication::processEvents();
    QTableView* table = viewer->messageTableController().messageTable();
    ASSERT_TRUE(table->isVisible());
    const QFontMetrics metrics(table->font());
    // A column fits when its text's advance is strictly less than the column's width.
    const auto fits = [&](int column, int row = 0) {
        const QString cellText = table->model()->index(row, column).data().toString();
        return metrics.horizontalAdvance(cellText) < table->columnWidth(column);
    };
    const auto checkAt = [&](const std::string& when) {
        QApplication::processEvents();
        const int width = table->viewport()->width();
        const int sender = table->columnWidth(WebSocketMessageModel::senderColumn);
        const int date = table->columnWidth(WebSocketMessageModel::dateColumn);
        EXPECT_TRUE(fits(WebSocketMessageModel::senderColumn)) << when;
        EXPECT_TRUE(fits(WebSocketMessageModel::dateColumn)) << when;
        // The content column takes exactly what is left of the viewport, so the three columns fill
        // it with no gap or overflow.
        EXPECT_EQ(table->columnWidth(WebSocketMessageModel::contentColumn), width - sender - date)
            << when << ", table " << width;
    };
    checkAt("shown");
    // 462: the detail pane of the window at its default size.
    for (const int paneWidth : {462, 620, 872}) {
        window.resize(paneWidth, 500);
        checkAt("pane " + std::to_string(paneWidth));
        // At each pane width the table gets more room than the message detail.
        EXPECT_GT(table->width(), viewer->messageViewerController().view()->width()) << paneWidth;
    }
    window.resize(462, 500);
    QApplication::processEvents();
    // At the default detail width the content column shows at least "hello there,", the first 12
    // characters.
    EXPECT_GE(table->columnWidth(WebSocketMessageModel::contentColumn),
              metrics.horizontalAdvance(text.left(12)));
    QSplitter* split = viewer->splitView();
    // The divider is moved as far left as it may go; the column widths must still add up.
    split->setSizes({WebSocketViewerController::dividerMargin, split->width()});
    checkAt("divider at its left stop");

    // Older messages show their date too; the column widens for it.
    const int timeOnly = table->columnWidth(WebSocketMessageModel::dateColumn);
    auto older =
        webSocketFlow({textMessage(text, Sender::server,
                                   Date::fromDateTime(QDateTime::currentDateTime().addDays(-2))),
                       textMessage(text)});
    viewer->setMessage(older.response);
    checkAt("a message of another day");
    EXPECT_GT(table->columnWidth(WebSocketMessageModel::dateColumn), timeOnly);
    // And back to today's alone once the record is of today.
    viewer->setMessage(flow.response);
    // Showing today's flow again shrinks the date column back to exactly its time-only width.
    EXPECT_EQ(table->columnWidth(WebSocketMessageModel::dateColumn), timeOnly);
}

TEST(WebSocketViewer, AnotherFlowClearsSelectionStateAndMessage) {
    auto first = webSocketFlow({textMessage(QStringLiteral("first"))});
    // The first flow is closed with a reason, so a state left over from it would be visible.
    first.response->setWebSocketCloseMessage(
        FlowWebSocket::CloseMessage{Date::now(), {1000, QStringLiteral("bye")}, Sender::server});
    auto second = webSocketFlow({textMessage(QStringLiteral("second"))});
    WebSocketViewerController viewer;
    viewer.view()->resize(900, 400);

    viewer.setMessage(first.response);
    EXPECT_EQ(viewer.stateText()->text(),
              QStringLiteral("Closed by server. Code: 1000. Reason: bye."));
    viewer.messageTableController().messageTable()->selectRow(0);
    ASSERT_EQ(viewer.messageViewerController().currentPage(),
              WebSocketMessageViewerController::textPage);

    // Another WebSocket flow: nothing selected, nothing of the first on screen.
    viewer.setMessage(second.response);
    // `selectedRow()` is empty after the switch, so no selection carries over from the first flow.
    EXPECT_FALSE(viewer.messageTableController().selectedRow());
    EXPECT_EQ(viewer.messageViewerController().currentPage(),
              WebSocketMessageViewerController::emptyPage);
    EXPECT_TRUE(viewer.messageViewerController().textView()->code().isEmpty());
    EXPECT_EQ(viewer.stateText()->text(), QStringLiteral("Connected"));

    // A flow without a record, and no response at all: the state line is empty.
    auto plain = makeViewerFlow(QStringLiteral("http://127.0.0.1/plain"));
    // `addResponse` gives the flow a response without a WebSocket record.
    addResponse(plain);
    for (const auto& message :
         {std::shared_ptr<FlowHttpMessage>(plain.response), std::shared_ptr<FlowHttpMessage>()}) {
        // Reloading the first flow each time makes every case start from a filled viewer, so the
        // clearing is really observed.
        viewer.setMessage(first.response);
        viewer.setMessage(message);
        EXPECT_FALSE(viewer.supported());
        EXPECT_TRUE(viewer.stateText()->text().isEmpty());
        EXPECT_TRUE(viewer.stateIcon()->pixmap().isNull());
        EXPECT_EQ(viewer.messageTableController().model().rowCount(), 0);
        // Neither case is supported: the state line and icon are empty, there are no rows, and the
        // no-messages page is shown.
        EXPECT_EQ(viewer.currentPage(), WebSocketViewerController::noMessagesPage);
    }
}

TEST(WebSocketViewer, SticksToTheNewestMessageUntilTheUserScrollsUp) {
    QList<FlowWebSocket::Message> messages;
    // 200 rows in a 300-pixel-high view make the table scroll.
    for (int i = 0; i < 200; ++i)
        messages.append(textMessage(QStringLiteral("message %1").arg(i)));
    auto flow = webSocketFlow(messages);
    WebSocketViewerController viewer;
    viewer.view()->resize(900, 300);
    viewer.setMessage(flow.response);
    viewer.view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.view()));
    auto& table = viewer.messageTableController();
    QScrollBar* bar = table.messageTable()->verticalScrollBar();
    // Appends count messages, then hands the drained changes to the viewer and lets the scrolling
    // settle.
    const auto append = [&](int count) {
        for (int i = 0; i < count; ++i)
            flow.response->appendWebSocketMessage(textMessage(QStringLiteral("more")));
        viewer.messageUpdated(flow.flow->takeChanges());
        QApplication::processEvents();
    };

    // Stuck: new messages keep the end in view.
    ASSERT_TRUE(table.stickToNewest());
    EXPECT_TRUE(viewer.nowToggler()->isChecked());
    EXPECT_EQ(bar->value(), bar->maximum());
    append(10);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(table.stickToNewest());

    // Scrolled up by one row: the view stays put as messages arrive.
    bar->setValue(bar->maximum() - 1);
    EXPECT_FALSE(table.stickToNewest());
    EXPECT_FALSE(viewer.nowToggler()->isChecked());
    const int kept = bar->value();
    append(10);
    EXPECT_EQ(bar->value(), kept);
    EXPECT_FALSE(table.stickToNewest());

    // Back at the end by scrolling, or by the toggle.
    bar->setValue(bar->maximum());
    EXPECT_TRUE(table.stickToNewest());
    bar->setValue(0);
    EXPECT_FALSE(table.stickToNewest());
    // Clicking the toggle both sticks and scrolls to the end.
    viewer.nowToggler()->click();
    EXPECT_TRUE(table.stickToNewest());
    EXPECT_EQ(bar->value(), bar->maximum());
    append(5);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(WebSocketViewer, DividerStaysAwayFromBothEdges) {
    auto flow = webSocketFlow({textMessage(QStringLiteral("hi"))});
    WebSocketViewerController viewer;
    viewer.view()->resize(1000, 400);
    viewer.setMessage(flow.response);
    viewer.view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.view()));
    QSplitter* split = viewer.splitView();
    // An extreme request either way is limited, so each pane keeps at least dividerMargin.
    split->setSizes({10, 2000});
    EXPECT_GE(split->sizes()[0], WebSocketViewerController::dividerMargin);
    split->setSizes({2000, 10});
    EXPECT_GE(split->sizes()[1], WebSocketViewerController::dividerMargin);
}
