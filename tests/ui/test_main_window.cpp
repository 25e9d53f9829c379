/*
 * Drives the main window controller through GoogleTest cases, each of which builds a Settings file
 * in a temporary directory and a MainWindowController over it. The cases exercise the window's
 * layout, actions, body saving, import, proxy toggles and accessibility tree. Tests add flows to
 * the controller's FlowStore and select them through the core. They then check widgets, actions or
 * settings after letting the Qt event loop run with processEvents or test::waitUntil. Calling
 * controller->window() loads the window, and the first test shows that recording and the proxy
 * start only then, so tests call it before using actions or views.
 */
#include "Controllers/FilterBar/FilterBarController.h"
#include "Controllers/FlowList/FlowListController.h"
#include "Controllers/Main/MainViewController.h"
#include "Controllers/Main/Single/MessageSplitViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeViewController.h"
#include "Controllers/Main/Single/MessageView/MessageViewController.h"
#include "Controllers/Main/Single/SingleMainController.h"
#include "Controllers/Sidebar/SidebarController.h"
#include "Core/SessionFile.h"
#include "Toolbar/ToolbarController.h"
#include "app/DocumentImport.h"
#include "app/MainWindowController.h"
#include "app/Settings.h"
#include "tests/support/EventLoop.h"
#include "tests/ui/support/Accessible.h"
#include "tests/ui/support/ModalAnswerer.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSet>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace wendax;
namespace K = SettingsKeys;

namespace {

// Both data paths are built by joining WENDAX_SOURCE_DIR with a literal suffix, so they resolve
// the same from any working directory.
const QString harFixture = QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/har/firefox-export.har");
const QString sessionFixture =
    QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/session/valid/canonical.wdss");

// Builds a POST flow with no headers, passing -1 as Flow::make's first argument. A body is
// attached only for non-empty bytes, so the default argument gives a request with no body object
// at all, unlike one with an empty body.
std::shared_ptr<Flow> makeFlow(const QString& url, const QByteArray& requestBody = {}) {
    auto flow = Flow::make(
        -1, Flow::HttpRequest::make(url, QStringLiteral("POST"), {}, QStringLiteral("HTTP/1.1")));
    // Empty bytes leave the request bodiless; a test that wants an empty body object calls setBody
    // itself.
    if (!requestBody.isEmpty())
        flow->request()->setBody(FlowBody::make(requestBody, flow->request().get()));
    return flow;
}

// Each test gets its own scratch directory, a Settings file inside it and a controller reading
// those settings. The members are declared in that order, so they are destroyed controller first,
// then settings, then the directory.
class MainWindowTest : public ::testing::Test {
protected:
    // Holds settings.conf and any files a test saves, and is removed after everything that points
    // into it.
    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<MainWindowController> controller;

    void SetUp() override {
        // An ASSERT here ends the test before any controller exists if the temporary directory
        // could not be made.
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<Settings>(dir.filePath(QStringLiteral("settings.conf")));
        // Port 0 lets the system choose any free port, so a window that starts its proxy on load
        // never needs a fixed port.
        settings->setValue(K::proxyListenPort, Port(0));
        controller = std::make_unique<MainWindowController>(*settings);
    }
    // Destroys the controller while the Settings object it was built over is still alive.
    void TearDown() override { controller.reset(); }

    FlowStore& store() { return *controller->core().store(); }

    // Adds flows in one batch, each tagged with an imported origin named "test".
    void addFlows(const QList<std::shared_ptr<Flow>>& flows) {
        store().addFlows(flows, Flow::Origin::imported(QStringLiteral("test")));
    }

    // Polls until a visible child QFileDialog named "saveBodyPanel" exists and returns the last
    // one found, or nullptr if waitUntil gives up, so callers ASSERT on the result. The children
    // are searched again on every poll, so a dialog created anew for each save is still found.
    QFileDialog* openSavePanel() {
        QFileDialog* panel = nullptr;
        test::waitUntil([&] {
            for (QFileDialog* open : controller->window()->findChildren<QFileDialog*>(
                     QStringLiteral("saveBodyPanel"))) {
                if (open->isVisible())
                    panel = open;
            }
            return panel != nullptr;
        });
        return panel;
    }
};

} // namespace

