#include "Core/PredicateFilter.h"
#include "Core/SessionFile.h"
#include "PreferenceViews/PreferenceWindowController.h"
#include "app/AppDelegate.h"
#include "app/Autosave.h"
#include "app/DocumentImport.h"
#include "app/MainWindowController.h"
#include "app/Settings.h"
#include "app/window/FilterHelpWindowController.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/Peers.h"
#include "tests/ui/support/ModalAnswerer.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace wendax;
namespace K = SettingsKeys;

namespace {

const QString sessionFixture =
    QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/session/valid/canonical.wdss");
const QString harFixture = QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/har/firefox-export.har");

std::shared_ptr<Flow> makeFlow(const QString& url) {
    return Flow::make(
        -1, Flow::HttpRequest::make(url, QStringLiteral("GET"), {}, QStringLiteral("HTTP/1.1")));
}

// A session file cut short: opening it fails with an alert.
QString writeDamagedSession(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"version\": \"1\", \"flows\": [{");
    return path;
}

// Whether the process has a handler of its own for `signal` (its caught-signals mask).
bool catchesSignal(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

QList<std::shared_ptr<Flow>> threeFlows() {
    return {makeFlow(QStringLiteral("http://kept.test/1")),
            makeFlow(QStringLiteral("http://kept.test/2")),
            makeFlow(QStringLiteral("http://kept.test/3"))};
}

WendaxSession withFilter() {
    WendaxSession session;
    // A saved filter the sidebar can read: unreadable ones are dropped at the next save.
    session.filters = QList<WendaxSession::Filter>{
        {QStringLiteral("mine"), encodePredicateData(browserPredicate())}};
    return session;
}

class LifecycleTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<Settings> settings;
    QString sessionPath;
    std::unique_ptr<AppDelegate> delegate;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<Settings>(dir.filePath(QStringLiteral("settings.conf")));
        settings->setValue(K::proxyListenPort, Port(0));
        sessionPath = dir.filePath(QStringLiteral("data/Wendax/session.wdss"));
    }
    void TearDown() override { delegate.reset(); }

    void launch() {
        if (!delegate)
            delegate = std::make_unique<AppDelegate>(*settings, sessionPath);
        delegate->willFinishLaunching();
        delegate->didFinishLaunching();
    }
    MainWindowController& controller() { return *delegate->mainWindowController(); }
    QMainWindow* window() { return controller().window(); }
    FlowStore& store() { return *controller().core().store(); }
    void addFlows() { store().addFlows(threeFlows(), Flow::Origin::imported(QStringLiteral("t"))); }

    // A new launch with no autosave file, the setting given, three flows and the window shown.
    void relaunchWithFlows(AutosaveSession setting) {
        settings->setValue(K::autosaveSession, setting);
        delegate.reset();
        QFile::remove(sessionPath);
        launch();
        addFlows();
        window()->show();
    }

    QMessageBox* sheet(const QString& name) {
        QMessageBox* box = nullptr;
        test::waitUntil([&] {
            box = window()->findChild<QMessageBox*>(name);
            return box && box->isVisible();
        });
        return box && box->isVisible() ? box : nullptr;
    }
    static void click(QMessageBox* box, const QString& text) {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
    }
    // The flows written at quit: none when the record has no flows key.
    std::optional<qsizetype> savedFlowCount() {
        auto session = loadSession(sessionPath);
        EXPECT_TRUE(session);
        if (!session || !session->flows)
            return std::nullopt;
        return session->flows->size();
    }
};

} // namespace

TEST_F(LifecycleTest, LaunchRestoresKeptFlowsBeforeDocumentsOpenedAtLaunch) {
    ASSERT_TRUE(writeAutosave(sessionPath, withFilter(), threeFlows()));
    delegate = std::make_unique<AppDelegate>(*settings, sessionPath);
    EXPECT_TRUE(delegate->openFile(sessionFixture)) << "queued until the window exists";
    launch();

    EXPECT_TRUE(window()->isVisible());
    EXPECT_TRUE(store().recording());
    EXPECT_TRUE(controller().core().proxyStatus().isListening());
    EXPECT_EQ(controller().core().flowlessSession().filters, withFilter().filters)
        << "the saved filters are in the record before the sidebar reads them";

    const auto& flows = store().flows();
    ASSERT_GT(flows.size(), 3);
    QSet<qint64> ids;
    for (int i = 0; i < flows.size(); ++i) {
        ids.insert(flows[i]->id());
        ASSERT_TRUE(flows[i]->origin());
        if (i < 3) {
            EXPECT_EQ(flows[i]->origin(), Flow::Origin::autosavedSession());
            EXPECT_EQ(flows[i]->request()->urlString(),
                      QStringLiteral("http://kept.test/%1").arg(i + 1));
        } else {
            EXPECT_NE(flows[i]->origin(), Flow::Origin::autosavedSession());
        }
    }
    EXPECT_EQ(ids.size(), flows.size()) << "fresh ids";
    EXPECT_FALSE(ids.contains(-1));

    // Once running, a document is imported at once.
    const qsizetype before = flows.size();
    EXPECT_TRUE(delegate->openFile(sessionFixture));
    EXPECT_GT(store().flows().size(), before);
}

