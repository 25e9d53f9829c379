/*
 * Tests the main-window toolbar over a real core: item order and button attributes, the listen and
 * record buttons following the proxy status and the store's recording flag, statistics and export
 * popovers opened by buttons and by the router's named actions, the find action, and search
 * narrowing traffic captured through the running proxy. Pure tests cover the status text runs for
 * each proxy status and the network address list, and fixture tests cover the status view with its
 * error popover and address button. The fixture sets the listen port to 0 so the proxy takes a
 * free loopback port. Its TearDown closes popovers and stops the proxy so no port stays bound
 * between tests.
 */
#include "Toolbar/NetworkServiceIP.h"
#include "Toolbar/ProxyStatusText.h"
#include "Toolbar/ProxyStatusViewController.h"
#include "Toolbar/SearchFieldController.h"
#include "Toolbar/StatusTextField.h"
#include "Toolbar/ToolbarController.h"
#include "app/CertificateAuthorityService.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"
#include "app/window/ActionRouter.h"
#include "app/window/Appearance.h"
#include "app/window/Popover.h"
#include "tests/support/EventLoop.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/CertificateAuthority.h"
#include "tests/ui/support/Accessible.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace wendax;
using namespace wendax::test;
namespace K = SettingsKeys;

namespace {

// Icons are compared as 24×24 images, so two distinct QIcon objects with the same picture compare
// equal.
QImage imageOf(const QIcon& icon) {
    return icon.pixmap(QSize(24, 24)).toImage();
}

// True when the button's icon renders like the named application icon.
bool shows(const QToolButton* button, const char* imageName) {
    return imageOf(button->icon()) == imageOf(wendaxIcon(QString::fromLatin1(imageName)));
}

// Tries a loopback connection for up to one second; false once nothing listens on the port.
bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

// The toolbar of a main window with its action router, over a real core whose proxy listens
// on a free loopback port when started.
class ToolbarTest : public ::testing::Test {
protected:
    // The router is parented to the window, which owns it; tests reach it through
    // ActionRouter::of. Recording is on before any test runs, which is why the record button first
    // shows "Pause Record".
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings.setValue(K::proxyListenPort, Port(0));
        core.store()->setRecording(true);
        new ActionRouter(&window);
        window.addToolBar(toolbar.toolbar());
        window.resize(1200, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Popovers are closed while the window still exists, and the proxy is stopped so its port is
    // released.
    void TearDown() override {
        for (Popover* popover : window.findChildren<Popover*>())
            popover->close();
        core.stopProxy();
    }

    // Finds by object name among the toolbar's descendants; null if no such button exists.
    QToolButton* button(const char* name) {
        return toolbar.toolbar()->findChild<QToolButton*>(QLatin1String(name));
    }
    Popover* popover(const char* name) { return window.findChild<Popover*>(QLatin1String(name)); }
    // 0 whenever the proxy is not in its listening state.
    quint16 listeningPort() const {
        const auto* listening = core.proxyStatus().listeningState();
        return listening ? listening->port : 0;
    }

    // settings needs dir, core needs settings, and toolbar needs core, so declaration order
    // matters. toolbar is destroyed before window.
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.conf"))};
    DorvaneCore core{settings};
    QMainWindow window;
    ToolbarController toolbar{core};
};

} // namespace

// Lists each action's widget by object name: the ten items in fixed order, spacers included.
TEST_F(ToolbarTest, OffersTheTenItemsInOrderAndCannotBeHidden) {
    QStringList items;
    for (QAction* action : toolbar.toolbar()->actions())
        items << toolbar.toolbar()->widgetForAction(action)->objectName();
    EXPECT_EQ(items, QStringList({"listenToggleButton", "recordToggleButton", "space", "space",
                                  "flexibleSpace", "status", "flexibleSpace", "exportButton",
                                  "statisticsButton", "searchField"}));
    // The toolbar is fixed in place: it cannot be moved, has no visible toggle in the window's
    // popup menu, and blocks context menus.
    EXPECT_FALSE(toolbar.toolbar()->isMovable());
    std::unique_ptr<QMenu> menu(window.createPopupMenu());
    if (menu) {
        for (QAction* action : menu->actions())
            EXPECT_FALSE(action->isVisible() && action == toolbar.toolbar()->toggleViewAction());
    }
    EXPECT_EQ(toolbar.toolbar()->contextMenuPolicy(), Qt::PreventContextMenu);

    // Icon buttons still need an accessible name and a tooltip, and show no text label beside the
    // icon.
    for (const char* name :
         {"listenToggleButton", "recordToggleButton", "exportButton", "statisticsButton"}) {
        EXPECT_FALSE(button(name)->accessibleName().isEmpty()) << name;
        EXPECT_FALSE(button(name)->toolTip().isEmpty()) << name;
        EXPECT_TRUE(button(name)->text().isEmpty() ||
                    button(name)->toolButtonStyle() == Qt::ToolButtonIconOnly);
    }
}

TEST_F(ToolbarTest, SwitchImagesAndEnablingFollowTheProxyAndRecording) {
    QToolButton* listen = button("listenToggleButton");
    QToolButton* record = button("recordToggleButton");
    // Before listening, the record button is disabled but its image already follows the recording
    // flag.
    EXPECT_TRUE(shows(listen, "Play"));
    EXPECT_FALSE(record->isEnabled());
    EXPECT_TRUE(shows(record, "Pause Record"));

    // A click starts the proxy synchronously; the bound port is kept so it can be probed after
    // stopping.
    QTest::mouseClick(listen, Qt::LeftButton);
    ASSERT_TRUE(core.proxyStatus().isListening());
    const quint16 port = listeningPort();
    EXPECT_TRUE(shows(listen, "Stop"));
    EXPECT_TRUE(record->isEnabled());
    EXPECT_TRUE(shows(record, "Pause Record"));

    // Clicking record toggles the store's flag, and setting the flag from code updates the image
    // too.
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_FALSE(core.store()->recording());
    EXPECT_TRUE(shows(record, "Record"));
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_TRUE(core.store()->recording());
    core.store()->setRecording(false);
    EXPECT_TRUE(shows(record, "Record"));

    // Stopping frees the port; the record button goes dark but keeps following the flag.
    QTest::mouseClick(listen, Qt::LeftButton);
    EXPECT_TRUE(core.proxyStatus().isStopped());
    EXPECT_FALSE(accepts(port));
    EXPECT_TRUE(shows(listen, "Play"));
    EXPECT_FALSE(record->isEnabled());
    core.store()->setRecording(true);
    EXPECT_TRUE(shows(record, "Pause Record"));

    // holder occupies a port first, so starting on it fails into the error state with Play shown
    // and record disabled.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    settings.setValue(K::proxyListenPort, Port(holder.serverPort()));
    QTest::mouseClick(listen, Qt::LeftButton);
    ASSERT_TRUE(core.proxyStatus().errorState());
    EXPECT_TRUE(shows(listen, "Play"));
    EXPECT_FALSE(record->isEnabled());
}

TEST_F(ToolbarTest, PopoverButtonsToggleTheirPanelsAndKeepThem) {
    QToolButton* statistics = button("statisticsButton");
    // The first click creates the popover anchored to its button.
    QTest::mouseClick(statistics, Qt::LeftButton);
    Popover* statisticsPopover = popover("statisticsPopover");
    ASSERT_TRUE(statisticsPopover);
    EXPECT_TRUE(statisticsPopover->isShown());
    EXPECT_EQ(statisticsPopover->anchor(), statistics);
    QWidget* panel = statisticsPopover->content();
    ASSERT_TRUE(panel);

    // A second click on the button closes; the click is not replayed to reopen it.
    QTest::mouseClick(statistics, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(statisticsPopover->isShown());
    QTest::mouseClick(statistics, Qt::LeftButton);
    EXPECT_TRUE(statisticsPopover->isShown());
    EXPECT_EQ(statisticsPopover->content(), panel);
    statisticsPopover->close();

    QTest::mouseClick(button("exportButton"), Qt::LeftButton);
    ASSERT_TRUE(popover("exportPopover"));
    EXPECT_TRUE(popover("exportPopover")->isShown());
    EXPECT_EQ(popover("exportPopover")->anchor(), button("exportButton"));
    popover("exportPopover")->close();

    // The window's named actions reach the same popovers.
    ActionRouter* router = ActionRouter::of(toolbar.toolbar());
    ASSERT_TRUE(router);
    EXPECT_TRUE(router->trigger(QStringLiteral("toggleStatisticsPopover")));
    EXPECT_TRUE(statisticsPopover->isShown());
    EXPECT_TRUE(router->trigger(QStringLiteral("toggleStatisticsPopover")));
    EXPECT_FALSE(statisticsPopover->isShown());
    EXPECT_TRUE(router->trigger(QStringLiteral("toggleExportPopover")));
    EXPECT_TRUE(popover("exportPopover")->isShown());
}

TEST_F(ToolbarTest, FindFocusesTheSearchField) {
    // Another line edit takes focus first, so the find action must move focus to the search field
    // and select its whole text.
    auto* other = new QLineEdit;
    window.setCentralWidget(other);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    QLineEdit* field = toolbar.searchFieldController().searchField();
    field->setText(QStringLiteral("abc"));
    ActionRouter::of(field)->findAction()->trigger();
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->selectedText(), QStringLiteral("abc"));
}

TEST_F(ToolbarTest, SearchFieldNarrowsCapturedTraffic) {
    QTcpServer origin;
    ASSERT_TRUE(origin.listen(QHostAddress::LocalHost, 0));
    // A minimal origin that answers 200 "ok" once a full request header has arrived.
    QObject::connect(&origin, &QTcpServer::newConnection, [&origin] {
        while (QTcpSocket* socket = origin.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (socket->readAll().contains("\r\n\r\n"))
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            });
        }
    });
    // Each curl request goes through the proxy with -x and may take up to 30 s; the test waits
    // until the store holds all three flows.
    core.startProxy();
    ASSERT_TRUE(core.proxyStatus().isListening());
    for (const char* path : {"/alpha", "/beta", "/Alphabet"}) {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("20"),
                    QStringLiteral("-x"),
                    QStringLiteral("http://127.0.0.1:%1").arg(listeningPort()),
                    QStringLiteral("http://127.0.0.1:%1%2").arg(origin.serverPort()).arg(path)});
        ASSERT_TRUE(test::waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 30000));
    }
    FlowStore& store = *core.store();
    ASSERT_TRUE(test::waitUntil([&] { return store.flows().size() == 3; }));

    QLineEdit* field = toolbar.searchFieldController().searchField();
    // The text is applied only after a pause in typing. The search is trimmed and
    // case-insensitive, so " ALPHA " keeps /alpha and /Alphabet, both containing "lpha".
    QTest::keyClicks(field, QStringLiteral(" ALPHA "));
    EXPECT_EQ(store.filteredFlows().size(), 3) << "applied after a pause in typing";
    ASSERT_TRUE(test::waitUntil([&] { return store.filteredFlows().size() == 2; }));
    for (const auto& flow : store.filteredFlows())
        EXPECT_TRUE(flow->request()->urlString().contains(QStringLiteral("lpha")));
}