TEST_F(MainWindowTest, LoadingTheWindowRecordsStartsTheProxyAndPlacesTheAreas) {
    // Before window() is called, the window is not loaded and the store does not record; reading
    // window() turns both recording and the proxy on.
    EXPECT_FALSE(controller->isWindowLoaded());
    EXPECT_FALSE(store().recording());
    QMainWindow* window = controller->window();
    EXPECT_TRUE(store().recording());
    EXPECT_TRUE(controller->core().proxyStatus().isListening());

    EXPECT_EQ(window->size(), MainWindowController::initialSize);
    EXPECT_EQ(window->minimumSize(), MainWindowController::minimumSize);
    EXPECT_TRUE(
        window->findChildren<QToolBar*>().contains(controller->toolbarController().toolbar()));
    EXPECT_TRUE(window->isAncestorOf(controller->filterBarController().view()));
    QSplitter* splitter = controller->splitter();
    // The splitter holds exactly three areas: sidebar, flow list and main view, in that order.
    ASSERT_EQ(splitter->count(), 3);
    EXPECT_EQ(splitter->widget(0), controller->sidebarController().view());
    EXPECT_EQ(splitter->widget(1), controller->flowListController().view());
    EXPECT_EQ(splitter->widget(2), controller->mainViewController().view());
    // Minimums of 142, 252 and 400 pixels and a flow-list cap of 434 are checked as literal
    // numbers, so a layout change must update them here.
    EXPECT_EQ(splitter->widget(0)->minimumWidth(), 142);
    EXPECT_EQ(splitter->widget(1)->minimumWidth(), 252);
    EXPECT_EQ(splitter->widget(1)->maximumWidth(), 434);
    EXPECT_EQ(splitter->widget(2)->minimumWidth(), 400);
    // of() maps a widget inside the window back to the controller that owns the window; the main
    // view is used as the sample widget.
    EXPECT_EQ(MainWindowController::of(splitter->widget(2)), controller.get());

    // At the minimum size every area still gets its minimum.
    window->show();
    window->resize(MainWindowController::minimumSize);
    // Lets the resize and the splitter's relayout run before sizes() is read.
    QApplication::processEvents();
    const QList<int> sizes = splitter->sizes();
    EXPECT_GE(sizes[0], 142);
    EXPECT_GE(sizes[1], 252);
    EXPECT_GE(sizes[2], 400);
}

// The hidden state goes into the isSidebarHidden setting when toggled, and a second controller
// over the same Settings object reads it back as a relaunch would.
TEST_F(MainWindowTest, SidebarCollapseSurvivesARelaunch) {
    controller->window()->show();
    QAction* toggle = controller->action(QStringLiteral("toggleSidebar"));
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked());
    // Triggering the checked toggle hides the sidebar: the setting becomes true and its splitter
    // share drops to 0.
    toggle->trigger();
    EXPECT_TRUE(settings->value(K::isSidebarHidden));
    EXPECT_EQ(controller->splitter()->sizes().value(0), 0);

    // make_unique builds the new controller before the assignment destroys the old one; both read
    // the same Settings object.
    controller = std::make_unique<MainWindowController>(*settings);
    controller->window()->show();
    EXPECT_TRUE(controller->isSidebarHidden());
    EXPECT_FALSE(controller->action(QStringLiteral("toggleSidebar"))->isChecked());
    controller->action(QStringLiteral("toggleSidebar"))->trigger();
    EXPECT_FALSE(settings->value(K::isSidebarHidden));
    // Showing the sidebar again gives it at least sidebarMinimumWidth rather than the 0 width it
    // was hidden at.
    EXPECT_GE(controller->splitter()->sizes().value(0), MainWindowController::sidebarMinimumWidth);
}