// Documents open by the extension of their name in any case, however they come: named on the
// command line at launch, handed over by another copy, or picked in File > Import. A file of
// another kind gets a message saying why, and adds nothing.
TEST_F(LifecycleTest, DocumentsOpenByExtensionInAnyCaseWhereverTheyComeFrom) {
    const struct {
        const char* name;
        bool opens;
    } names[] = {
        {"x.har", true},   {"x.HAR", true},      {"x.Har", true},
        {"x.wdss", true},  {"x.WDSS", true},     {"x.wDsS", true},
        {"x.json", false}, {"x.har.txt", false}, {"x.wdss~", false},
    };
    enum Way { commandLine, otherCopy, importPanel };
    const auto place = [&](Way way, const char* name) {
        const QString folder = dir.filePath(QString::number(way));
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        const bool session = QByteArray(name).toLower().contains("wdss");
        EXPECT_TRUE(QFile::copy(session ? sessionFixture : harFixture, path));
        return path;
    };
    const qsizetype harFlows = loadDocumentFlows(harFixture, DocumentKind::httpArchive)->size();
    const qsizetype sessionFlows = loadDocumentFlows(sessionFixture, DocumentKind::session)->size();

    test::ModalAnswerer answerer;
    QStringList expectedAlerts;
    qsizetype expectedFlows = 0;
    QStringList opened;
    QStringList refused;
    QStringList forOtherCopy;
    QStringList forImport;
    delegate = std::make_unique<AppDelegate>(*settings, sessionPath);
    for (const auto& name : names) {
        const QString path = place(commandLine, name.name);
        EXPECT_EQ(delegate->openFile(path), name.opens) << name.name;
        forOtherCopy << place(otherCopy, name.name);
        forImport << place(importPanel, name.name);
        for (const QString& placed : {path, forOtherCopy.last(), forImport.last()}) {
            (name.opens ? opened : refused) << placed;
            if (!name.opens)
                expectedAlerts << notADocumentMessage(placed);
            else
                expectedFlows +=
                    documentKind(placed) == DocumentKind::session ? sessionFlows : harFlows;
        }
    }
    launch();
    delegate->openFilesFromOtherInstance(forOtherCopy);
    controller().importFiles(forImport);

    EXPECT_EQ(store().flows().size(), expectedFlows);
    QSet<QString> origins;
    for (const auto& flow : store().flows())
        if (const auto* imported = std::get_if<Flow::Origin::Imported>(&flow->origin()->value))
            origins.insert(imported->fileName);
    for (const QString& path : opened)
        EXPECT_TRUE(origins.contains(path)) << path.toStdString();
    for (const QString& path : refused)
        EXPECT_FALSE(origins.contains(path)) << path.toStdString();
    // The informative text of each alert, after its title.
    QStringList alerts;
    for (const QString& text : answerer.texts())
        alerts << text.section(u'\n', 1);
    alerts.sort();
    expectedAlerts.sort();
    EXPECT_EQ(alerts.join(u'\n').toStdString(), expectedAlerts.join(u'\n').toStdString());
}

