/*
 * Drives the preferences window of a real application core through its Qt widgets and checks what
 * each pane stores in settings, when the proxy restarts, and how the certificate authority file is
 * created, shown, regenerated and exported. Each test gets a fixture with a scratch home, a
 * settings file whose listen port is a free loopback port, a core built from those settings and a
 * window controller built on that core. A counter tracks the core's proxy status notifications, so
 * restart checks can count stop and start events. Tests bring a pane forward by triggering its
 * toolbar action, type into fields and commit with Return, and poll for message boxes and save
 * panels before acting on them.
 */
#include "PreferenceViews/HTTPSPreferenceViewController.h"
#include "PreferenceViews/InterfacePreferenceViewController.h"
#include "PreferenceViews/PreferenceWindowController.h"
#include "PreferenceViews/ProxyPreferenceViewController.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"
#include "app/window/ActionRouter.h"
#include "tests/support/EventLoop.h"
#include "tests/tls/TlsTestUtil.h"
#include "tests/ui/support/ModalAnswerer.h"
#include "tls/CertificateAuthority.h"
#include "tls/X509Certificate.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace wendax;
namespace K = SettingsKeys;

namespace {

// Listens on port 0 so the system picks a free loopback port and returns it. The probe closes on
// return, so the port is only likely still free, not reserved. EXPECT_TRUE is used because a
// non-void helper cannot use ASSERT. If listening fails, serverPort() gives 0.
quint16 freePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// True only if a loopback TCP connect finishes within 1000 ms. The tests use it to tell whether
// the proxy really listens on a port.
bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

// Types `text` over the field's content and ends the edit with Return.
void enter(QLineEdit* field, const QString& text) {
    // Selecting all first makes the typed text replace the old value rather than append to it.
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Types a path into a save panel's name field, as the user would.
void choose(QFileDialog* panel, const QString& path) {
    // Only the file name goes into the name field; the folder is set on the panel. The field is
    // found by the object name "fileNameEdit" in the panel's widget tree.
    const QFileInfo info(path);
    panel->setDirectory(info.absolutePath());
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(info.fileName());
}

// Items of a pop-up as (title, stored value).
QList<QPair<QString, int>> itemsOf(const QComboBox* combo) {
    // An item without data reads as 0 through toInt(), so such an item would be indistinguishable
    // from one storing 0.
    QList<QPair<QString, int>> items;
    for (int i = 0; i < combo->count(); ++i)
        items.append({combo->itemText(i), combo->itemData(i).toInt()});
    return items;
}

// A real core whose proxy listens on loopback, its settings and CA in a scratch home, and
// the settings window shown.
class PreferencesWindowTest : public ::testing::Test {
protected:
    // Declared before settings so the settings file path can come from it, since members
    // initialise in declaration order.
    test::TemporaryHome home;
    Settings settings{home.file(QStringLiteral("settings.ini"))};
    std::unique_ptr<DorvaneCore> core;
    std::unique_ptr<PreferenceWindowController> controller;
    // Counts DorvaneCoreProxyStatusNotification signals. Tests set it back to 0 just before the
    // step they measure.
    int notifications = 0;

    void SetUp() override {
        // The port is stored before the core is built from these settings, so a proxy started by a
        // test uses a port picked for this run.
        settings.setValue(K::proxyListenPort, freePort());
        core = std::make_unique<DorvaneCore>(settings);
        QObject::connect(core.get(), &DorvaneCore::DorvaneCoreProxyStatusNotification,
                         [this] { ++notifications; });
        controller = std::make_unique<PreferenceWindowController>(*core);
    }
    void TearDown() override {
        // The controller was built on *core, so it is destroyed first; reversing these two resets
        // would leave it referring to a destroyed core.
        controller.reset();
        core.reset();
    }

    QWidget* window() { return controller->window(); }
    HTTPSPreferenceViewController& https() { return controller->httpsPane(); }

    // Opens the window only when none exists yet, then triggers the toolbar action whose object
    // name equals the pane's identifier. The assertion confirms the switch took effect.
    void show(PreferencePane& pane) {
        if (!window())
            controller->showWindow();
        controller->toolbar()->findChild<QAction*>(pane.identifier())->trigger();
        ASSERT_EQ(controller->currentPane(), &pane);
    }

    // Polls until a visible message box with this object name is a child of the window. Hidden
    // boxes left from earlier questions are skipped. It returns nullptr if the wait gives up.
    QMessageBox* openBox(const QString& name) {
        QMessageBox* found = nullptr;
        test::waitUntil([&] {
            for (QMessageBox* box : window()->findChildren<QMessageBox*>(name))
                if (box->isVisible())
                    found = box;
            return found != nullptr;
        });
        return found;
    }

    // Clicking Export is expected to create the pane's save panel. It returns nullptr if no panel
    // exists or it never becomes visible.
    QFileDialog* openExportPanel() {
        https().exportButton()->click();
        QFileDialog* panel = https().savePanel();
        return panel && test::waitUntil([&] { return panel->isVisible(); }) ? panel : nullptr;
    }

    // Builds the expected "Generated:" label text: the date in local time, in the current locale's
    // long format.
    QString generatedText(const QDateTime& date) {
        return QStringLiteral("Generated: ") +
               QLocale().toString(date.toLocalTime(), QLocale::LongFormat);
    }
};

} // namespace

// There are three toolbar actions, checked in order by label and object name, each with an icon;
// General is the pane shown first.
TEST_F(PreferencesWindowTest, PanesInOrderOneAtATimeWithTheWindowSizedToIt) {
    controller->showWindow();
    ASSERT_TRUE(window() && window()->isVisible());
    QStringList labels, identifiers;
    for (QAction* action : controller->toolbar()->actions()) {
        labels << action->text();
        identifiers << action->objectName();
        EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
    }
    EXPECT_EQ(labels, (QStringList{"General", "Network", "HTTPS"}));
    EXPECT_EQ(identifiers,
              (QStringList{"InterfacePreference", "ProxyPreference", "HTTPSPreference"}));
    EXPECT_EQ(controller->toolbar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);

    EXPECT_EQ(controller->currentPane(), &controller->generalPane());
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("General"));
    const QSize general = window()->size();