// Status view ------------------------------------------------------------------------------

TEST(ProxyStatusText, LinesForEachStatus) {
    using Status = DorvaneCore::ProxyStatus;
    // Each case maps a status and the recording flag to runs of (text, emphasised) and an optional
    // error message. A paused recording adds "Recording paused". An error status created with true
    // reads "failed to start" and with false "stopped because of exception". A listening status
    // carrying a note adds "HTTPS decryption off" and a longer message. With both additions the
    // lead shortens to "Port " so the line fits. Error text keeps its markup literally.
    const struct {
        Status status;
        bool recording;
        QList<StatusTextRun> runs;
        std::optional<QString> error;
    } cases[] = {
        {Status::listening(8080), true, {{"Proxy listening on port ", false}, {"8080", true}}, {}},
        {Status::listening(8080),
         false,
         {{"Proxy listening on port ", false},
          {"8080", true},
          {"  |  Recording ", false},
          {"paused", true}},
         {}},
        {Status::listening(65535),
         true,
         {{"Proxy listening on port ", false}, {"65535", true}},
         {}},
        {Status::error("bind: <b>in use</b>", true),
         false,
         {{"Proxy failed to start", false}},
         QStringLiteral("bind: <b>in use</b>")},
        {Status::error("lost", false),
         true,
         {{"Proxy stopped because of exception", false}},
         QStringLiteral("lost")},
        {Status::stopped(), false, {{"Proxy stopped", false}}, {}},
        {Status::listening(8080, QStringLiteral("<b>file</b> cannot be used.")),
         true,
         {{"Proxy listening on port ", false},
          {"8080", true},
          {"  |  HTTPS decryption ", false},
          {"off", true}},
         QStringLiteral("HTTPS is relayed without decryption. <b>file</b> cannot be used.\n\n"
                        "Preferences > HTTPS > Regenerate makes a new certificate authority and "
                        "restarts the proxy with decryption.")},
        // Both notes: the port leads alone, so that the line fits.
        {Status::listening(8080, QStringLiteral("<b>file</b> cannot be used.")),
         false,
         {{"Port ", false},
          {"8080", true},
          {"  |  Recording ", false},
          {"paused", true},
          {"  |  HTTPS decryption ", false},
          {"off", true}},
         QStringLiteral("HTTPS is relayed without decryption. <b>file</b> cannot be used.\n\n"
                        "Preferences > HTTPS > Regenerate makes a new certificate authority and "
                        "restarts the proxy with decryption.")},
    };
    // Failures print the line's plain text.
    for (const auto& c : cases) {
        const ProxyStatusText text = proxyStatusText(c.status, c.recording);
        EXPECT_EQ(text.runs, c.runs) << text.plainText().toStdString();
        EXPECT_EQ(text.errorMessage, c.error) << text.plainText().toStdString();
    }
}