TEST_F(MainWindowTest, SaveBodyActionsFollowTheSelection) {
    // Only loads the window, so the save actions exist and follow the selection.
    controller->window();
    QAction* request = controller->action(QStringLiteral("saveRequestBodyAs"));
    QAction* response = controller->action(QStringLiteral("saveResponseBodyAs"));
    const auto withBody = makeFlow(QStringLiteral("http://a.test/img/logo.png"), "payload");
    // Three request states are set up: bytes, an empty body object set on the next line, and no
    // body at all.
    const auto emptyBody = makeFlow(QStringLiteral("http://a.test/x"), {});
    emptyBody->request()->setBody(FlowBody::make({}, emptyBody->request().get()));
    const auto noBody = makeFlow(QStringLiteral("http://a.test/y"));
    addFlows({withBody, emptyBody, noBody});

    // Each case pairs a selection with whether "Save Request Body As" is enabled. Only one
    // selected flow whose request body has bytes enables it; an empty selection, an empty body, a
    // missing body or two flows all leave it disabled.
    const struct {
        QList<std::shared_ptr<Flow>> selected;
        bool request;
    } cases[] = {{{}, false},
                 {{withBody}, true},
                 {{emptyBody}, false},
                 {{noBody}, false},
                 {{withBody, noBody}, false}};
    for (const auto& c : cases) {
        controller->core().setSelectedFlows(c.selected);
        EXPECT_EQ(request->isEnabled(), c.request) << c.selected.size();
        // The response action stays off in every case because none of these flows has a response
        // yet.
        EXPECT_FALSE(response->isEnabled()) << "no response yet";
    }

    // A response body that arrives while the flow is selected enables the action.
    controller->core().setSelectedFlows({withBody});
    // The response and its body are set on the already selected flow, and announceChanges then
    // publishes the change; the action is checked only after that announcement.
    withBody->setResponse(Flow::HttpResponse::make(
        200, HttpHeaderCollection(), QStringLiteral("OK"), QStringLiteral("HTTP/1.1")));
    withBody->response()->setBody(FlowBody::make("png bytes", withBody->response().get()));
    store().announceChanges(withBody);
    EXPECT_TRUE(response->isEnabled());
}

// The line above the code of a body the code cannot hold wraps, so that its way out is read
// in the window at its default size and at its smallest, with the code still below it.
TEST_F(MainWindowTest, CodeNoticeIsWholeAtEveryWindowSize) {
    QMainWindow* window = controller->window();
    // The explicit length of 3 keeps the leading NUL byte; without it the QByteArray would stop at
    // the NUL and the body would be empty.
    const auto flow =
        makeFlow(QStringLiteral("http://a.test/upload"), QByteArray("\x00\xff\x10", 3));
    addFlows({flow});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    controller->core().setSelectedFlows({flow});
    MessageViewController* request = controller->mainViewController()
                                         .singleMain()
                                         ->messageSplitViewController()
                                         ->requestViewController();
    CodeViewController* code = nullptr;
    // The Code tab's controller is found by name in contentViewControllers, and its index is
    // looked up separately in supportedTabs to select it.
    for (const auto& tab : request->contentViewControllers())
        if (tab.name == QLatin1String("Code"))
            code = qobject_cast<CodeViewController*>(tab.controller);
    ASSERT_TRUE(code);
    const int codeTab = request->supportedTabs().indexOf(QStringLiteral("Code"));
    ASSERT_GE(codeTab, 0);
    request->tabBar()->setCurrentIndex(codeTab);
    QLabel* notice = code->notice();
    // Code generation runs before the notice appears, so the test waits until generating has ended
    // and the notice is visible before reading its text.
    ASSERT_TRUE(test::waitUntil([&] { return !code->isGenerating() && notice->isVisible(); }));
    // The notice ends by naming the menu command that saves the body.
    ASSERT_TRUE(notice->text().endsWith(QStringLiteral("(File > Save Request Body As...).")));

    for (const QSize size :
         {MainWindowController::initialSize, MainWindowController::minimumSize}) {
        window->resize(size);
        QApplication::processEvents();
        // Asserting the size the window really took makes a refused resize fail rather than test
        // the wrong width.
        ASSERT_EQ(window->size(), size);
        EXPECT_TRUE(notice->wordWrap()) << "one line is cut at " << size.width();
        // A label shorter than heightForWidth at its own width would clip its wrapped lines.
        EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()))
            << "at " << size.width() << ": " << notice->width() << " wide";
        // The editor must stay taller than the notice, so the notice never crowds out the code
        // below it.
        EXPECT_GT(code->editor()->height(), notice->height()) << size.width();
    }
}