    show(controller->networkPane());
    // Lets pending events apply the pane switch before visibility and size are read.
    QApplication::processEvents();
    EXPECT_FALSE(controller->generalPane().view()->isVisible());
    EXPECT_TRUE(controller->networkPane().view()->isVisible());
    EXPECT_TRUE(controller->toolbar()->findChild<QAction*>("ProxyPreference")->isChecked());
    EXPECT_FALSE(controller->toolbar()->findChild<QAction*>("InterfacePreference")->isChecked());
    // The Network pane is shorter than General, so the window height must drop. Equal minimum and
    // maximum sizes mean a fixed size.
    EXPECT_LT(window()->height(), general.height()) << "the shorter pane shrinks the window";
    EXPECT_EQ(window()->minimumSize(), window()->maximumSize()) << "not resizable";

    // Shown again, the window keeps the pane last chosen.
    window()->hide();
    // The window was hidden, not destroyed, so showWindow reuses it and keeps the Network pane.
    controller->showWindow();
    EXPECT_EQ(controller->currentPane(), &controller->networkPane());
}

// Escape closes the window as it closes a dialog, wherever the focus is, unless the control
// there uses the key itself (an open pop-up list closes first).
TEST_F(PreferencesWindowTest, EscapeClosesTheWindowUnlessAControlUsesIt) {
    InterfacePreferenceViewController& pane = controller->generalPane();
    // Reopens the window each round because every successful Escape hides it. It waits for
    // activation because keyboard focus only lands in an active window.
    const auto showFocused = [&](QWidget* control) {
        controller->showWindow();
        show(pane);
        window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window()));
        control->setFocus();
    };

    QComboBox* combo = pane.autosaveSessionDropdown();
    showFocused(combo);
    combo->showPopup();
    ASSERT_TRUE(test::waitUntil([&] { return combo->view()->isVisible(); }));
    // The key goes to the open list view, so only the list consumes it.
    QTest::keyClick(combo->view(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !combo->view()->isVisible(); }));
    EXPECT_TRUE(window()->isVisible()) << "the first Escape closes the list only";
    QTest::keyClick(combo, Qt::Key_Escape);
    EXPECT_FALSE(window()->isVisible());

    // A check box, a line edit and the toolbar itself each pass Escape on and close the window.
    for (QWidget* control : std::initializer_list<QWidget*>{
             pane.highlightCodeButton(), pane.streamMBField(), controller->toolbar()}) {
        showFocused(control);
        ASSERT_TRUE(window()->isVisible());
        QTest::keyClick(control, Qt::Key_Escape);
        EXPECT_FALSE(window()->isVisible()) << control->metaObject()->className();
    }
}

