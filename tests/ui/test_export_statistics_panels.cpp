/*
 * GUI tests that drive the export and statistics panels through their widgets, settings and
 * accessibility interfaces, over a real core and a shown main window. Each test builds its panels
 * on the PanelTest fixture, which owns a temporary folder, a settings file in it, a core built on
 * those settings, and a button under which every popover opens. The tests check that a panel's
 * flow scope follows the store while its popover is shown and freezes once it is closed, and that
 * format and HAR choices persist in settings. They also check that save dialogs ask for flows only
 * after OK, that exported HAR reimports equal, and what a screen reader finds. Settings are
 * written before a panel is built wherever the panel must read them.
 */
#include "Core/FlowStatistics.h"
#include "Core/FlowStore.h"
#include "Toolbar/ExportPanelController.h"
#include "Toolbar/Exporters/FlowExporter.h"
#include "Toolbar/Exporters/PerFlowExporter.h"
#include "Toolbar/StatisticsPanelController.h"
#include "app/DocumentImport.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"
#include "app/window/Popover.h"
#include "formats/HARImport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FlowReports.h"
#include "tests/support/HarValidator.h"
#include "tests/support/Peers.h"
#include "tests/ui/support/Accessible.h"
#include "tests/ui/support/FlowListFixtures.h"
#include "tests/ui/support/ModalAnswerer.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace wendax;
using namespace wendax::test;
namespace K = SettingsKeys;
using Scope = FlowScopedPanelController::ScopeChoice;
using Choice = ExportPanelController::ExporterChoice;

namespace {

// Ends a save dialog with OK as if its button was pressed, without its own checks of the
// typed name (they would open dialogs of their own).
void confirm(QFileDialog& panel) {
    // done(Accepted) ends the dialog with the Accepted result without going through accept(), so
    // the name set with selectFile is used as it stands; AFailedExportAlerts relies on this for a
    // path whose folder is really a file.
    static_cast<QDialog&>(panel).done(QDialog::Accepted);
}

// A panel shown in a popover under a button of a shown main window, over a real core.
class PanelTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the folder exists before settings opens its file,
    // and the core is built on those settings.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Recording is switched on before any test adds flows or starts the proxy.
        core.store()->setRecording(true);
        // setCentralWidget hands the button to the window, which deletes it; the raw pointer is
        // kept only to anchor popovers and set its accessible name.
        anchor = new QToolButton;
        window.setCentralWidget(anchor);
        window.resize(900, 600);
        window.show();
        // Waiting for exposure makes isVisible checks and the popover's placement under the anchor
        // meaningful.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        // Popovers are children of the window (see show), so this finds and closes any that a test
        // left open.
        for (Popover* popover : window.findChildren<Popover*>())
            popover->close();
    }

    // The popover is attached to the panel before it gets the panel's view as content; the panel's
    // own view() builds that view when needed.
    template <typename Panel> Popover& show(Panel& panel) {
        // Parented to the window, so it is deleted with the window and TearDown can find it.
        auto* popover = new Popover(&window);
        panel.attachPopover(*popover);
        popover->setContent(panel.view());
        popover->showUnder(anchor);
        return *popover;
    }
    FlowStore& store() { return *core.store(); }

    // Destroyed in reverse order: core first, then settings, then the folder with its files.
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.conf"))};
    DorvaneCore core{settings};
    QMainWindow window;
    QToolButton* anchor = nullptr;
};