// The request's and the response's tabs are all in view from the window's smallest size, and
// none moves when another is chosen: the code generator's menu, which comes and goes with the
// Code tab, takes no room from them. A click where a tab was opens that tab.
TEST_F(MainWindowTest, TabsAreInViewAndStayPut) {
    QMainWindow* window = controller->window();
    // Builds an HttpHeaderCollection from name and value pairs, in the order given.
    const auto lines = [](std::initializer_list<std::pair<const char*, const char*>> fields) {
        HttpHeaderCollection::Items items;
        for (const auto& [name, value] : fields)
            items.append({QByteArray(name), QByteArray(value)});
        return HttpHeaderCollection(items);
    };
    // As many tabs as a request and a response show together: a JSON body, a query and
    // cookies.
    auto request = Flow::HttpRequest::make(
        QStringLiteral("http://api.example.test/v1/items?page=2&sort=name"), QStringLiteral("POST"),
        lines({{"Content-Type", "application/json"}, {"Cookie", "session=abc; theme=dark"}}),
        QStringLiteral("HTTP/1.1"));
    // A JSON body, a query string and cookie headers give the request eight tabs and the response
    // six, as the expected lists below spell out.
    request->setBody(FlowBody::make(R"({"name": "a", "tags": ["x"]})", request.get()));
    const auto flow = Flow::make(-1, request);
    flow->setResponse(Flow::HttpResponse::make(
        200, lines({{"Content-Type", "application/json"}, {"Set-Cookie", "session=def; Path=/"}}),
        QStringLiteral("OK"), QStringLiteral("HTTP/1.1")));
    flow->response()->setBody(FlowBody::make(R"({"ok": true})", flow->response().get()));
    addFlows({flow});
    window->resize(MainWindowController::initialSize);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    controller->core().setSelectedFlows({flow});
    MessageSplitViewController* split =
        controller->mainViewController().singleMain()->messageSplitViewController();

    // Where each tab is on the screen; none when it is out of the bar's view.
    const auto places = [](MessageViewController& side) {
        QTabBar* bar = side.tabBar();
        QApplication::processEvents();
        // What the bar shows of itself: not what its scroll arrows cover or its header cuts.
        QRect shown = bar->visibleRegion().boundingRect();
        // Scroll arrows are told apart by which half of the bar their centre lies in. In a
        // 400-pixel bar, an arrow centred at x 390 moves the shown right edge to one pixel left of
        // the arrow, and one centred at x 10 moves the left edge to one pixel past it.
        for (const QToolButton* arrow : bar->findChildren<QToolButton*>())
            if (arrow->isVisible()) {
                if (arrow->geometry().center().x() > bar->width() / 2)
                    shown.setRight(std::min(shown.right(), arrow->geometry().left() - 1));
                else
                    shown.setLeft(std::max(shown.left(), arrow->geometry().right() + 1));
            }
        QList<std::optional<QRect>> found;
        for (int i = 0; i < bar->count(); ++i) {
            const QRect rect = bar->tabRect(i);
            const QRect seen = rect.intersected(shown);
            // Rects are stored in global coordinates, so two lists compare equal only if every tab
            // sits at the same screen spot.
            found.append(seen == rect && !rect.isEmpty()
                             ? std::optional(QRect(bar->mapToGlobal(rect.topLeft()), rect.size()))
                             : std::nullopt);
        }
        return found;
    };
    // Looks a tab up by its visible text and returns -1 when no tab matches.
    const auto tabIndex = [](MessageViewController& side, const QString& name) {
        for (int i = 0; i < side.tabBar()->count(); ++i)
            if (side.tabBar()->tabText(i) == name)
                return i;
        return -1;
    };

    // At the smallest and the default size the generator's menu goes under the tabs; on a wide
    // screen it has room at the end of their row.
    for (const QSize size :
         {MainWindowController::minimumSize, MainWindowController::initialSize, QSize(1440, 900)}) {
        window->resize(size);
        QApplication::processEvents();
        ASSERT_EQ(window->size(), size);
        for (MessageViewController* side :
             {split->requestViewController(), split->responseViewController()}) {
            SCOPED_TRACE(side->messageTypeText()->text().toStdString() + " at " +
                         std::to_string(size.width()));
            const QStringList expected =
                side == split->requestViewController()
                    ? QStringList{"JSON",    "Text",   "Hex",  "Query",
                                  "Headers", "Cookie", "Code", "Raw"}
                    : QStringList{"JSON", "Text", "Hex", "Headers", "Cookie", "Raw"};
            // The expected lists fix both the set and the order of tabs; Query and Code appear
            // only on the request side.
            ASSERT_EQ(side->supportedTabs(), expected);
            // Every tab in view, whichever is chosen, and each where it was with the first.
            std::optional<QList<std::optional<QRect>>> first;
            for (const QString& name : expected) {
                QTabBar* bar = side->tabBar();
                const int index = tabIndex(*side, name);
                // Tabs are chosen by clicking their centres, as a user does, rather than by
                // setting the index.
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
                ASSERT_EQ(side->selectedTab(), name);
                const auto now = places(*side);
                for (int i = 0; i < now.size(); ++i)
                    EXPECT_TRUE(now[i]) << expected[i].toStdString() << " is out of view with "
                                        << name.toStdString() << " chosen";
                if (!first)
                    first = now;
                EXPECT_EQ(now, *first)
                    << "the tabs moved when " << name.toStdString() << " was chosen";
            }
        }
        // After the loop the Code tab is chosen on the request side, which brings up the
        // generator's menu in optionViewContainer.
        MessageViewController* request = split->requestViewController();
        QTest::mouseClick(request->tabBar(), Qt::LeftButton, {},
                          request->tabBar()->tabRect(tabIndex(*request, "Code")).center());
        QApplication::processEvents();
        const QWidget* menu = request->optionViewContainer();
        ASSERT_TRUE(menu->isVisible());
        const int menuMiddle = menu->mapToGlobal(menu->rect().center()).y();
        const int tabsMiddle =
            request->tabBar()->mapToGlobal(request->tabBar()->rect().center()).y();
        // The menu counts as on the tabs' row when its vertical middle is within half a bar height
        // of the bar's middle. That must hold exactly when the window is wider than 1100, so it
        // holds at 1440 and must not hold at the smaller sizes.
        EXPECT_EQ(std::abs(menuMiddle - tabsMiddle) < request->tabBar()->height() / 2,
                  size.width() > 1100)
            << "menu at " << menuMiddle << ", tabs at " << tabsMiddle;
    }
    // Returns to the default size before the click test.
    window->resize(MainWindowController::initialSize);
    QApplication::processEvents();

    // From Code to Raw and back to where Code was, as a user clicks.
    MessageViewController* side = split->requestViewController();
    QTabBar* bar = side->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tabIndex(*side, "Code")).center());
    ASSERT_EQ(side->selectedTab(), QStringLiteral("Code"));
    // Code's spot is kept in global coordinates and mapped back into the bar for the last click,
    // so if choosing Raw shifted the tabs the click would land on another tab.
    const QPoint codeAt = bar->mapToGlobal(bar->tabRect(tabIndex(*side, "Code")).center());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tabIndex(*side, "Raw")).center());
    ASSERT_EQ(side->selectedTab(), QStringLiteral("Raw"));
    QApplication::processEvents();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->mapFromGlobal(codeAt));
    EXPECT_EQ(side->selectedTab(), QStringLiteral("Code"));
}