TEST_F(PreferencesWindowTest, GeneralPaneStoresEachControlsValue) {
    InterfacePreferenceViewController& pane = controller->generalPane();
    show(pane);

    using Items = QList<QPair<QString, int>>;
    // Stored values do not follow position: "Always" sits at index 1 but stores 2.
    EXPECT_EQ(itemsOf(pane.autosaveSessionDropdown()),
              (Items{{"Ask", 0}, {"Always", 2}, {"Never", 1}}));
    EXPECT_EQ(itemsOf(pane.uiJSONAutoexpandDropdown()),
              (Items{{"Top Only", 0}, {"Recursively", 1}, {"None", 2}}));
    // Choosing the second item stores its value, not its position.
    settings.setValue(K::autosaveSession, AutosaveSession::ask);
    // Starting from Ask (index 0), Down selects index 1, "Always", and must store 2; the next Down
    // selects "Never", stored as 1.
    QTest::keyClick(pane.autosaveSessionDropdown(), Qt::Key_Down);
    EXPECT_EQ(settings.value(K::autosaveSession), AutosaveSession::always);
    QTest::keyClick(pane.autosaveSessionDropdown(), Qt::Key_Down);
    EXPECT_EQ(settings.value(K::autosaveSession), AutosaveSession::never);
    QTest::keyClick(pane.uiJSONAutoexpandDropdown(), Qt::Key_Down);
    EXPECT_EQ(settings.value(K::jsonViewAutoExpansion), JsonViewAutoExpansion::recursively);
    // A value written directly to settings must show in the pop-up: none is 2, shown as "None".
    settings.setValue(K::jsonViewAutoExpansion, JsonViewAutoExpansion::none);
    EXPECT_EQ(pane.uiJSONAutoexpandDropdown()->currentText(), QStringLiteral("None"));

    const struct {
        QCheckBox* box;
        const char* title;
        SettingsKey<bool> key;
    } boxes[] = {
        {pane.autoCodeFormatButton(), "Auto-format codes", K::autoFormatCode},
        {pane.highlightCodeButton(), "Syntax highlighting", K::highlightCode},
        {pane.streamVideoAudioButton(), "Stream videos and audios", K::proxyStreamVideoAudio},
    };
    // Each box must first show the stored value, then a click flips the stored bool. For example,
    // false before becomes true after.
    for (const auto& b : boxes) {
        EXPECT_EQ(b.box->text(), QLatin1String(b.title));
        const bool before = settings.value(b.key);
        EXPECT_EQ(b.box->isChecked(), before) << b.title;
        b.box->click();
        EXPECT_EQ(settings.value(b.key), !before) << b.title;
    }

    QLineEdit* megabytes = pane.streamMBField();
    // "2.5" is stored as 2.5. The refused entries (negative, non-numeric, empty) leave both the
    // stored value and the field's text at the last accepted "2.5". Then "0" is accepted, so zero
    // is within range.
    enter(megabytes, QStringLiteral("2.5"));
    EXPECT_EQ(settings.value(K::proxyStreamMB), 2.5);
    for (const char* refused : {"-1", "many", ""}) {
        enter(megabytes, QLatin1String(refused));
        EXPECT_EQ(settings.value(K::proxyStreamMB), 2.5) << refused;
        EXPECT_EQ(megabytes->text(), QStringLiteral("2.5")) << refused;
    }
    enter(megabytes, QStringLiteral("0"));
    EXPECT_EQ(settings.value(K::proxyStreamMB), 0.0);
}

