/*
 * Runs the application's launch and quit. didFinishLaunching makes the main window controller,
 * restores the autosave, shows the window, registers help actions, then adds the restored flows
 * and any queued imports; openFile imports at once, or queues until the window is loaded. Quitting
 * goes through windowShouldClose, which may open the keep-flows sheet or the write-failure alert.
 * Both are window-modal and answered asynchronously, and their answers lead to finishTermination
 * or closeWindowForGood, which sets m_terminated so the next close passes. terminateWithoutAsking
 * skips every question, writes what it can and dismisses all windows; m_terminated stops further
 * alerts and work once quitting has begun.
 */
#include "app/AppDelegate.h"

#include "app/Autosave.h"
#include "app/DocumentImport.h"
#include "app/MainWindowController.h"
#include "app/Settings.h"
#include "app/window/ActionRouter.h"
#include "app/window/FeedbackWindow.h"
#include "app/window/FilterHelpWindowController.h"
#include "codegen/CodeRenderer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace wendax {

namespace {

// Closes every window still open, answering each dialog as Cancel would: a dialog run with
// exec() (an alert before the event loop runs, say) then returns to its caller, which sees the
// application ending. Closing alone is not enough, as a message box without a Cancel button
// refuses it.
void dismissAllWindows() {
    // Collects the visible windows first and holds them through QPointer, since rejecting or
    // closing one window can delete another before the loop reaches it.
    QList<QPointer<QWidget>> open;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            open.append(widget);
    for (const QPointer<QWidget>& widget : open) {
        if (!widget || !widget->isVisible())
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(widget.data()))
            dialog->reject();
        else
            widget->close();
    }
}

} // namespace

AppDelegate::AppDelegate(Settings& settings, QString sessionFilePath, QObject* parent)
    : QObject(parent), m_settings(settings), m_sessionFilePath(std::move(sessionFilePath)) {}

// The feedback window is made without a parent, so it is deleted here. The QPointer is null if the
// window is already gone, and deleting null does nothing.
AppDelegate::~AppDelegate() {
    delete m_feedbackWindow.data();
}

void AppDelegate::willFinishLaunching() {
    // The formatter's and highlighter's scripts load on their own thread while the window is
    // built, so the first body shown does not wait for them.
    CodeRenderer::shared().warmUp();
}

// A blocking alert, parented to the main window once that window is loaded and top-level before
// then. Plain text keeps markup-like characters literal. exec runs a nested event loop, during
// which terminateWithoutAsking may set m_terminated, so callers recheck it on return.
void AppDelegate::alert(const QString& text, const QString& informative) {
    QWidget* parent = m_mainWindowController && m_mainWindowController->isWindowLoaded()
                          ? m_mainWindowController->window()
                          : nullptr;
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("alert"));
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informative);
    box.exec();
}