TEST_F(LifecycleTest, QuitWithoutFlowsWritesTheFiltersOnlyOwnerReadable) {
    ASSERT_TRUE(writeAutosave(sessionPath, withFilter(), std::nullopt));
    launch();
    QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
    EXPECT_TRUE(window()->close());
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(terminated.size(), 1);
    EXPECT_EQ(savedFlowCount(), std::nullopt);
    EXPECT_EQ(loadSession(sessionPath)->filters, withFilter().filters);
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(sessionPath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LifecycleTest, StoredChoiceDecidesWithoutAsking) {
    const struct {
        AutosaveSession setting;
        bool alternate;
        std::optional<qsizetype> saved;
    } cases[] = {{AutosaveSession::always, false, 3},
                 {AutosaveSession::never, false, std::nullopt},
                 {AutosaveSession::always, true, std::nullopt},
                 {AutosaveSession::never, true, 3}};
    for (const auto& c : cases) {
        relaunchWithFlows(c.setting);
        if (c.alternate)
            QTest::keyPress(window()->windowHandle(), Qt::Key_Alt, Qt::AltModifier);
        EXPECT_TRUE(window()->close()) << int(c.setting) << c.alternate;
        if (c.alternate)
            QTest::keyRelease(window()->windowHandle(), Qt::Key_Alt, Qt::NoModifier);
        EXPECT_EQ(savedFlowCount(), c.saved) << int(c.setting) << c.alternate;
        EXPECT_EQ(window()->findChild<QMessageBox*>(QStringLiteral("quitSheet")), nullptr);
    }
}

TEST_F(LifecycleTest, QuitQuestionCancelKeepsRunningAndAnswersAreRemembered) {
    for (const auto& [answer, stored, saved] :
         {std::tuple{QStringLiteral("Don't Save"), AutosaveSession::never,
                     std::optional<qsizetype>()},
          std::tuple{QStringLiteral("Save"), AutosaveSession::always,
                     std::optional<qsizetype>(3)}}) {
        settings->setRawValue(QStringLiteral("autosaveSession"), 7); // not a valid choice: asks
        delegate.reset();
        QFile::remove(sessionPath);
        launch();
        addFlows();
        window()->show();

        EXPECT_FALSE(window()->close());
        QMessageBox* box = sheet(QStringLiteral("quitSheet"));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("Do you want to keep the flows for next use?"));
        click(box, QStringLiteral("Cancel"));
        QApplication::processEvents();
        EXPECT_TRUE(window()->isVisible());
        EXPECT_TRUE(controller().core().proxyStatus().isListening());
        EXPECT_FALSE(QFile::exists(sessionPath));

        EXPECT_FALSE(window()->close());
        box = sheet(QStringLiteral("quitSheet"));
        ASSERT_TRUE(box);
        box->checkBox()->setChecked(true);
        click(box, answer);
        ASSERT_TRUE(test::waitUntil([&] { return !window()->isVisible(); }));
        EXPECT_EQ(settings->value(K::autosaveSession), stored);
        EXPECT_EQ(savedFlowCount(), saved);
    }

    // The next launch restores what "Save" kept, and quits without asking.
    delegate.reset();
    launch();
    ASSERT_EQ(store().flows().size(), 3);
    EXPECT_EQ(store().flows().first()->request()->urlString(),
              QStringLiteral("http://kept.test/1"));
    EXPECT_EQ(store().flows().first()->origin(), Flow::Origin::imported(QStringLiteral("t")))
        << "a flow keeps the origin it had";
    EXPECT_TRUE(window()->close());
}

TEST_F(LifecycleTest, UntickedQuestionKeepsAsking) {
    launch();
    addFlows();
    window()->show();
    EXPECT_FALSE(window()->close());
    QMessageBox* box = sheet(QStringLiteral("quitSheet"));
    ASSERT_TRUE(box);
    click(box, QStringLiteral("Save"));
    ASSERT_TRUE(test::waitUntil([&] { return !window()->isVisible(); }));
    EXPECT_EQ(settings->value(K::autosaveSession), AutosaveSession::ask);
    EXPECT_EQ(savedFlowCount(), 3);
}

TEST_F(LifecycleTest, CorruptAutosaveIsKeptAsideAndTheLaunchStartsClean) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(sessionPath).absolutePath()));
    {
        QFile file(sessionPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"version\": \"1\", \"flows\": [{");
    }
    {
        test::ModalAnswerer answerer;
        launch();
        ASSERT_EQ(answerer.texts().size(), 1);
        EXPECT_TRUE(answerer.texts().first().contains(autosaveBackupPath(sessionPath)));
    }
    EXPECT_TRUE(store().flows().isEmpty());
    EXPECT_TRUE(QFile::exists(autosaveBackupPath(sessionPath)));
    EXPECT_FALSE(delegate->isAutosaveProtected());
    EXPECT_TRUE(window()->close());
    EXPECT_TRUE(loadSession(sessionPath)) << "a fresh autosave replaces nothing of the backup";
}

TEST_F(LifecycleTest, UnreadableAutosaveIsNeverOverwritten) {
    ASSERT_TRUE(QDir().mkpath(sessionPath)); // cannot be read as a file
    settings->setValue(K::autosaveSession, AutosaveSession::always);
    {
        test::ModalAnswerer answerer;
        launch();
        EXPECT_EQ(answerer.texts().size(), 1);
    }
    EXPECT_TRUE(delegate->isAutosaveProtected());
    addFlows();
    window()->show();
    EXPECT_FALSE(window()->close());
    QMessageBox* box = sheet(QStringLiteral("autosaveFailedAlert"));
    ASSERT_TRUE(box);
    click(box, QStringLiteral("Quit Anyway"));
    ASSERT_TRUE(test::waitUntil([&] { return !window()->isVisible(); }));
    EXPECT_TRUE(QFileInfo(sessionPath).isDir());
}