TEST_F(PreferencesWindowTest, NetworkPaneRefusesPortsOutOfRangeAndGreysTheUnusedUpstream) {
    ProxyPreferenceViewController& pane = controller->networkPane();
    show(pane);
    settings.setValue(K::proxyUpstreamEnabled, true);

    // The upstream is enabled first so its port field is editable for the loop.
    const struct {
        QLineEdit* field;
        SettingsKey<Port> key;
    } ports[] = {{pane.portField(), K::proxyListenPort},
                 {pane.upstreamPortField(), K::proxyUpstreamPort}};
    for (const auto& p : ports) {
        enter(p.field, QStringLiteral("8081"));
        EXPECT_EQ(settings.value(p.key), 8081) << p.key.name;
        // Refused: 0, 70000 (above the 16-bit port range), a negative number, a trailing letter
        // and a fraction. Each leaves 8081 stored and shown.
        for (const char* refused : {"0", "70000", "-5", "80a", "1.5"}) {
            enter(p.field, QLatin1String(refused));
            EXPECT_EQ(settings.value(p.key), 8081) << p.key.name << " " << refused;
            EXPECT_EQ(p.field->text(), QStringLiteral("8081")) << p.key.name << " " << refused;
        }
    }
    // A refused entry is also put right when the field loses focus.
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    pane.portField()->setFocus();
    pane.portField()->setText(QStringLiteral("70000"));
    pane.upstreamHostField()->setFocus();
    EXPECT_EQ(pane.portField()->text(), QStringLiteral("8081"));

    enter(pane.upstreamHostField(), QStringLiteral("cache.test"));
    EXPECT_EQ(settings.value(K::proxyUpstreamHost), QStringLiteral("cache.test"));
    pane.allowRemoteButton()->click();
    EXPECT_TRUE(settings.value(K::proxyAllowRemoteClients));
    // The second click sets remote clients back off.
    pane.allowRemoteButton()->click();

    // Switching the upstream off keeps its address but greys it out.
    EXPECT_TRUE(pane.upstreamHostField()->isEnabled());
    // Turning the upstream off greys both upstream fields. The host text and its stored value stay
    // as "cache.test".
    pane.upstreamEnabledField()->click();
    EXPECT_FALSE(settings.value(K::proxyUpstreamEnabled));
    EXPECT_FALSE(pane.upstreamHostField()->isEnabled());
    EXPECT_FALSE(pane.upstreamPortField()->isEnabled());
    EXPECT_EQ(pane.upstreamHostField()->text(), QStringLiteral("cache.test"));
    EXPECT_EQ(settings.value(K::proxyUpstreamHost), QStringLiteral("cache.test"));
    pane.upstreamEnabledField()->click();
    EXPECT_TRUE(pane.upstreamPortField()->isEnabled());
}

TEST_F(PreferencesWindowTest, ThePortFieldMovesTheListenerWithOneRestart) {
    // Starts the proxy on the fixture's free port and records that port as first.
    core->startProxy();
    ASSERT_TRUE(core->proxyStatus().isListening());
    const quint16 first = core->proxyStatus().listeningState()->port;
    ProxyPreferenceViewController& pane = controller->networkPane();
    show(pane);
    // The count is reset after the pane is shown, so showing it does not count.
    notifications = 0;

    // Entering the port already in use sends no notification, so no restart happened.
    enter(pane.portField(), QString::number(first)); // the same port: nothing to do
    EXPECT_EQ(notifications, 0);
    const quint16 second = freePort();
    enter(pane.portField(), QString::number(second));
    // A new port gives exactly two notifications, one stop and one start. The old port then
    // refuses connections and the new one accepts them.
    EXPECT_EQ(notifications, 2) << "stopped and started once";
    ASSERT_TRUE(core->proxyStatus().isListening());
    EXPECT_EQ(core->proxyStatus().listeningState()->port, second);
    EXPECT_TRUE(accepts(second));
    EXPECT_FALSE(accepts(first));

    // Viewer and streaming settings never restart it.
    notifications = 0;
    // Changing these two general settings must not add any notification.
    controller->generalPane().highlightCodeButton()->click();
    controller->generalPane().streamVideoAudioButton()->click();
    EXPECT_EQ(notifications, 0);
}