TEST(MainWindowSuggestedName, LastNonEmptyPathComponent) {
    // The name is the last non-empty path segment, percent-decoded and without the query; for
    // example, my%20file.txt?x=1 gives "my file.txt" and a trailing slash falls back to "b". There
    // is no name for an empty path, or when the last segment decodes to ".." or holds a slash, as
    // %2E%2E and %2Fetc%2Fpasswd do.
    const struct {
        QString url;
        std::optional<QString> name;
    } cases[] = {
        {QStringLiteral("http://a.test/img/logo.png"), QStringLiteral("logo.png")},
        {QStringLiteral("http://a.test/a/b/"), QStringLiteral("b")},
        {QStringLiteral("http://a.test/a/my%20file.txt?x=1"), QStringLiteral("my file.txt")},
        {QStringLiteral("http://a.test/"), std::nullopt},
        {QStringLiteral("http://a.test"), std::nullopt},
        {QStringLiteral("http://a.test/a/%2E%2E"), std::nullopt},
        {QStringLiteral("http://a.test/a/.."), std::nullopt},
        {QStringLiteral("http://a.test/a/%2Fetc%2Fpasswd"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto flow = makeFlow(c.url);
        EXPECT_EQ(MainWindowController::suggestedBodyFileName(*flow), c.name)
            << c.url.toStdString();
    }
}

TEST_F(MainWindowTest, SavingABodyWritesItAndRemembersThePath) {
    controller->window()->show();
    const auto flow = makeFlow(QStringLiteral("http://a.test/upload"), "request bytes");
    addFlows({flow});
    controller->core().setSelectedFlows({flow});

    // Cancelled: nothing written, no path remembered.
    controller->action(QStringLiteral("saveRequestBodyAs"))->trigger();
    QFileDialog* panel = openSavePanel();
    ASSERT_TRUE(panel);
    // Rejecting the panel must leave savedPath empty.
    panel->reject();
    QApplication::processEvents();
    EXPECT_FALSE(flow->request()->body()->savedPath());

    // A file already holds "old contents" at the target, so the exact readAll check proves the
    // save replaces the contents rather than appending to them.
    const QString target = dir.filePath(QStringLiteral("body.bin"));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    controller->action(QStringLiteral("saveRequestBodyAs"))->trigger();
    panel = openSavePanel();
    ASSERT_TRUE(panel);
    panel->setOption(QFileDialog::DontConfirmOverwrite); // the toolkit's own question
    panel->selectFile(target);
    // QFileDialog declares its accept override protected, so the call goes through the public
    // QDialog::accept, which still dispatches to the file dialog's override.
    static_cast<QDialog*>(panel)->accept();
    // The write completes after the dialog closes, so the test waits for savedPath to be set
    // before checking it.
    ASSERT_TRUE(test::waitUntil([&] { return flow->request()->body()->savedPath().has_value(); }));
    EXPECT_EQ(*flow->request()->body()->savedPath(), target);
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("request bytes"));

    // A write that fails says so once and remembers nothing new.
    test::ModalAnswerer answerer;
    controller->action(QStringLiteral("saveRequestBodyAs"))->trigger();
    panel = openSavePanel();
    ASSERT_TRUE(panel);
    // A file in a folder that does not exist makes the write fail.
    panel->selectFile(dir.filePath(QStringLiteral("missing-folder/body.bin")));
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(test::waitUntil([&] { return answerer.texts().size() == 1; }));
    // savedPath still names the earlier successful target.
    EXPECT_EQ(*flow->request()->body()->savedPath(), target);
}

// Four files are imported in order: the HAR data file, a damaged HAR, an upper-case copy of the
// HAR file, and the session file. Only the damaged one fails, with one message naming its path,
// and the files after it still load.
TEST_F(MainWindowTest, ImportKeepsGoingPastADamagedFile) {
    controller->window();
    const QString damaged = dir.filePath(QStringLiteral("damaged.har"));
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Truncated JSON: an object opened with a "log" key and nothing after it.
        file.write("{\"log\": ");
    }
    // The copy with the upper-case .HAR extension is expected to import like the lower-case
    // original.
    const QString upper = dir.filePath(QStringLiteral("upper.HAR"));
    QFile::copy(harFixture, upper);

    test::ModalAnswerer answerer;
    controller->importFiles({harFixture, damaged, upper, sessionFixture});
    EXPECT_EQ(answerer.texts().size(), 1);
    EXPECT_TRUE(answerer.texts().value(0).contains(damaged));

    // The session fixture's flows carry an origin of their own, which they keep.
    QSet<QString> origins;
    // Every flow must carry an Imported origin, and the set collects their file names, which are
    // expected to be full paths.
    for (const auto& flow : store().flows()) {
        ASSERT_TRUE(flow->origin());
        const auto* imported = std::get_if<Flow::Origin::Imported>(&flow->origin()->value);
        ASSERT_TRUE(imported);
        origins.insert(imported->fileName);
    }
    EXPECT_TRUE(origins.contains(harFixture)) << "the origin is the full path";
    EXPECT_FALSE(origins.contains(damaged));
    EXPECT_TRUE(origins.contains(upper));
    const auto harFlows = loadDocumentFlows(harFixture, DocumentKind::httpArchive);
    const auto sessionFlows = loadDocumentFlows(sessionFixture, DocumentKind::session);
    ASSERT_TRUE(harFlows && sessionFlows);
    // The HAR file is loaded twice (the original and its copy), the session once, and the damaged
    // file adds nothing. So for a HAR of n flows and a session of m, the store holds 2n + m;
    // loadDocumentFlows reads the data files on their own to find n and m.
    EXPECT_EQ(store().flows().size(), 2 * harFlows->size() + sessionFlows->size());
}