// Export panels start in the All scope; flows appended while shown join the list at once, here 3 +
// 2 = 5.
TEST_F(PanelTest, ScopeFollowsItsSourceWhileShownAndFreezesWhenClosed) {
    addRequestFlows(store(), 3);
    ExportPanelController panel(core);
    Popover& popover = show(panel);
    EXPECT_EQ(panel.scopeChoice(), Scope::all);
    EXPECT_EQ(panel.flowScopeSelectionButton()->currentText(), "All");
    EXPECT_EQ(panel.flows().size(), 3);
    addRequestFlows(store(), 2, 3);
    EXPECT_EQ(panel.flows(), store().flows());

    // Listed: a filter change replaces the list.
    panel.flowScopeSelectionButton()->setCurrentText("Listed");
    // The sidebar filter admits only the second flow; the Listed scope changes only after
    // updateFilteredFlows applies it.
    store().setSelectedFilters(FlowStore::FilterRegionKey::sidebar,
                               {admitting({store().flows().at(1)})});
    store().updateFilteredFlows();
    ASSERT_EQ(panel.flows().size(), 1);
    EXPECT_EQ(panel.flows().first(), store().flows().at(1));

    // Selected, with nothing selected: empty, and nothing to save.
    panel.flowScopeSelectionButton()->setCurrentText("Selected");
    // With no selection the Selected scope is empty and Save As is disabled until a flow is
    // selected.
    EXPECT_TRUE(panel.flows().isEmpty());
    EXPECT_FALSE(panel.saveAsButton()->isEnabled());
    core.setSelectedFlows({store().flows().at(2)});
    EXPECT_EQ(panel.flows(), QList{store().flows().at(2)});
    EXPECT_TRUE(panel.saveAsButton()->isEnabled());

    // Closed: frozen. Shown again: up to date at once, in the scope it kept.
    popover.close();
    // While closed the panel keeps flow 2 even though the selection moved to flows 0 and 4.
    core.setSelectedFlows({store().flows().at(0), store().flows().at(4)});
    EXPECT_EQ(panel.flows(), QList{store().flows().at(2)});
    // Showing the popover again refreshes at once without another store change, and keeps the
    // Selected scope chosen before closing.
    popover.showUnder(anchor);
    EXPECT_EQ(panel.flowScopeSelectionButton()->currentText(), "Selected");
    EXPECT_EQ(panel.flows().size(), 2);
}

// Statistics panels start in the Selected scope, unlike export panels.
TEST_F(PanelTest, SwitchingScopesLeavesOneSubscription) {
    addRequestFlows(store(), 2);
    StatisticsPanelController panel(core);
    show(panel);
    EXPECT_EQ(panel.scopeChoice(), Scope::selected);
    QComboBox* scope = panel.flowScopeSelectionButton();
    // Four switches ending on All; if older scopes kept listening, the single append below would
    // emit more than once.
    for (const char* title : {"All", "Selected", "Listed", "All"})
        scope->setCurrentText(title);
    QSignalSpy changes(&panel, &FlowScopedPanelController::flowsChanged);
    addRequestFlows(store(), 1, 2);
    // One append gives exactly one flowsChanged.
    EXPECT_EQ(changes.count(), 1);
    // While on All, a selection change and a filter update emit nothing further.
    core.setSelectedFlows({store().flows().at(0)});
    store().updateFilteredFlows();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(panel.flows().size(), 3);
    // Appended flows join the figures.
    EXPECT_EQ(panel.view()->findChild<QLabel*>("bytesSentLabel")->text(),
              byteCountText(flowStatistics(store().flows()).bytesSent()));
}