TEST_F(PreferencesWindowTest, DecryptionSwitchIsInvertedAndGovernsVerification) {
    show(https());
    QCheckBox* decrypt = https().decryptionButton();
    QCheckBox* verify = https().verifyUpstreamButton();
    // Shown with its ampersand, not read as a shortcut marker.
    EXPECT_EQ(QString(decrypt->text()).replace(QStringLiteral("&&"), QStringLiteral("&")),
              QStringLiteral("WebSockets & HTTPS decryption"));
    // A literal ampersand appears as "&&" in Qt button text. An empty mnemonic confirms no
    // shortcut key is bound.
    EXPECT_TRUE(QKeySequence::mnemonic(decrypt->text()).isEmpty());
    EXPECT_EQ(verify->text(), QStringLiteral("Verify upstream server SSL/TLS certificates"));

    // The decryption box shows the inverse of proxyIgnoreTunneling: false there means the box is
    // checked.
    settings.setValue(K::proxyIgnoreTunneling, false);
    settings.setValue(K::proxyVerifyUpstreamCert, true);
    EXPECT_TRUE(decrypt->isChecked());
    EXPECT_TRUE(verify->isEnabled());

    // Checking off decryption stores proxyIgnoreTunneling as true and disables the verify box. The
    // verify box's stored value and check mark stay unchanged.
    decrypt->click();
    EXPECT_TRUE(settings.value(K::proxyIgnoreTunneling));
    EXPECT_FALSE(verify->isEnabled());
    EXPECT_TRUE(verify->isChecked()) << "keeps showing its stored value";
    EXPECT_TRUE(settings.value(K::proxyVerifyUpstreamCert));

    // A change made directly in settings re-enables the verify box, and clicking it then stores
    // false.
    settings.setValue(K::proxyIgnoreTunneling, false); // changed elsewhere
    EXPECT_TRUE(decrypt->isChecked());
    EXPECT_TRUE(verify->isEnabled());
    verify->click();
    EXPECT_FALSE(settings.value(K::proxyVerifyUpstreamCert));
}

TEST_F(PreferencesWindowTest, OpeningTheHTTPSPaneCreatesAMissingAuthorityAndShowsIt) {
    // The scratch home starts without an authority file; showing the HTTPS pane writes one.
    ASSERT_FALSE(QFile::exists(caFilePath()));
    show(https());
    ASSERT_TRUE(QFile::exists(caFilePath()));
    ASSERT_TRUE(https().caFile());
    const X509Certificate& cert = *https().caFile()->pair.cert;
    EXPECT_EQ(https().caCommonNameLabel()->text(), QStringLiteral("Wendax CA"));
    // The generation label comes from the file's modification time; the expiry label comes from
    // the certificate's notAfter.
    EXPECT_EQ(https().caGenerationDateLabel()->text(),
              generatedText(QFileInfo(caFilePath()).lastModified()));
    EXPECT_EQ(https().caExpirationDateLabel()->text(),
              QStringLiteral("Expires: ") +
                  QLocale().toString(cert.notAfter().toLocalTime(), QLocale::LongFormat));
    EXPECT_TRUE(https().exportButton()->isEnabled());
    EXPECT_FALSE(https().caErrorLabel()->isVisible());
    // The proxy was never started here, so creating the authority must not start it.
    EXPECT_EQ(notifications, 0) << "a stopped proxy stays stopped";
}