TEST_F(ToolbarTest, StatusViewFollowsTheProxyAndShowsItsError) {
    ProxyStatusViewController& status = toolbar.proxyStatusViewController();
    auto* line = status.view()->findChild<StatusTextField*>();
    auto* errorIcon = status.view()->findChild<QToolButton*>(QStringLiteral("errorIcon"));
    auto* ipButton = status.view()->findChild<QToolButton*>(QStringLiteral("ipButton"));
    ASSERT_TRUE(line && errorIcon && ipButton);
    // While stopped, the address button shows and the error icon is hidden.
    EXPECT_EQ(line->text(), QStringLiteral("Proxy stopped"));
    EXPECT_FALSE(errorIcon->isVisible());
    EXPECT_TRUE(ipButton->isVisible());

    core.startProxy();
    const QString port = QString::number(listeningPort());
    EXPECT_EQ(line->text(), QStringLiteral("Proxy listening on port ") + port);
    EXPECT_EQ(line->accessibleName(), line->text());
    core.store()->setRecording(false);
    // Runs 1 and 3 (port and "paused") share the emphasised font, heavier than run 0, while the
    // separator run 2 uses the light font.
    EXPECT_EQ(line->text(), "Proxy listening on port " + port + "  |  Recording paused");
    EXPECT_GT(line->fontOfRun(1).weight(), line->fontOfRun(0).weight());
    EXPECT_EQ(line->fontOfRun(3), line->fontOfRun(1));
    EXPECT_EQ(line->fontOfRun(2), line->lightFont());
    // Read as a label, and drawn clear of the address button over the field's end.
    EXPECT_EQ(accessibleRole(line), QAccessible::StaticText);
    EXPECT_EQ(accessibleName(line), line->text());
    // The text rect, in the view's coordinates, ends before the address button starts.
    EXPECT_LE(line->textRect().translated(line->pos()).right(), ipButton->geometry().left());
    core.stopProxy();

    // holder takes the configured port so the next start fails, which swaps the address button for
    // the error icon.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    settings.setValue(K::proxyListenPort, Port(holder.serverPort()));
    core.startProxy();
    const auto* error = core.proxyStatus().errorState();
    ASSERT_TRUE(error);
    const QString message = error->message;
    EXPECT_EQ(line->text(), QStringLiteral("Proxy failed to start"));
    EXPECT_TRUE(errorIcon->isVisible());
    EXPECT_FALSE(ipButton->isVisible());
    EXPECT_LE(line->textRect().translated(line->pos()).right(), errorIcon->geometry().left());
    // Recording changes nothing while the proxy is down.
    core.store()->setRecording(true);
    EXPECT_EQ(line->text(), QStringLiteral("Proxy failed to start"));

    // The popover shows the error message as plain text and is at least as wide as the label's
    // size hint.
    QTest::mouseClick(errorIcon, Qt::LeftButton);
    auto* errorPopover = status.view()->findChild<Popover*>(QStringLiteral("errorPopover"));
    ASSERT_TRUE(errorPopover);
    EXPECT_TRUE(errorPopover->isShown());
    auto* errorText = errorPopover->findChild<QLabel*>(QStringLiteral("errorTextField"));
    ASSERT_TRUE(errorText);
    EXPECT_EQ(errorText->text(), message);
    EXPECT_EQ(errorText->textFormat(), Qt::PlainText);
    EXPECT_GE(errorPopover->width(), errorText->sizeHint().width());
    errorPopover->close();

    // After stopping, the line and buttons reset, but the error controller keeps the last message.
    core.stopProxy();
    EXPECT_EQ(line->text(), QStringLiteral("Proxy stopped"));
    EXPECT_FALSE(errorIcon->isVisible());
    EXPECT_TRUE(ipButton->isVisible());
    EXPECT_EQ(status.proxyErrorController().error(), message);
}