// In these tests the setting's indices are 0 for the session format, 1 for HTTP Archive and 3 for
// raw TCP text.
TEST_F(PanelTest, ExportPanelRemembersTheFormatAndShowsOnlyItsOptions) {
    // Building the pop-up does not store a choice; the remembered one is selected.
    settings.setValue(K::exporterChoice, 1);
    {
        ExportPanelController panel(core);
        Popover& popover = show(panel);
        EXPECT_EQ(panel.formatPopupButton()->currentText(), "HTTP Archive (.har)");
        // Building the pop-up reads the remembered value without writing one.
        EXPECT_EQ(settings.value(K::exporterChoice), 1);
        const auto visible = [&](Choice choice) {
            return panel.exporter(choice).view()->isVisible();
        };
        auto* upper = panel.view()->findChild<QWidget*>("optionViewUpperBorder");
        auto* lower = panel.view()->findChild<QWidget*>("optionViewLowerBorder");
        EXPECT_TRUE(visible(Choice::httpArchive));
        EXPECT_FALSE(visible(Choice::body));
        EXPECT_FALSE(visible(Choice::tcp));
        // Only the chosen format's options show, framed by the two borders; the height with them
        // is kept to compare below.
        EXPECT_TRUE(upper->isVisible() && lower->isVisible());
        const int tall = popover.height();

        // The session format shows no options, so both borders hide and the popover gets shorter.
        panel.formatPopupButton()->setCurrentIndex(0);
        EXPECT_EQ(settings.value(K::exporterChoice), 0);
        EXPECT_FALSE(visible(Choice::httpArchive));
        EXPECT_FALSE(upper->isVisible() || lower->isVisible());
        EXPECT_LT(popover.height(), tall);

        // Choosing by title stores its index, 3, and shows the TCP exporter's options.
        panel.formatPopupButton()->setCurrentText("Raw TCP Text");
        EXPECT_EQ(settings.value(K::exporterChoice), 3);
        EXPECT_TRUE(visible(Choice::tcp));
        EXPECT_GT(popover.height(), 0);
    }
    // A value that names no format selects the first, and is replaced.
    settings.setValue(K::exporterChoice, 9);
    ExportPanelController panel(core);
    // The view is built before the format button is read.
    panel.view();
    EXPECT_EQ(panel.formatPopupButton()->currentText(), "Wendax Session (.wdss)");
    EXPECT_EQ(settings.value(K::exporterChoice), 0);
}

TEST_F(PanelTest, HAROptionsKeepTheBinaryChoiceWhileDisabled) {
    HARExporter exporter(settings);
    QWidget* options = exporter.view();
    auto* v11 = options->findChild<QRadioButton*>("harVersion11");
    auto* v12 = options->findChild<QRadioButton*>("harVersion12");
    auto* binary = options->findChild<QCheckBox*>("harIncludeBinary");
    options->show();
    // Version 1.2 is checked by default.
    EXPECT_TRUE(v12->isChecked());
    binary->click();
    EXPECT_TRUE(settings.value(K::harExportIncludingBinary));
    // Choosing 1.1 stores 0 and disables the binary box, yet it stays checked and its setting
    // stays true, so going back to 1.2 restores it.
    v11->click();
    EXPECT_EQ(settings.value(K::harExportVersion), 0);
    EXPECT_FALSE(binary->isEnabled());
    EXPECT_TRUE(binary->isChecked());
    EXPECT_TRUE(settings.value(K::harExportIncludingBinary));
    v12->click();
    EXPECT_EQ(settings.value(K::harExportVersion), 1);
    EXPECT_TRUE(binary->isEnabled() && binary->isChecked());
    // The setting changed elsewhere shows here.
    settings.setValue(K::harExportVersion, 0);
    EXPECT_TRUE(v11->isChecked());
}