TEST_F(LifecycleTest, FailedAutosaveWriteOffersCancel) {
    // A file where the folder should be: nothing can be written below it.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    sessionPath = blocker.fileName() + QStringLiteral("/session.wdss");
    settings->setValue(K::autosaveSession, AutosaveSession::always);
    launch();
    addFlows();
    window()->show();

    EXPECT_FALSE(window()->close());
    QMessageBox* box = sheet(QStringLiteral("autosaveFailedAlert"));
    ASSERT_TRUE(box);
    click(box, QStringLiteral("Cancel"));
    ASSERT_TRUE(test::waitUntil([&] { return controller().core().proxyStatus().isListening(); }));
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(store().flows().size(), 3);

    EXPECT_FALSE(window()->close());
    box = sheet(QStringLiteral("autosaveFailedAlert"));
    ASSERT_TRUE(box);
    click(box, QStringLiteral("Quit Anyway"));
    ASSERT_TRUE(test::waitUntil([&] { return !window()->isVisible(); }));
}

TEST_F(LifecycleTest, SignalQuitKeepsTheFlowsUnlessTheSettingSaysNever) {
    for (const auto& [setting, saved] :
         {std::pair{AutosaveSession::ask, std::optional<qsizetype>(3)},
          std::pair{AutosaveSession::never, std::optional<qsizetype>()}}) {
        relaunchWithFlows(setting);
        QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
        delegate->terminateWithoutAsking();
        EXPECT_EQ(terminated.size(), 1);
        EXPECT_FALSE(window()->isVisible());
        EXPECT_EQ(savedFlowCount(), saved);
    }
}