TEST_F(ToolbarTest, AnUnusableAuthoritySaysDecryptionIsOffWhileTheProxyRuns) {
    // TemporaryHome keeps the authority paths under a temporary home, so the unreadable file
    // written there does not touch real files.
    test::TemporaryHome home;
    ASSERT_TRUE(QDir().mkpath(caFolderPath()));
    ASSERT_TRUE(test::writeFile(caFilePath(), "not a certificate"));
    ProxyStatusViewController& status = toolbar.proxyStatusViewController();
    auto* line = status.view()->findChild<StatusTextField*>();
    auto* errorIcon = status.view()->findChild<QToolButton*>(QStringLiteral("errorIcon"));
    auto* ipButton = status.view()->findChild<QToolButton*>(QStringLiteral("ipButton"));
    ASSERT_TRUE(line && errorIcon && ipButton);

    // The proxy still listens and accepts connections, but the line adds "HTTPS decryption off"
    // and shows the error icon instead of the address button.
    core.startProxy();
    const QString port = QString::number(listeningPort());
    ASSERT_NE(port, QStringLiteral("0"));
    EXPECT_TRUE(accepts(listeningPort()));
    EXPECT_EQ(line->text(), "Proxy listening on port " + port + "  |  HTTPS decryption off");
    EXPECT_EQ(line->accessibleName(), line->text());
    EXPECT_TRUE(errorIcon->isVisible());
    EXPECT_FALSE(ipButton->isVisible());
    QTest::mouseClick(errorIcon, Qt::LeftButton);
    auto* errorPopover = status.view()->findChild<Popover*>(QStringLiteral("errorPopover"));
    ASSERT_TRUE(errorPopover && errorPopover->isShown());
    auto* errorText = errorPopover->findChild<QLabel*>(QStringLiteral("errorTextField"));
    ASSERT_TRUE(errorText);
    // The message names the unreadable file and points to Regenerate.
    EXPECT_TRUE(errorText->text().contains(caFilePath())) << errorText->text().toStdString();
    EXPECT_TRUE(errorText->text().contains(QStringLiteral("Preferences > HTTPS > Regenerate")));
    errorPopover->close();

    // Regenerated: the proxy runs again with decryption, and the line says no more.
    ASSERT_TRUE(regenerateCA(core));
    EXPECT_EQ(line->text(), "Proxy listening on port " + QString::number(listeningPort()));
    EXPECT_FALSE(errorIcon->isVisible());
    EXPECT_TRUE(ipButton->isVisible());
}