TEST_F(PanelTest, SaveDialogsCallTheProviderOnlyAfterOK) {
    WendaxSessionExporter exporter(settings);
    int calls = 0;
    // Counts its calls, so the test can tell when the exporter asked for flows.
    const FlowsProvider provider = [&] {
        ++calls;
        return QList<std::shared_ptr<Flow>>();
    };
    exporter.exportFlows(provider, &window);
    QFileDialog* panel = exporter.savePanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->labelText(QFileDialog::FileName), "Export As:");
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), "Export");
    EXPECT_EQ(panel->defaultSuffix(), "wdss");
    // Cancelling neither asks for flows nor writes a file.
    panel->reject();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.wdss"}).isEmpty());

    // A typed name gets the format's extension; an empty list makes an empty session.
    exporter.exportFlows(provider, &window);
    // The exporter reuses one dialog object across exports.
    EXPECT_EQ(exporter.savePanel(), panel);
    panel->setDirectory(dir.path());
    // A name typed without extension gets the default suffix, giving capture.wdss.
    panel->selectFile(dir.filePath("capture"));
    confirm(*panel);
    EXPECT_EQ(calls, 1);
    QFile file(dir.filePath("capture.wdss"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject session = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(session["flows"].toArray().size(), 0);
    // Exporting an empty list writes a session with an empty flows array and no filters key.
    EXPECT_FALSE(session.contains("filters"));

    // The same dialog again, at the same folder and name.
    exporter.exportFlows(provider, &window);
    EXPECT_EQ(exporter.savePanel(), panel);
    // The reused dialog reopens at the last folder with the last saved file selected.
    EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
    EXPECT_EQ(panel->selectedFiles().value(0), dir.filePath("capture.wdss"));
    panel->reject();
    EXPECT_EQ(calls, 1);

    // The extension typed in another case is kept as typed, and the file opens again.
    exporter.exportFlows(provider, &window);
    // With an extension in another case, no second suffix is added: the file is upper.WDSS, not
    // upper.WDSS.wdss.
    panel->selectFile(dir.filePath("upper.WDSS"));
    confirm(*panel);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(QDir(dir.path()).entryList({"upper*"}), QStringList{"upper.WDSS"});
    EXPECT_TRUE(loadDocumentFlows(dir.filePath("upper.WDSS")));
}

// Traffic recorded by the running proxy from curl and a real origin, all on loopback, exported
// as HAR 1.2 from the panel, makes a valid file that imports back equal.
TEST_F(PanelTest, ExportedHARValidatesAndImportsBackEqual) {
    // Port 0 lets the system pick a free port; the real one is read back from the listening state.
    settings.setValue(K::proxyListenPort, Port(0));
    core.startProxy();
    ASSERT_TRUE(core.proxyStatus().isListening());
    quint16 originPort = 0;
    const Peer origin = startOrigin(&originPort);
    ASSERT_NE(originPort, 0) << "python3 origin did not start";
    const QString proxy =
        QStringLiteral("http://127.0.0.1:%1").arg(core.proxyStatus().listeningState()->port);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(originPort);
    // Four requests through the proxy: a query with a valueless key, a form body with an escape, a
    // body sent with --data-binary as application/octet-stream, and a request for /missing.
    for (const QStringList& arguments :
         {QStringList{base + "/echo?x=1&y"}, QStringList{"-d", "a=1&b=%20x", base + "/echo"},
          QStringList{"-H", "Content-Type: application/octet-stream", "--data-binary",
                      QString::fromLatin1("\x01\xfe\xff"), base + "/echo"},
          QStringList{base + "/missing"}}) {
        const auto result = runCurl(QStringList{"-x", proxy} + arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    }
    const auto& recorded = store().flows();
    // Waits up to 30000 for four flows that have all reached responseEnd; on failure it reports
    // how many were recorded.
    ASSERT_TRUE(waitUntil(
        [&] {
            return recorded.size() == 4 &&
                   std::all_of(recorded.begin(), recorded.end(), [](const auto& flow) {
                       return flow->status() == Flow::Status::responseEnd;
                   });
        },
        30000))
        << recorded.size();
    // The proxy is stopped so no more flows arrive before the export.
    core.stopProxy();

    // HTTP Archive, version 1.2, with binary bodies, written before the panel is built so it picks
    // them up.
    settings.setValue(K::exporterChoice, 1);
    settings.setValue(K::harExportVersion, 1);
    settings.setValue(K::harExportIncludingBinary, true);

    ExportPanelController panel(core);
    show(panel);
    ASSERT_TRUE(panel.saveAsButton()->isEnabled());
    panel.saveAsButton()->click();
    // Save As opens the dialog of the HAR exporter, reached through the panel.
    QFileDialog* dialog = panel.exporter(Choice::httpArchive).savePanel();
    ASSERT_TRUE(dialog);
    const QString path = dir.filePath("capture.har");
    dialog->selectFile(path);
    confirm(*dialog);
    ASSERT_TRUE(QFile::exists(path));
    // Only the owner may read it: it holds cookies and authorization headers.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // No group or other bits at all, and the owner can still write.
    EXPECT_FALSE(QFile::permissions(path) & others);
    EXPECT_TRUE(QFile::permissions(path) & QFileDevice::WriteOwner);
    QFile har(path);
    ASSERT_TRUE(har.open(QIODevice::ReadOnly));
    EXPECT_EQ(test::harValidatorVerdict(har.readAll()), "valid");

    const auto archive = loadHTTPArchive(path);
    ASSERT_TRUE(archive);
    const auto imported = flowsFromHAREntries(archive->log.entries);
    ASSERT_EQ(imported.size(), 4);
    // Compared index by index, so reimported entries must come back in recording order.
    for (qsizetype i = 0; i < imported.size(); ++i) {
        const Flow& a = *store().flows().at(i);
        const Flow& b = *imported.at(i);
        EXPECT_EQ(a.request()->urlString(), b.request()->urlString());
        EXPECT_EQ(a.request()->method(), b.request()->method());
        EXPECT_EQ(a.request()->headers(), b.request()->headers());
        EXPECT_EQ(a.request()->body()->data(), b.request()->body()->data());
        // Both sides must agree on having a response before its fields are compared.
        ASSERT_EQ(bool(a.response()), bool(b.response()));
        if (a.response()) {
            EXPECT_EQ(a.response()->statusCode(), b.response()->statusCode());
            EXPECT_EQ(a.response()->headers(), b.response()->headers());
            EXPECT_EQ(a.response()->body()->data(), b.response()->body()->data());
        }
    }
}

TEST_F(PanelTest, AFailedExportAlerts) {
    // A plain file named "file" makes file/x.har impossible to create, as its folder would be a
    // file.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    HARExporter har(settings);
    har.exportFlows([] { return QList<std::shared_ptr<Flow>>(); }, &window);
    har.savePanel()->selectFile(dir.filePath("file/x.har"));
    // Records the texts of modal alerts shown while it exists, so the alert does not block the
    // test.
    ModalAnswerer answerer;
    confirm(*har.savePanel());
    ASSERT_EQ(answerer.texts().size(), 1);
    // Exactly one alert, naming the path that failed.
    EXPECT_TRUE(answerer.texts().first().contains("file/x.har"));

    // Per-flow: nothing to write is said, and nothing is touched.
    BodyExporter bodies(settings);
    const QString destination = dir.filePath("bodies");
    QDir().mkpath(destination + "/keep");
    // The store holds no flows here, so the per-flow exporter has nothing to write.
    bodies.exportFlows([&] { return store().flows(); }, &window);
    bodies.savePanel()->selectFile(destination);
    confirm(*bodies.savePanel());
    ASSERT_EQ(answerer.texts().size(), 2);
    // A second alert is shown, and the existing subfolder in the destination is left in place.
    EXPECT_TRUE(QDir(destination + "/keep").exists());
}

TEST_F(PanelTest, StatisticsFollowTheSelectedFlowLiveOncePerBatch) {
    // Reports are queued and take effect together on apply().
    FlowReports reports(store());
    const qint64 id = reports.requestHead("http://127.0.0.1:8080/a");
    reports.apply();
    const std::shared_ptr<Flow> flow = store().flow(id);
    ASSERT_TRUE(flow);
    core.setSelectedFlows({flow});

    StatisticsPanelController panel(core);
    Popover& popover = show(panel);
    auto* requestStarted = panel.view()->findChild<QLabel*>("requestStartedDateLabel");
    auto* responseTime = panel.view()->findChild<QLabel*>("responseTimeIntervalLabel");
    auto* received = panel.view()->findChild<QLabel*>("bytesReceivedLabel");
    // Only the head so far: no moment yet.
    EXPECT_EQ(requestStarted->text(), "-");
    EXPECT_EQ(responseTime->text(), "-");
    // The tip about detaching shows while the popover is attached.
    EXPECT_TRUE(panel.detachTipLabel()->isVisible());

    // One batch of several changes: the figures are worked out once.
    QSignalSpy updates(&panel, &StatisticsPanelController::figuresUpdated);
    reports.requestBody(id, "x=1");
    reports.responseHead(id, 200);
    reports.responseBody(id, QByteArray(5000, 'b'));
    // Three reports in one apply: the figures are recomputed once, not three times.
    reports.apply();
    EXPECT_EQ(updates.count(), 1);
    EXPECT_NE(requestStarted->text(), "-");
    EXPECT_NE(responseTime->text(), "-");
    EXPECT_NE(received->text(), QLocale().formattedDataSize(0, 1, QLocale::DataSizeSIFormat));
    // A screen reader reads each figure itself, its row's title beside it.
    EXPECT_EQ(accessibleName(responseTime), responseTime->text());
    // A short wait catches any late update; the count must stay at one.
    QTest::qWait(20);
    EXPECT_EQ(updates.count(), 1);

    // Detached: the tip goes, the figures keep following.
    popover.detach();
    EXPECT_TRUE(popover.isDetached());
    EXPECT_FALSE(panel.detachTipLabel()->isVisible());
    const QString before = responseTime->text();
    // A response end two seconds after the request's end: the interval reads 2000 ms once the
    // change is announced.
    flow->response()->setEndDate(
        Date::fromUnixSeconds(flow->request()->endDate()->unixSeconds() + 2));
    store().announceChanges(flow);
    // The label is polled because it may update after announceChanges returns.
    EXPECT_TRUE(waitUntil([&] { return responseTime->text() != before; }));
    EXPECT_EQ(responseTime->text(), "2000 ms");

    // Closed: no longer following.
    popover.close();
    // Counting restarts after closing; a further change must bring no update.
    updates.clear();
    flow->response()->setEndDate(
        Date::fromUnixSeconds(flow->request()->endDate()->unixSeconds() + 3));
    store().announceChanges(flow);
    QTest::qWait(20);
    EXPECT_EQ(updates.count(), 0);
}

// What a screen reader finds of an open panel: the panel among the application's windows,
// its controls by name, on screen, and working.
TEST_F(PanelTest, OpenPanelsAreWindowsOfTheApplicationWithTheirNamedControls) {
    addRequestFlows(store(), 2);
    // Index 1 selects HTTP Archive, whose options add the version and binary controls.
    settings.setValue(K::exporterChoice, 1); // HTTP Archive, with its options
    // The popover's accessible window name is expected to equal this name.
    anchor->setAccessibleName(QStringLiteral("Export"));
    // A control goes by its name and by the labels that name it: on Linux a combo box's name
    // is its value, and its title comes from its label.
    const auto shownControls = [](Popover& popover) {
        // Keys every visible, non-empty node as name/role, once under its own name and once under
        // each label that names it, so a combo box is found by both its value and its title.
        QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(&popover);
        QMap<QString, QAccessibleInterface*> byName;
        for (QAccessibleInterface* node : accessibleDescendants(panel)) {
            // Hidden or zero-sized nodes are not what a screen reader would present, so they are
            // skipped.
            if (node->state().invisible || node->rect().isEmpty())
                continue;
            QStringList names{node->text(QAccessible::Name)};
            for (const auto& [label, relation] : node->relations(QAccessible::Label))
                names.append(label->text(QAccessible::Name));
            for (const QString& name : names)
                if (!name.isEmpty())
                    byName.insert(name + u'/' + QString::number(node->role()), node);
        }
        return byName;
    };
    // Builds the same name/role key, e.g. Save As... joined with the Button role's number.
    const auto key = [](const char* name, QAccessible::Role role) {
        return QString::fromUtf8(name) + u'/' + QString::number(role);
    };
    // Before any panel opens, the main window is the only application window.
    EXPECT_EQ(accessibleWindows(), QObjectList{&window});

    ExportPanelController exporting(core);
    Popover& exportPopover = show(exporting);
    ASSERT_TRUE(exportPopover.isVisible());
    EXPECT_EQ(accessibleWindows(), (QObjectList{&window, &exportPopover}));
    QAccessibleInterface* exportWindow = QAccessible::queryAccessibleInterface(&exportPopover);
    // The popover is a top-level window of the application, not a child of the main window's tree.
    EXPECT_EQ(exportWindow->parent(), QAccessible::queryAccessibleInterface(qApp));
    EXPECT_EQ(exportWindow->role(), QAccessible::Window);
    EXPECT_EQ(exportWindow->text(QAccessible::Name), "Export");
    auto controls = shownControls(exportPopover);
    // Combo boxes are found by value ("All", the HAR title) and by label ("Format: ", with its
    // trailing space).
    for (const auto& [name, role] : {std::pair{"All", QAccessible::ComboBox},
                                     {"Format: ", QAccessible::ComboBox},
                                     {"HTTP Archive (.har)", QAccessible::ComboBox},
                                     {"Version:", QAccessible::StaticText},
                                     {"1.1", QAccessible::RadioButton},
                                     {"1.2", QAccessible::RadioButton},
                                     {"Include binary bodies", QAccessible::CheckBox},
                                     {"Save As...", QAccessible::Button}})
        EXPECT_TRUE(controls.contains(key(name, role))) << name;
    // Operable through the interface alone.
    QAccessibleInterface* binary =
        controls.value(key("Include binary bodies", QAccessible::CheckBox));
    ASSERT_TRUE(binary && binary->actionInterface());
    const bool including = settings.value(K::harExportIncludingBinary);
    // The toggle action alone flips the stored binary choice, and on the 1.1 radio it stores
    // version 0.
    binary->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(settings.value(K::harExportIncludingBinary), !including);
    QAccessibleInterface* version11 = controls.value(key("1.1", QAccessible::RadioButton));
    ASSERT_TRUE(version11 && version11->actionInterface());
    version11->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(settings.value(K::harExportVersion), 0);
    exportPopover.close();
    // Closing removes the popover from the application's windows.
    EXPECT_EQ(accessibleWindows(), QObjectList{&window});

    anchor->setAccessibleName(QStringLiteral("Statistics"));
    StatisticsPanelController statistics(core);
    Popover& statisticsPopover = show(statistics);
    EXPECT_EQ(accessibleWindows(), (QObjectList{&window, &statisticsPopover}));
    controls = shownControls(statisticsPopover);
    // Statistics opens in the Selected scope and shows the detach tip.
    for (const auto& [name, role] : {std::pair{"Selected", QAccessible::ComboBox},
                                     {"Statistics", QAccessible::StaticText},
                                     {"Bytes Sent", QAccessible::StaticText},
                                     {"Drag away to detach.", QAccessible::StaticText}})
        EXPECT_TRUE(controls.contains(key(name, role))) << name;
    // Detached, it stays a window of the application, without the tip it no longer needs.
    statisticsPopover.detach();
    EXPECT_EQ(accessibleWindows(), (QObjectList{&window, &statisticsPopover}));
    controls = shownControls(statisticsPopover);
    EXPECT_TRUE(controls.contains(key("Bytes Sent", QAccessible::StaticText)));
    EXPECT_FALSE(controls.contains(key("Drag away to detach.", QAccessible::StaticText)));
    statisticsPopover.close();
    EXPECT_EQ(accessibleWindows(), QObjectList{&window});
}

} // namespace