// A file name typed in File > Import and taken with Return in its list of completions closes
// the dialog with the list: nothing of it stays over the window, also once the dialog is opened
// again. (The save dialogs offer no such list while a name is typed.)
TEST_F(MainWindowTest, ImportLeavesNoCompletionListBehind) {
    controller->window()->show();
    const QString folder = dir.filePath(QStringLiteral("docs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(harFixture, folder + QStringLiteral("/firefox-export.har")));
    // Triggers the import action and returns importPanel only once it is visible, else nullptr;
    // reopening is expected to return the same dialog object.
    const auto openPanel = [&] {
        controller->action(QStringLiteral("import"))->trigger();
        QFileDialog* panel = controller->importPanel();
        return panel && test::waitUntil([&] { return panel->isVisible(); }) ? panel : nullptr;
    };
    // What is on screen besides the main window.
    const auto shownBesideWindow = [&] {
        QStringList shown;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget != controller->window() && widget->isVisible())
                shown << widget->metaObject()->className() + (u' ' + widget->objectName());
        return shown.join(u',').toStdString();
    };

    QFileDialog* panel = openPanel();
    ASSERT_TRUE(panel);
    panel->setDirectory(folder);
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name && name->completer());
    // The completer's popup is the list that must close along with the dialog.
    QAbstractItemView* list = name->completer()->popup();
    // Typed into as a user does: the dialog is the active window.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("firefox-export.har"));
    ASSERT_TRUE(test::waitUntil([&] { return list->isVisible(); }))
        << "the folder's names are offered";
    // Return goes to the completion list itself, where the key lands when the list is open.
    QTest::keyClick(list, Qt::Key_Return);
    // The dialog closing shows the typed name was taken and the import has run.
    ASSERT_TRUE(test::waitUntil([&] { return !panel->isVisible(); }));
    QApplication::processEvents();
    EXPECT_EQ(shownBesideWindow(), "");
    EXPECT_FALSE(store().flows().isEmpty()) << "the typed file is imported";

    // Reopening gives the same dialog and must not bring the old list back.
    ASSERT_EQ(openPanel(), panel);
    EXPECT_FALSE(list->isVisible());
    panel->reject();
    QApplication::processEvents();
    EXPECT_EQ(shownBesideWindow(), "");
}