TEST(ProxyErrorView, ShowsMarkupLiterally) {
    // The default text is "No errors". Markup set as an error is shown literally as plain text.
    ProxyErrorViewController controller;
    EXPECT_EQ(controller.error(), QStringLiteral("No errors"));
    controller.setError(QStringLiteral("<img src=x> <b>x</b>"));
    auto* label = controller.view()->findChild<QLabel*>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<img src=x> <b>x</b>"));
}

TEST_F(ToolbarTest, AddressButtonOpensThisMachinesAddresses) {
    ProxyStatusViewController& status = toolbar.proxyStatusViewController();
    auto* ipButton = status.view()->findChild<QToolButton*>(QStringLiteral("ipButton"));
    // The button shows the first address, or "No IP Address" when the list is empty.
    const QList<NetworkServiceIP> expected = NetworkServiceIP::list();
    EXPECT_EQ(ipButton->text(),
              expected.isEmpty() ? QStringLiteral("No IP Address") : expected.first().ip);

    QTest::mouseClick(ipButton, Qt::LeftButton);
    auto* ipPopover = status.view()->findChild<Popover*>(QStringLiteral("ipPopover"));
    ASSERT_TRUE(ipPopover);
    EXPECT_TRUE(ipPopover->isShown());
    // The popover's table holds the same list as NetworkServiceIP::list(), one row each with
    // service name then address, and loopback comes last.
    const QList<NetworkServiceIP> listed = status.ipListController().ipList();
    EXPECT_EQ(listed, NetworkServiceIP::list());
    // This machine's loopback interface is up: it is listed, last.
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_EQ(listed.last(), (NetworkServiceIP{QStringLiteral("Loopback"), "127.0.0.1"}));

    auto* table = ipPopover->findChild<QTableView*>();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->model()->rowCount(), listed.size());
    for (int row = 0; row < listed.size(); ++row) {
        EXPECT_EQ(table->model()->index(row, 0).data().toString(), listed[row].serviceName);
        EXPECT_EQ(table->model()->index(row, 1).data().toString(), listed[row].ip);
    }
    // Fixed sizes: the content is 200 wide, the table 182, and the content is 20 taller than the
    // table.
    EXPECT_EQ(ipPopover->content()->width(), 200);
    EXPECT_EQ(table->width(), 182);
    EXPECT_EQ(ipPopover->content()->height(), table->height() + 20);
    ipPopover->close();
}