// Ctrl+C or kill while the launch shows "could not be opened" ends the real application, as
// it does without an alert: nothing else runs the event loop's quit before the window exists.
TEST_F(LifecycleTest, ASignalDuringALaunchAlertEndsTheApplication) {
    const QString config = dir.filePath(QStringLiteral("config/Wendax"));
    ASSERT_TRUE(QDir().mkpath(config));
    QFile profile(config + QStringLiteral("/Wendax.conf"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("[General]\nproxyListenPort=0\n");
    profile.close();
    const QString damaged = writeDamagedSession(dir.filePath(QStringLiteral("damaged.wdss")));
    for (const int signal : {SIGTERM, SIGINT}) {
        const QString runtime = dir.filePath(QStringLiteral("run-%1").arg(signal));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(WENDAX_BINARY_DIR "/wendax"), {damaged});
        ASSERT_TRUE(app.waitForStarted());
        // Once the handler is there, the signal is seen by the first event loop to run: the
        // alert's, as the damaged file stops the launch there.
        ASSERT_TRUE(test::waitUntil([&] { return catchesSignal(app.processId(), signal); }, 60000));
        ASSERT_EQ(::kill(pid_t(app.processId()), signal), 0);
        const bool ended = app.waitForFinished(60000);
        if (!ended) {
            app.kill();
            app.waitForFinished();
        }
        EXPECT_TRUE(ended) << "still running after signal " << signal;
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
        EXPECT_FALSE(app.readAllStandardError().contains("Proxy listening"))
            << "the launch stops at the alert";
    }
}

// Whatever dialog is up when the signal comes, it closes and the application ends: launch
// alerts and alerts run with exec() return to their callers, sheets and windows close.
TEST_F(LifecycleTest, ASignalEndsTheApplicationWhateverDialogIsOpen) {
    const QString damaged = writeDamagedSession(dir.filePath(QStringLiteral("damaged.wdss")));
    // The signal's path, taken once a modal dialog runs its own event loop. A dialog still up
    // after it (or one coming later) is a failure, and is answered so the test goes on.
    const auto signalWhenModal = [this] {
        auto* timer = new QTimer(delegate.get());
        QObject::connect(timer, &QTimer::timeout, timer, [this, signalled = false]() mutable {
            auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!modal || !modal->isVisible())
                return;
            if (!std::exchange(signalled, true))
                delegate->terminateWithoutAsking();
            if (modal->isVisible()) {
                ADD_FAILURE() << "a dialog is up after the signal";
                modal->reject();
            }
        });
        timer->start(10);
    };
    const auto nothingShown = [] {
        QStringList shown;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                shown << widget->metaObject()->className() + (u' ' + widget->objectName());
        return shown.join(u',').toStdString();
    };

    {
        SCOPED_TRACE("alert before the window");
        delegate = std::make_unique<AppDelegate>(*settings, sessionPath);
        QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
        signalWhenModal();
        EXPECT_FALSE(delegate->openFile(damaged));
        EXPECT_TRUE(delegate->hasTerminated());
        EXPECT_FALSE(delegate->openFile(damaged)) << "no second alert";
        launch();
        EXPECT_EQ(delegate->mainWindowController(), nullptr) << "the launch goes no further";
        EXPECT_EQ(terminated.size(), 1);
        EXPECT_EQ(nothingShown(), "");
    }
    {
        SCOPED_TRACE("autosave alert during launch");
        delegate.reset();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(sessionPath).absolutePath()));
        writeDamagedSession(sessionPath);
        delegate = std::make_unique<AppDelegate>(*settings, sessionPath);
        signalWhenModal();
        launch();
        EXPECT_TRUE(delegate->hasTerminated());
        EXPECT_FALSE(controller().isWindowLoaded());
        EXPECT_EQ(nothingShown(), "");
        QFile::remove(sessionPath);
        QFile::remove(autosaveBackupPath(sessionPath));
    }

    const struct {
        const char* name;
        // Opens the dialog: the one shown, or none for an alert run with exec() (answered
        // by the signal from inside its loop).
        std::function<QWidget*()> open;
    } dialogs[] = {
        {"import alert",
         [&]() -> QWidget* {
             signalWhenModal();
             controller().importFiles({damaged});
             return nullptr;
         }},
        {"import panel",
         [this]() -> QWidget* {
             controller().import();
             return controller().importPanel();
         }},
        {"preferences",
         [this]() -> QWidget* {
             controller().showPreferencesWindow();
             return controller().preferenceWindowController().window();
         }},
        {"quit sheet",
         [this]() -> QWidget* {
             settings->setValue(K::autosaveSession, AutosaveSession::ask);
             EXPECT_FALSE(window()->close());
             return sheet(QStringLiteral("quitSheet"));
         }},
    };
    for (const auto& dialog : dialogs) {
        SCOPED_TRACE(dialog.name);
        relaunchWithFlows(AutosaveSession::always);
        QSignalSpy terminated(delegate.get(), &AppDelegate::terminated);
        if (QWidget* shown = dialog.open()) {
            ASSERT_TRUE(test::waitUntil([shown] { return shown->isVisible(); }));
            delegate->terminateWithoutAsking();
        }
        EXPECT_TRUE(delegate->hasTerminated());
        EXPECT_EQ(terminated.size(), 1);
        EXPECT_EQ(nothingShown(), "");
        EXPECT_EQ(savedFlowCount(), 3) << "kept as the setting says, as without a dialog";
    }
}

// An exchange the proxy reported just before the quit, not yet applied by the store's tick,
// is kept like the others, whichever way the quit comes.
TEST_F(LifecycleTest, AFlowReportedJustBeforeTheQuitIsKept) {
    settings->setValue(K::autosaveSession, AutosaveSession::always);
    for (const bool bySignal : {false, true}) {
        delegate.reset();
        QFile::remove(sessionPath);
        launch();
        window()->show();
        const auto* listening = controller().core().proxyStatus().listeningState();
        ASSERT_TRUE(listening);
        // curl is waited for outside the event loop, so no tick runs before the quit.
        test::runCurl({QStringLiteral("-x"),
                       QStringLiteral("http://127.0.0.1:%1").arg(listening->port),
                       QStringLiteral("http://127.0.0.1:%1/gone").arg(test::freeLocalPort())});
        ASSERT_TRUE(store().flows().isEmpty());
        if (bySignal)
            delegate->terminateWithoutAsking();
        else
            EXPECT_TRUE(window()->close());
        EXPECT_EQ(savedFlowCount(), 1) << (bySignal ? "signal" : "window");
    }
}

TEST_F(LifecycleTest, HelpPagesAreInstalledBesideTheExecutable) {
    for (const char* page :
         {"Pages/help/proxy_config.html", "Pages/help/certificate.html", "Pages/credits.html"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(WENDAX_BINARY_DIR "/") + QLatin1String(page)))
            << page;

    launch();
    delegate->showFilterHelp();
    QWidget* help = delegate->filterHelpWindowController()->window();
    EXPECT_TRUE(help->isVisible());
    auto* text = help->findChild<QTextBrowser*>();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Saved filters")));
    // Closing the main window closes the help window with it.
    EXPECT_TRUE(window()->close());
    EXPECT_FALSE(help->isVisible());
}