// Clearing must empty the selection while the flows are still in the store. The single
// selectedFlowsChanged event reads 0 selected and 2 flows; if the flows were removed first, it
// would read 0 flows.
TEST_F(MainWindowTest, ClearingEmptiesTheSelectionBeforeRemovingFlows) {
    controller->window();
    addFlows(
        {makeFlow(QStringLiteral("http://a.test/1")), makeFlow(QStringLiteral("http://a.test/2"))});
    controller->core().setSelectedFlows({store().flows().first()});
    QStringList events;
    QObject::connect(&controller->core(), &DorvaneCore::selectedFlowsChanged, [&] {
        events << QStringLiteral("selection %1 flows %2")
                      .arg(controller->core().selectedFlows().size())
                      .arg(store().flows().size());
    });
    controller->action(QStringLiteral("clearFlows"))->trigger();
    EXPECT_EQ(events, QStringList{QStringLiteral("selection 0 flows 2")});
    EXPECT_TRUE(store().flows().isEmpty());
}

TEST_F(MainWindowTest, ListeningToggleRestartsAfterAnError) {
    // A local server holds a port, and the proxy setting points at it before the window loads,
    // because loading starts the proxy and it must fail into the error state.
    QTcpServer occupied;
    ASSERT_TRUE(occupied.listen(QHostAddress::LocalHost, 0));
    settings->setValue(K::proxyListenPort, Port(occupied.serverPort()));
    controller->window();
    ASSERT_TRUE(controller->core().proxyStatus().errorState());
    QAction* listening = controller->action(QStringLiteral("toggleProxyListening"));
    // In the error state the toggle offers to start the proxy.
    EXPECT_EQ(listening->text(), QStringLiteral("Start Proxy"));

    // The setting is switched back to port 0 before triggering, so the restart binds; the toggle
    // is expected to read the port again rather than keep the busy one.
    settings->setValue(K::proxyListenPort, Port(0));
    listening->trigger();
    EXPECT_TRUE(controller->core().proxyStatus().isListening());
    EXPECT_EQ(listening->text(), QStringLiteral("Stop Proxy"));
    // Triggering while listening stops the proxy.
    listening->trigger();
    EXPECT_TRUE(controller->core().proxyStatus().isStopped());

    // Recording is toggled apart from listening: it is still checked after the proxy stopped, and
    // triggering it turns the store's recording off.
    QAction* record = controller->action(QStringLiteral("toggleProxyRecording"));
    EXPECT_TRUE(record->isChecked());
    record->trigger();
    EXPECT_FALSE(store().recording());
    EXPECT_FALSE(record->isChecked());
}