TEST(NetworkServiceIPList, GathersOneAddressPerInterfaceThatIsUp) {
    using Interfaces = QList<NetworkInterfaceInfo>;
    using List = QList<NetworkServiceIP>;
    // Each interface entry gives a name, an up flag, a loopback flag and its IPv4 addresses, as
    // the cases use them. Only interfaces that are up and have an address are listed, each with
    // its last address. Loopback is renamed "Loopback" and placed after the others, and an empty
    // input gives an empty list.
    const NetworkInterfaceInfo lo{"lo", true, true, {"127.0.0.1"}};
    const struct {
        const char* name;
        Interfaces interfaces;
        List expected;
    } cases[] = {
        {"two interfaces, loopback last",
         {lo, {"eth0", true, false, {"192.168.1.20"}}, {"wlan0", true, false, {"10.0.0.7"}}},
         {{"eth0", "192.168.1.20"}, {"wlan0", "10.0.0.7"}, {"Loopback", "127.0.0.1"}}},
        {"an interface keeps its last IPv4 address",
         {{"eth0", true, false, {"192.168.1.20", "192.168.1.21"}}},
         {{"eth0", "192.168.1.21"}}},
        {"loopback only", {lo}, {{"Loopback", "127.0.0.1"}}},
        {"none", {}, {}},
        {"an interface without IPv4 is left out",
         {{"eth1", true, false, {}}, lo},
         {{"Loopback", "127.0.0.1"}}},
        {"an interface that is down is left out",
         {{"eth0", false, false, {"192.168.1.20"}}, {"docker0", true, false, {"172.17.0.1"}}, lo},
         {{"docker0", "172.17.0.1"}, {"Loopback", "127.0.0.1"}}},
    };
    // Each failure names its case.
    for (const auto& c : cases)
        EXPECT_EQ(NetworkServiceIP::list(c.interfaces), c.expected) << c.name;
}