void AppDelegate::didFinishLaunching() {
    if (m_terminated)
        return; // asked to quit during a launch alert
    m_mainWindowController = std::make_unique<MainWindowController>(m_settings);
    // The window asks windowShouldClose before closing; false keeps it open.
    m_mainWindowController->setCloseHandler([this] { return windowShouldClose(); });
    // windowClosed is forwarded as terminated, which tells the application to end its event loop.
    connect(m_mainWindowController.get(), &MainWindowController::windowClosed, this,
            &AppDelegate::terminated);
    m_filterHelpWindowController = std::make_unique<FilterHelpWindowController>();

    // Restored before the window loads: the sidebar reads the saved filters from the record.
    QList<std::shared_ptr<Flow>> restored;
    // Holds either the restored contents or a failure that says what happened to the unreadable
    // file.
    auto contents = restoreAutosave(m_sessionFilePath);
    if (contents) {
        restored = contents->flows;
        if (contents->flowlessSession)
            m_mainWindowController->core().setFlowlessSession(*contents->flowlessSession);
    } else {
        const AutosaveRestoreFailure& failure = contents.error();
        // leftInPlace marks the file as protected, and writeAutosaveAtQuit then never writes to
        // it.
        m_autosaveProtected = failure.leftInPlace;
        QString informative = failure.message;
        if (failure.keptAsidePath)
            informative += tr("\n\nThe file was moved to %1.").arg(*failure.keptAsidePath);
        else if (failure.leftInPlace)
            informative += tr("\n\nThe file is left as it is and will not be overwritten when "
                              "Wendax quits.");
        alert(tr("The flows of the last session could not be restored."), informative);
        if (m_terminated)
            return; // asked to quit while the alert was up
    }

    // Flows are added after this point: the restored ones first, then each queued document in the
    // order it was opened.
    m_mainWindowController->showWindow();
    addHelpMenu();
    if (ActionRouter* router = m_mainWindowController->actionRouter()) {
        router->setNamedAction(QStringLiteral("showFilterHelp"), [this] { showFilterHelp(); });
        router->setNamedAction(QStringLiteral("showProxyConfigurationHelp"),
                               [this] { showProxyConfigurationHelp(); });
        router->setNamedAction(QStringLiteral("showHTTPSDecryptionHelp"),
                               [this] { showHTTPSDecryptionHelp(); });
    }

    FlowStore& store = *m_mainWindowController->core().store();
    store.addFlows(restored, Flow::Origin::autosavedSession());
    // std::exchange empties the member queue before the loop runs over its old contents.
    const auto queued = std::exchange(m_flowsToBeImported, {});
    for (const auto& [fileName, flows] : queued)
        store.addFlows(flows, Flow::Origin::imported(fileName));
}

bool AppDelegate::openFile(const QString& path) {
    if (m_terminated)
        return false; // no further alerts once the application is ending
    // Holds either the flows or an error message, which the alert shows.
    auto flows = loadDocumentFlows(path);
    if (!flows) {
        alert(tr("The file could not be opened."), flows.error());
        return false;
    }
    // During launch, before the window is loaded, the flows are queued with their path and added
    // later by didFinishLaunching.
    if (m_mainWindowController && m_mainWindowController->isWindowLoaded())
        m_mainWindowController->core().store()->addFlows(flows.value(),
                                                         Flow::Origin::imported(path));
    else
        m_flowsToBeImported.append({path, std::move(flows).value()});
    return true;
}

void AppDelegate::openFilesFromOtherInstance(const QStringList& paths) {
    for (const QString& path : paths)
        openFile(path);
    // Raised only when the window is loaded and the application is not ending; opens queued during
    // launch just wait.
    if (m_mainWindowController && m_mainWindowController->isWindowLoaded() && !m_terminated)
        m_mainWindowController->showWindow();
}

bool AppDelegate::windowShouldClose() {
    if (m_terminated)
        return true;
    // A quit question or failure alert is already open, so this close is refused and the box's
    // answer finishes the quit.
    if (m_quitSheet || m_failureAlert)
        return false;
    DorvaneCore& core = m_mainWindowController->core();
    // Exchanges reported since the last tick are flows to keep too.
    core.store()->applyPendingUpdates();
    // Holding Alt while closing is passed to quitDecision as the alternate choice.
    const bool alternate = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
    // An empty result means the user must be asked; otherwise it says whether to keep the flows.
    const auto decision = quitDecision(core.store()->flows().size(),
                                       m_settings.value(SettingsKeys::autosaveSession), alternate);
    if (!decision) {
        askToKeepFlows();
        return false;
    }
    // With no flows the earlier decision stands (there is nothing to keep either way).
    if (!core.store()->flows().isEmpty())
        m_shouldSaveFlows = *decision;
    // True only when the write succeeded; otherwise the close is refused while the failure alert
    // is up.
    return writeAutosaveOrAsk();
}