// What a screen reader walks of the window: only what is on screen, every control named.
// Qt's composite controls (text fields, tables, trees, tab bars, the menu bar with its closed
// menus) are checked themselves; their inner parts are theirs.
TEST_F(MainWindowTest, AccessibleTreeHoldsOnlyShownAndNamedNodes) {
    QMainWindow* window = controller->window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto socket = makeFlow(QStringLiteral("http://127.0.0.1/socket"));
    // A 101 response carrying a FlowWebSocket with one client message, plus the upgraded body,
    // makes the WebSocket pane appear when this flow is selected.
    auto upgrade = Flow::HttpResponse::make(
        101, {}, QStringLiteral("Switching Protocols"), QStringLiteral("HTTP/1.1"),
        std::make_shared<FlowWebSocket>(
            QList<FlowWebSocket::Message>{
                {QStringLiteral("hello"), FlowWebSocket::Sender::client, Date::now()}},
            std::nullopt));
    socket->setResponse(upgrade);
    upgrade->setBody(FlowBody::upgradedBody());
    const auto plain = makeFlow(QStringLiteral("http://a.test/upload"), "request bytes");
    plain->setResponse(Flow::HttpResponse::make(200, HttpHeaderCollection(), QStringLiteral("OK"),
                                                QStringLiteral("HTTP/1.1")));
    plain->response()->setBody(FlowBody::make("answer", plain->response().get()));
    addFlows({socket, plain});

    // The walk enters only these layout roles; every other node is checked but not entered, so
    // composite controls are judged as a whole.
    const QSet<QAccessible::Role> containers = {
        QAccessible::Window,   QAccessible::Client,   QAccessible::Border,
        QAccessible::Grouping, QAccessible::Splitter, QAccessible::LayeredPane,
        QAccessible::ToolBar,  QAccessible::Pane,     QAccessible::StatusBar};
    // Button-like roles that must carry a non-empty accessible name.
    const QSet<QAccessible::Role> controls = {QAccessible::Button,     QAccessible::PushButton,
                                              QAccessible::CheckBox,   QAccessible::RadioButton,
                                              QAccessible::ButtonMenu, QAccessible::ButtonDropDown};
    // Walks from the window's accessible interface, entering only the root and container roles. It
    // records each node that is invisible or has an empty rect, and each listed control without a
    // name; the label names the stage in the failure message.
    const auto expectNoProblems = [&](const char* label) {
        QStringList found;
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
        const auto enter = [&](QAccessibleInterface* node) {
            return node == root || containers.contains(node->role());
        };
        for (QAccessibleInterface* node : test::accessibleDescendants(root, enter)) {
            const QObject* object = node->object();
            const QString what =
                QStringLiteral("%1 \"%2\" (%3)")
                    .arg(node->role())
                    .arg(node->text(QAccessible::Name),
                         object ? QString::fromLatin1(object->metaObject()->className())
                                : QString());
            if (node->state().invisible || node->rect().isEmpty())
                found << what + QStringLiteral(" not on screen");
            if (controls.contains(node->role()) && node->text(QAccessible::Name).isEmpty())
                found << what + QStringLiteral(" without a name");
        }
        EXPECT_TRUE(found.isEmpty()) << label << ": " << found.size() << " problems\n"
                                     << found.join(u'\n').toStdString();
    };
    // Counts visible nodes named "now" across the whole accessible tree, with no container limit.
    const auto nowToggles = [&] {
        int count = 0;
        for (QAccessibleInterface* node :
             test::accessibleDescendants(QAccessible::queryAccessibleInterface(window)))
            count +=
                node->text(QAccessible::Name) == QLatin1String("now") && !node->state().invisible;
        return count;
    };

    // The WebSocket pane keeps the newest message in view with a "now" toggle of its own,
    // beside the flow list's; a flow with another response hides the pane.
    controller->core().setSelectedFlows({socket});
    QApplication::processEvents();
    expectNoProblems("WebSocket flow");
    // The socket flow shows two toggles, the flow list's and the pane's; the plain flow leaves
    // only the flow list's.
    EXPECT_EQ(nowToggles(), 2);
    controller->core().setSelectedFlows({plain});
    QApplication::processEvents();
    expectNoProblems("plain flow");
    EXPECT_EQ(nowToggles(), 1);
    // A narrow window with the sidebar folded away.
    controller->action(QStringLiteral("toggleSidebar"))->trigger();
    window->resize(MainWindowController::minimumSize);
    QApplication::processEvents();
    expectNoProblems("sidebar hidden, minimum size");
}