TEST_F(PreferencesWindowTest, AnUnreadableAuthorityIsShownAsAnErrorAndLeftAlone) {
    ASSERT_TRUE(QDir().mkpath(caFolderPath()));
    // Content that is not a certificate must survive every showing of the pane byte for byte.
    ASSERT_TRUE(test::writeFile(caFilePath(), "<b>not a certificate</b>"));
    show(https());
    EXPECT_FALSE(https().caFile());
    EXPECT_EQ(test::readFile(caFilePath()), QByteArray("<b>not a certificate</b>"));
    QLabel* error = https().caErrorLabel();
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().contains(caFilePath())) << error->text().toStdString();
    // The error label uses plain text format, so markup in its content is shown as written, not
    // rendered.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(https().caCommonNameLabel()->text(), QStringLiteral("-"));
    EXPECT_EQ(https().caGenerationDateLabel()->text(), QStringLiteral("Generated: -"));
    EXPECT_EQ(https().caExpirationDateLabel()->text(), QStringLiteral("Expires: -"));
    EXPECT_FALSE(https().exportButton()->isEnabled());
    // Only regeneration stays enabled. The labels fall back to "-", and export is disabled because
    // caFile() is empty.
    EXPECT_TRUE(https().regenerateButton()->isEnabled()) << "the way out";

    // Shown again: still untouched.
    window()->hide();
    controller->showWindow();
    EXPECT_EQ(test::readFile(caFilePath()), QByteArray("<b>not a certificate</b>"));
}

TEST_F(PreferencesWindowTest, RegenerateAsksFirstAndTheRestartedProxySignsWithTheExportedCA) {
    core->startProxy();
    ASSERT_TRUE(core->proxyStatus().isListening());
    show(https());
    const QByteArray original = test::readFile(caFilePath());
    notifications = 0;

    // The first attempt is cancelled: the file bytes and the notification count must stay
    // unchanged.
    https().regenerateButton()->click();
    QMessageBox* question = openBox(QStringLiteral("regenerateQuestion"));
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->informativeText().contains(QStringLiteral("will stop trusting Wendax")));
    question->button(QMessageBox::Cancel)->click();
    QApplication::processEvents();
    EXPECT_EQ(test::readFile(caFilePath()), original);
    EXPECT_EQ(notifications, 0);

    https().regenerateButton()->click();
    question = openBox(QStringLiteral("regenerateQuestion"));
    ASSERT_TRUE(question);
    QAbstractButton* regenerate = nullptr;
    // "Regenerate" is found by its text because it is not one of the standard buttons.
    for (QAbstractButton* button : question->buttons())
        if (button->text() == QStringLiteral("Regenerate"))
            regenerate = button;
    ASSERT_TRUE(regenerate);
    regenerate->click();
    // The new file is written asynchronously, so the test waits for its bytes to differ. The
    // running proxy then reports exactly one stop and one start.
    ASSERT_TRUE(test::waitUntil([&] { return test::readFile(caFilePath()) != original; }));
    EXPECT_EQ(notifications, 2) << "stopped and started once";
    ASSERT_TRUE(core->proxyStatus().isListening());
    EXPECT_EQ(https().caGenerationDateLabel()->text(),
              generatedText(QFileInfo(caFilePath()).lastModified()));

    // The exported certificate verifies the leaf the restarted proxy serves.
    QFileDialog* panel = openExportPanel();
    ASSERT_TRUE(panel);
    const QString pem = home.file(QStringLiteral("exported.pem"));
    choose(panel, pem);
    // QFileDialog declares accept() protected; calling it through QDialog, where it is public,
    // still runs the panel's own override.
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(pem); }));
    QTcpServer origin;
    ASSERT_TRUE(origin.listen(QHostAddress::LocalHost, 0));
    // openssl s_client tunnels through the proxy to a loopback origin and trusts only the exported
    // file. "Q\n" on its input ends the session. Return code 0 is expected, meaning the
    // certificate the proxy presents for localhost chains to the exported authority.
    const auto result =
        test::run(QStringLiteral("openssl"),
                  {"s_client", "-proxy",
                   QStringLiteral("127.0.0.1:%1").arg(core->proxyStatus().listeningState()->port),
                   "-connect", QStringLiteral("localhost:%1").arg(origin.serverPort()),
                   "-servername", "localhost", "-CAfile", pem, "-verify_return_error"},
                  "Q\n");
    const QByteArray all = result.out + result.err;
    EXPECT_TRUE(all.contains("Verify return code: 0 (ok)")) << all.constData();
}