bool AppDelegate::writeAutosaveOrAsk() {
    const auto problem = writeAutosaveAtQuit();
    if (!problem) {
        // Set before returning true, so the entry points that check it stop their work from now
        // on.
        m_terminated = true;
        return true;
    }
    // Never lose flows silently: the user may go back to the window.
    auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(),
                                tr("The flows could not be kept for next use."),
                                QMessageBox::NoButton, m_mainWindowController->window());
    m_failureAlert = box;
    box->setObjectName(QStringLiteral("autosaveFailedAlert"));
    // Deleted when closed; m_failureAlert is a QPointer, so it then reads null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(*problem);
    QPushButton* quit = box->addButton(tr("Quit Anyway"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    // Window-modal and shown with open(), so this returns false at once and the answer arrives
    // through finished.
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, this, [this, box, quit] {
        m_failureAlert = nullptr;
        if (box->clickedButton() == quit) {
            closeWindowForGood();
        } else if (!m_mainWindowController->core().proxyStatus().isListening()) {
            // Back to where the user was: capturing.
            m_mainWindowController->core().startProxy();
        }
    });
    box->open();
    return false;
}

void AppDelegate::askToKeepFlows() {
    auto* sheet = new QMessageBox(QMessageBox::Question, QApplication::applicationDisplayName(),
                                  tr("Do you want to keep the flows for next use?"),
                                  QMessageBox::NoButton, m_mainWindowController->window());
    m_quitSheet = sheet;
    sheet->setObjectName(QStringLiteral("quitSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* save = sheet->addButton(tr("Save"), QMessageBox::AcceptRole);
    QPushButton* dontSave = sheet->addButton(tr("Don't Save"), QMessageBox::DestructiveRole);
    sheet->addButton(QMessageBox::Cancel);
    sheet->setDefaultButton(save);
    // The checkbox state and the answer go to autosaveSettingAfterAnswer, which gives the value
    // stored for the setting.
    sheet->setCheckBox(new QCheckBox(tr("Do not ask again"), sheet));
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QMessageBox::finished, this, [this, sheet, save, dontSave] {
        m_quitSheet = nullptr;
        QAbstractButton* answer = sheet->clickedButton();
        if (answer != save && answer != dontSave)
            return; // Cancel (or Escape): the window stays and the proxy keeps running.
        const bool keep = answer == save;
        m_shouldSaveFlows = keep;
        m_settings.setValue(SettingsKeys::autosaveSession,
                            autosaveSettingAfterAnswer(keep, sheet->checkBox()->isChecked()));
        // The close runs again once the sheet is gone, now with the decision made.
        QMetaObject::invokeMethod(
            this, [this] { finishTermination(); }, Qt::QueuedConnection);
    });
    sheet->open();
}

void AppDelegate::finishTermination() {
    // Guards against the queued call arriving with no window controller or after the quit has
    // already ended.
    if (!m_mainWindowController || m_terminated)
        return;
    // On failure writeAutosaveOrAsk has opened its alert, and Quit Anyway there closes the window
    // later.
    if (writeAutosaveOrAsk())
        closeWindowForGood();
}

std::optional<QString> AppDelegate::writeAutosaveAtQuit() {
    DorvaneCore& core = m_mainWindowController->core();
    // Unfinished flows get their cancel error before they are saved.
    core.stopProxy();
    // Brings the session up to date from its observers, so the write sees the latest state.
    core.updateSessionFromObservers();
    // With a protected file, declining to keep the flows is no failure, but keeping them would
    // need the write that is refused.
    if (m_autosaveProtected) {
        if (!m_shouldSaveFlows)
            return std::nullopt;
        return tr("The autosave file %1 could not be read at launch and is left as it is, so "
                  "the flows cannot be written to it.")
            .arg(m_sessionFilePath);
    }
    // Left empty when the flows are not to be kept; the flowless session is passed to
    // writeAutosave either way.
    std::optional<QList<std::shared_ptr<Flow>>> flows;
    if (m_shouldSaveFlows)
        flows = core.store()->flows();
    auto written = writeAutosave(m_sessionFilePath, core.flowlessSession(), flows);
    if (!written)
        return written.error();
    // A partial write, in which the filters were kept but the flows were not, is reported like any
    // other failure.
    if (written->flowsLeftOut)
        return tr("The saved filters were written, but the flows could not be: %1")
            .arg(*written->flowsLeftOut);
    return std::nullopt;
}

void AppDelegate::closeWindowForGood() {
    // Set first, so that windowShouldClose lets this close through.
    m_terminated = true;
    if (m_mainWindowController && m_mainWindowController->isWindowLoaded())
        m_mainWindowController->window()->close();
}

void AppDelegate::terminateWithoutAsking() {
    if (m_terminated)
        return;
    // Before the window shows (a signal during a launch alert) no flow has been added yet,
    // and nothing would be written that the launch could still lose.
    if (m_mainWindowController && m_mainWindowController->isWindowLoaded()) {
        const DorvaneCore& core = m_mainWindowController->core();
        // Exchanges reported since the last tick are flows to keep too.
        core.store()->applyPendingUpdates();
        // With no flows, the earlier m_shouldSaveFlows stands, as in windowShouldClose.
        if (!core.store()->flows().isEmpty())
            m_shouldSaveFlows =
                keepFlowsWithoutAsking(m_settings.value(SettingsKeys::autosaveSession));
        // Any open question or alert box is deleted outright; with none open, the QPointer is null
        // and the delete does nothing.
        delete m_quitSheet.data();
        delete m_failureAlert.data();
        // A failed write is only logged, since nothing may ask the user here.
        if (const auto problem = writeAutosaveAtQuit())
            qWarning("The session could not be kept: %s", qUtf8Printable(*problem));
        closeWindowForGood();
        dismissAllWindows();
        return;
    }
    // No window is loaded, so terminated is emitted here directly instead of following a window
    // close.
    m_terminated = true;
    dismissAllWindows();
    Q_EMIT terminated();
}

void AppDelegate::addHelpMenu() {
    QMenu* help = m_mainWindowController->helpMenu();
    if (!help)
        return;
    // Each action gets an object name; the first three match the names registered with the router.
    const auto add = [this, help](const QString& name, const QString& text, auto run) {
        auto* action = help->addAction(text, this, run);
        action->setObjectName(name);
        return action;
    };
    add(QStringLiteral("showProxyConfigurationHelp"), tr("&Proxy Configuration Help"),
        [this] { showProxyConfigurationHelp(); });
    add(QStringLiteral("showHTTPSDecryptionHelp"), tr("&HTTPS Decryption Help"),
        [this] { showHTTPSDecryptionHelp(); });
    add(QStringLiteral("showFilterHelp"), tr("&Filter Help"), [this] { showFilterHelp(); });
    help->addSeparator();
    add(QStringLiteral("showFeedback"), tr("Send &Feedback..."), [this] { showFeedback(); });
    add(QStringLiteral("showCredits"), tr("&Credits"), [this] { showCredits(); });
}

// For example, with the executable in /opt/wendax/bin, "Pages/credits.html" gives
// "/opt/wendax/bin/Pages/credits.html".
QString AppDelegate::installedPagePath(const QString& relativePath) {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + relativePath;
}

void AppDelegate::openPage(const QString& relativePath) {
    const QString path = installedPagePath(relativePath);
    if (!QFileInfo::exists(path)) {
        // An incomplete installation; not worth ending a session with recorded flows for.
        qCritical("Missing page %s", qUtf8Printable(path));
        alert(tr("The page could not be found."), path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void AppDelegate::showCredits() {
    openPage(QStringLiteral("Pages/credits.html"));
}

void AppDelegate::showProxyConfigurationHelp() {
    openPage(QStringLiteral("Pages/help/proxy_config.html"));
}

void AppDelegate::showHTTPSDecryptionHelp() {
    openPage(QStringLiteral("Pages/help/certificate.html"));
}

void AppDelegate::showFilterHelp() {
    // Null until didFinishLaunching makes it.
    if (m_filterHelpWindowController)
        m_filterHelpWindowController->showWindow();
}

void AppDelegate::showFeedback() {
    // Made once without a parent and deleted in the destructor; show, raise and activate bring an
    // existing one to the front.
    if (!m_feedbackWindow)
        m_feedbackWindow = new FeedbackWindow;
    m_feedbackWindow->show();
    m_feedbackWindow->raise();
    m_feedbackWindow->activateWindow();
}

} // namespace wendax