TEST_F(PreferencesWindowTest, ExportFollowsTheChosenFormatAndRefusesOtherSuffixes) {
    show(https());
    QFileDialog* panel = openExportPanel();
    ASSERT_TRUE(panel);
    QComboBox* format = https().fileTypePopupButton();
    ASSERT_TRUE(format);
    // The format pop-up offers .pem then .p12. The panel's default suffix and the preset name
    // wendax-ca.pem follow the chosen format.
    EXPECT_EQ(format->itemText(0), QStringLiteral(".pem"));
    EXPECT_EQ(format->itemText(1), QStringLiteral(".p12"));
    EXPECT_EQ(panel->defaultSuffix(), QStringLiteral("pem"));
    EXPECT_TRUE(panel->selectedFiles().value(0).endsWith(QStringLiteral("/wendax-ca.pem")))
        << panel->selectedFiles().value(0).toStdString();

    format->setCurrentIndex(1);
    EXPECT_EQ(panel->defaultSuffix(), QStringLiteral("p12"));
    // The name "phone" has no suffix; with .p12 chosen, the default suffix makes the written file
    // phone.p12.
    choose(panel, home.file(QStringLiteral("phone")));
    static_cast<QDialog*>(panel)->accept();
    const QString p12 = home.file(QStringLiteral("phone.p12"));
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(p12); }));
    // PEM files carry "BEGIN" armour lines; the binary PKCS#12 output must not.
    EXPECT_FALSE(test::readFile(p12).contains("BEGIN")) << "binary PKCS#12, no PEM";

    // Cancelled: nothing written, nothing said.
    {
        // An empty texts() list from the answerer is how this block checks that no message came
        // up.
        test::ModalAnswerer answerer;
        panel = openExportPanel();
        ASSERT_TRUE(panel);
        EXPECT_EQ(format->currentIndex(), 1) << "the chosen format is kept";
        choose(panel, home.file(QStringLiteral("cancelled.p12")));
        panel->reject();
        // The short wait gives any late write or message time to happen before checking that
        // neither did.
        QTest::qWait(50);
        EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("cancelled.p12"))));
        EXPECT_TRUE(answerer.texts().isEmpty());
    }

    test::ModalAnswerer answerer;
    panel = openExportPanel();
    ASSERT_TRUE(panel);
    // With .pem chosen, the upper-case ".PEM" name is refused with one "Unsupported File Format."
    // message and no file.
    format->setCurrentIndex(0);
    const QString upper = home.file(QStringLiteral("upper.PEM"));
    choose(panel, upper);
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(test::waitUntil([&] { return answerer.texts().size() == 1; }));
    EXPECT_TRUE(answerer.texts().first().startsWith(QStringLiteral("Unsupported File Format.")));
    EXPECT_FALSE(QFile::exists(upper));
}

TEST_F(PreferencesWindowTest, HelpButtonAsksTheApplicationForTheDecryptionPage) {
    QMainWindow mainWindow;
    // Parented to the main window, which owns it and deletes it when the test ends.
    auto* router = new ActionRouter(&mainWindow);
    int asked = 0;
    router->setNamedAction(QStringLiteral("showHTTPSDecryptionHelp"), [&] { ++asked; });
    show(https());
    QToolButton* help = https().helpButton();
    // The help button must carry an accessible name so assistive tools can announce it.
    EXPECT_FALSE(help->accessibleName().isEmpty());
    help->click();
    // One click must invoke the named action exactly once.
    EXPECT_EQ(asked, 1);
}
