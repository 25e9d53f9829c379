/*
 * Builds and runs the main window around one DorvaneCore. The area controllers are made lazily and
 * held in guarded pointers. The first call to window() builds the window and also starts recording
 * and the proxy. Menu actions are children of the window, so they can be found by object name when
 * their state must change. Signals from the core and its store keep the save-body and proxy
 * actions current, and a timer hands memory back after flows are removed. Closing asks the
 * optional close handler, then saves the geometry, closes the other top-level windows and emits
 * windowClosed.
 */
#include "app/MainWindowController.h"

#include "Controllers/FilterBar/FilterBarController.h"
#include "Controllers/FlowList/FlowListController.h"
#include "Controllers/Main/MainViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ViewerWork.h"
#include "Controllers/Sidebar/SidebarController.h"
#include "Core/AssociatedValue.h"
#include "Core/MemoryTrim.h"
#include "PreferenceViews/PreferenceWindowController.h"
#include "Toolbar/ToolbarController.h"
#include "app/DocumentImport.h"
#include "app/Settings.h"
#include "app/window/ActionRouter.h"
#include "app/window/Controls.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>
#include <QSplitter>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace wendax {

namespace {

// Settings key for the raw bytes from saveGeometry, written at close and read back when the window
// is built.
const QString windowAutosaveKey = QStringLiteral("windowAutosave");

// Plain text format keeps paths or messages that contain angle brackets from being read as rich
// text.
void showModalAlert(QWidget* parent, const QString& text, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informative);
    box.exec();
}

// A body that exists but holds zero bytes counts as nothing to save, so its save action stays
// disabled.
bool hasBytes(const std::shared_ptr<FlowBody>& body) {
    return body && body->size() > 0;
}

} // namespace

// The window holds a reference back to its controller so that of() can reach it from any widget
// inside. Its close event defers to the controller.
class MainWindowController::Window : public QMainWindow {
public:
    explicit Window(MainWindowController& controller) : m_controller(controller) {}

    MainWindowController& controller() const { return m_controller; }

protected:
    // An ignored event keeps the window open; windowWillClose runs only after the close is
    // accepted.
    void closeEvent(QCloseEvent* event) override {
        if (!m_controller.windowShouldClose()) {
            event->ignore();
            return;
        }
        event->accept();
        m_controller.windowWillClose();
    }

private:
    MainWindowController& m_controller;
};

MainWindowController::MainWindowController(Settings& settings, QObject* parent)
    : QObject(parent), m_settings(settings), m_core(std::make_unique<DorvaneCore>(settings)) {
    // Bodies can arrive while their flow is selected.
    connect(m_core.get(), &DorvaneCore::selectedFlowsChanged, this,
            &MainWindowController::updateSaveBodyActions);
    // Only the single selected flow matters, because saving a body needs exactly one selection;
    // changes to other flows leave the actions alone.
    connect(m_core->store().get(), &FlowStore::flowChanged, this,
            [this](const std::shared_ptr<Flow>& flow) {
                const auto& selected = m_core->selectedFlows();
                if (selected.size() == 1 && selected.first() == flow)
                    updateSaveBodyActions();
            });
    // Every start or stop renames the listening action.
    connect(m_core.get(), &DorvaneCore::DorvaneCoreProxyStatusNotification, this,
            &MainWindowController::updateProxyActions);
}

MainWindowController::~MainWindowController() {
    // Areas first (each takes its view with it), then the window, and the core last: every
    // controller holds a reference to it.
    delete m_preferenceWindowController.data();
    delete m_mainViewController.data();
    delete m_flowListController.data();
    delete m_sidebarController.data();
    delete m_filterBarController.data();
    delete m_toolbarController.data();
    delete m_importPanel.data();
    delete m_window.data();
    m_core.reset();
}

// Walks up the parent chain to the first Window. A widget outside the main window, or null, gives
// nullptr.
MainWindowController* MainWindowController::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (const auto* window = dynamic_cast<const Window*>(w))
            return &window->controller();
    }
    return nullptr;
}

// Each area controller is made on first use with this object as parent, so loadWindow and every
// later caller share one instance.
SidebarController& MainWindowController::sidebarController() {
    if (!m_sidebarController)
        m_sidebarController = new SidebarController(*m_core, this);
    return *m_sidebarController;
}

FilterBarController& MainWindowController::filterBarController() {
    if (!m_filterBarController)
        m_filterBarController = new FilterBarController(*m_core->store(), this);
    return *m_filterBarController;
}

FlowListController& MainWindowController::flowListController() {
    if (!m_flowListController)
        m_flowListController = new FlowListController(*m_core, this);
    return *m_flowListController;
}

ToolbarController& MainWindowController::toolbarController() {
    if (!m_toolbarController)
        m_toolbarController = new ToolbarController(*m_core, this);
    return *m_toolbarController;
}

MainViewController& MainWindowController::mainViewController() {
    if (!m_mainViewController)
        m_mainViewController = new MainViewController(*m_core, this);
    return *m_mainViewController;
}

PreferenceWindowController& MainWindowController::preferenceWindowController() {
    if (!m_preferenceWindowController)
        m_preferenceWindowController = new PreferenceWindowController(*m_core, this);
    return *m_preferenceWindowController;
}

// The first call builds the window, turns recording on and starts the proxy. It then sets the
// action states, which need the actions loadWindow made. Later calls just return the window.
QMainWindow* MainWindowController::window() {
    if (!m_window) {
        loadWindow();
        // Loading the window is what starts the capture.
        m_core->store()->setRecording(true);
        m_core->startProxy();
        updateProxyActions();
        updateSaveBodyActions();
    }
    return m_window;
}

void MainWindowController::showWindow() {
    QMainWindow* w = window();
    w->show();
    w->raise();
    w->activateWindow();
}

void MainWindowController::loadWindow() {
    auto* window = new Window(*this);
    m_window = window;
    window->setObjectName(QStringLiteral("mainWindow"));
    window->setWindowTitle(QApplication::applicationDisplayName());
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setMinimumSize(minimumSize);
    window->resize(initialSize);
    // An empty value means no geometry was ever saved, and the initialSize set above stays.
    const QByteArray geometry = m_settings.rawValue(windowAutosaveKey).toByteArray();
    if (!geometry.isEmpty())
        window->restoreGeometry(geometry);
    window->setUnifiedTitleAndToolBarOnMac(true);

    // The router first: the areas may register their handlers and named actions with it.
    m_router = new ActionRouter(window);
    // Find requests that no area handles fall back to the toolbar's search field.
    m_router->setFallbackFind([this] { performFindPanelAction(); });

    QToolBar* toolbar = toolbarController().toolbar();
    toolbar->setMovable(false);
    window->addToolBar(Qt::TopToolBarArea, toolbar);

    auto* content = new QWidget(window);
    content->setObjectName(QStringLiteral("mainContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The filter bar row sits directly under the toolbar, across the whole window.
    QWidget* filterBar = filterBarController().view();
    filterBar->setObjectName(QStringLiteral("filterBar"));
    layout->addWidget(filterBar);

    auto* splitter = new QSplitter(Qt::Horizontal, content);
    m_splitter = splitter;
    splitter->setObjectName(QStringLiteral("mainSplitter"));
    splitter->setChildrenCollapsible(false);
    QWidget* sidebar = sidebarController().view();
    QWidget* list = flowListController().view();
    QWidget* detail = mainViewController().view();
    sidebar->setMinimumWidth(sidebarMinimumWidth);
    list->setMinimumWidth(flowListMinimumWidth);
    list->setMaximumWidth(flowListMaximumWidth);
    detail->setMinimumWidth(detailMinimumWidth);
    splitter->addWidget(sidebar);
    splitter->addWidget(list);
    splitter->addWidget(detail);
    // Only the sidebar, at index 0, may collapse to zero width. Only the detail pane takes extra
    // width when the window grows.
    splitter->setCollapsible(0, true);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 0);
    splitter->setStretchFactor(2, 1);
    // The detail pane gets what the two fixed widths leave of the initial width. A hidden sidebar
    // starts at 0, and its 180 goes to the detail pane.
    splitter->setSizes(QList<int>{180, 380, initialSize.width() - 180 - 380});
    if (m_settings.value(SettingsKeys::isSidebarHidden))
        splitter->setSizes(QList<int>{0, 380, initialSize.width() - 380});
    // Remember collapsing by hand (dragging the divider) as well as by the menu.
    connect(splitter, &QSplitter::splitterMoved, this, [this] {
        if (m_splitter)
            m_settings.setValue(SettingsKeys::isSidebarHidden, m_splitter->sizes().value(0) == 0);
        if (QAction* toggle = action(QStringLiteral("toggleSidebar")))
            toggle->setChecked(!isSidebarHidden());
    });
    layout->addWidget(splitter, 1);
    window->setCentralWidget(content);

    buildMenus();
    releaseMemoryOfRemovedFlows();
}

void MainWindowController::releaseMemoryOfRemovedFlows() {
    // The views let go of removed flows at once; what was cached for their messages goes at
    // the next sweep of the caches, and the C library keeps the freed pieces unless asked.
    // Once a burst of removals is over, both are handed back, off the interface thread.
    auto* release = new QTimer(m_window);
    release->setSingleShot(true);
    // Each removal restarts the single-shot timer, so a burst ends in one release 250 ms after its
    // last removal.
    release->setInterval(250);
    connect(release, &QTimer::timeout, this, [] {
        viewerWorkPool().start([] {
            sweepAllAssociatedValues();
            trimFreedMemory();
        });
    });
    // Only the flows list schedules a release; removals from other lists of the store do not.
    const auto removed = [release](FlowStore::List list) {
        if (list == FlowStore::List::flows)
            release->start();
    };
    FlowStore* store = m_core->store().get();
    // The timer is the context of both connections, so they end with the window that owns it.
    connect(store, &FlowStore::flowsRemoved, release, removed);
    connect(store, &FlowStore::flowsReset, release, removed);
}

QAction* MainWindowController::addAction(QMenu* menu, const QString& name, const QString& text,
                                         const QKeySequence& shortcut, std::function<void()> run) {
    // The window owns each action, which lets action() find it by name and keeps its shortcut
    // active in the window.
    auto* action = new QAction(text, m_window);
    action->setObjectName(name);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    menu->addAction(action);
    m_window->addAction(action);
    return action;
}

void MainWindowController::buildMenus() {
    QMenuBar* bar = m_window->menuBar();

    QMenu* file = bar->addMenu(tr("&File"));
    addAction(file, QStringLiteral("import"), tr("&Import..."), QKeySequence::Open,
              [this] { import(); });
    file->addSeparator();
    addAction(file, QStringLiteral("saveRequestBodyAs"), tr("Save Re&quest Body As..."),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { saveRequestBodyAs(); });
    addAction(file, QStringLiteral("saveResponseBodyAs"), tr("Save Re&sponse Body As..."),
              QKeySequence::Save, [this] { saveResponseBodyAs(); });
    file->addSeparator();
    // Quit closes the window, so it passes through closeEvent and the close handler like any other
    // close.
    QAction* quit = addAction(file, QStringLiteral("quit"), tr("&Quit"), QKeySequence::Quit,
                              [this] { m_window->close(); });
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = bar->addMenu(tr("&Edit"));
    edit->addAction(m_router->copyAction());
    edit->addAction(m_router->deleteAction());
    edit->addSeparator();
    edit->addAction(m_router->findAction());
    m_router->attachToMenu(edit);
    edit->addSeparator();
    addAction(edit, QStringLiteral("clearFlows"), tr("C&lear"), QKeySequence(Qt::CTRL | Qt::Key_K),
              [this] { clearFlows(); });
    edit->addSeparator();
    QAction* settings =
        addAction(edit, QStringLiteral("showPreferencesWindow"), tr("Se&ttings..."),
                  QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { showPreferencesWindow(); });
    settings->setMenuRole(QAction::PreferencesRole);

    QMenu* view = bar->addMenu(tr("&View"));
    QAction* sidebar = addAction(view, QStringLiteral("toggleSidebar"), tr("Show &Sidebar"),
                                 QKeySequence(Qt::Key_F9), [] {});
    sidebar->setCheckable(true);
    sidebar->setChecked(!isSidebarHidden());
    connect(sidebar, &QAction::toggled, this, [this](bool shown) { setSidebarHidden(!shown); });

    QMenu* proxy = bar->addMenu(tr("&Proxy"));
    // The text starts as Stop Proxy, and updateProxyActions corrects it once the window has
    // started the proxy.
    addAction(proxy, QStringLiteral("toggleProxyListening"), tr("Stop Proxy"),
              QKeySequence(Qt::CTRL | Qt::Key_L), [this] { toggleProxyListening(); });
    QAction* record =
        addAction(proxy, QStringLiteral("toggleProxyRecording"), tr("&Record"),
                  QKeySequence(Qt::CTRL | Qt::Key_R), [this] { toggleProxyRecording(); });
    record->setCheckable(true);
    record->setChecked(m_core->store()->recording());
    // The action's own toggle is undone here and redone from the store, which decides.
    connect(m_core->store().get(), &FlowStore::recordingChanged, record, &QAction::setChecked);
    connect(record, &QAction::triggered, record,
            [this, record] { record->setChecked(m_core->store()->recording()); });

    QMenu* filter = bar->addMenu(tr("F&ilter"));
    addAction(filter, QStringLiteral("newFilter"), tr("&New Filter..."),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), [this] { newFilter(); });

    m_helpMenu = bar->addMenu(tr("&Help"));
    m_helpMenu->setObjectName(QStringLiteral("helpMenu"));
}

// Null until the window exists. The name is the objectName given in addAction.
QAction* MainWindowController::action(const QString& name) const {
    if (!m_window)
        return nullptr;
    return m_window->findChild<QAction*>(name);
}

// Before the splitter exists, the stored setting answers; after that, the sidebar's current width
// does.
bool MainWindowController::isSidebarHidden() const {
    if (!m_splitter)
        return m_settings.value(SettingsKeys::isSidebarHidden);
    return m_splitter->sizes().value(0) == 0;
}

// Example: widths 180, 380, 640 become 0, 380, 820 when hiding. Showing again gives the sidebar
// the larger of 180 and sidebarMinimumWidth and takes that from the detail pane, giving 640, but
// never less than detailMinimumWidth.
void MainWindowController::setSidebarHidden(bool hidden) {
    if (!m_splitter)
        return;
    if (hidden != isSidebarHidden()) {
        QList<int> sizes = m_splitter->sizes();
        if (hidden) {
            sizes[2] += sizes[0];
            sizes[0] = 0;
        } else {
            const int width = std::max(sidebarMinimumWidth, 180);
            sizes[0] = width;
            sizes[2] = std::max(detailMinimumWidth, sizes[2] - width);
        }
        m_splitter->setSizes(sizes);
    }
    // The setting is written even when nothing moved, so a stored value that disagrees is
    // corrected.
    m_settings.setValue(SettingsKeys::isSidebarHidden, hidden);
    if (QAction* toggle = action(QStringLiteral("toggleSidebar"))) {
        // Blocking signals keeps the check mark change from calling back into this method through
        // toggled.
        const QSignalBlocker block(toggle);
        toggle->setChecked(!hidden);
    }
}

// Several selected flows, or none, give null, which disables both save actions.
std::shared_ptr<Flow> MainWindowController::singleSelectedFlow() const {
    const auto& selected = m_core->selectedFlows();
    return selected.size() == 1 ? selected.first() : nullptr;
}

bool MainWindowController::canSaveRequestBody() const {
    const auto flow = singleSelectedFlow();
    return flow && flow->request() && hasBytes(flow->request()->body());
}

bool MainWindowController::canSaveResponseBody() const {
    const auto flow = singleSelectedFlow();
    return flow && flow->response() && hasBytes(flow->response()->body());
}

void MainWindowController::updateSaveBodyActions() {
    if (QAction* request = action(QStringLiteral("saveRequestBodyAs")))
        request->setEnabled(canSaveRequestBody());
    if (QAction* response = action(QStringLiteral("saveResponseBodyAs")))
        response->setEnabled(canSaveResponseBody());
}

void MainWindowController::updateProxyActions() {
    if (QAction* listening = action(QStringLiteral("toggleProxyListening")))
        listening->setText(m_core->proxyStatus().isListening() ? tr("Stop Proxy")
                                                               : tr("Start Proxy"));
}

// Example: the path /files/report%20v2.pdf gives "report v2.pdf", and a trailing slash is skipped,
// so /docs/ gives "docs". A decoded name that is a dot entry, holds a slash (from %2F) or holds a
// NUL is refused, since it cannot serve as a plain file name.
std::optional<QString> MainWindowController::suggestedBodyFileName(const Flow& flow) {
    if (!flow.request() || !flow.request()->url())
        return std::nullopt;
    const QStringList components =
        flow.request()->url()->percentEncodedPath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return std::nullopt;
    const QString name = QUrl::fromPercentEncoding(components.last().toUtf8());
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(QLatin1Char('/')) ||
        name.contains(QChar(0)))
        return std::nullopt;
    return name;
}

void MainWindowController::clearFlows() {
    // Emptying the selection first sends selectedFlowsChanged, which disables the save-body
    // actions before the flows go.
    m_core->setSelectedFlows({});
    m_core->store()->removeFlows();
}

void MainWindowController::performFindPanelAction() {
    if (!m_window)
        return;
    toolbarController().focusSearchField();
}

void MainWindowController::toggleProxyRecording() {
    m_core->store()->setRecording(!m_core->store()->recording());
}

void MainWindowController::toggleProxyListening() {
    // An error status counts as not listening, so the action then tries to start the proxy again.
    if (m_core->proxyStatus().isListening())
        m_core->stopProxy();
    else
        m_core->startProxy();
}

void MainWindowController::saveRequestBodyAs() {
    saveBody(false);
}

void MainWindowController::saveResponseBodyAs() {
    saveBody(true);
}

// Acts on the first selected flow; the menu actions are enabled only when exactly one flow is
// selected.
void MainWindowController::saveBody(bool response) {
    const auto flow = m_core->selectedFlows().value(0);
    if (!flow || !m_window)
        return;
    const std::shared_ptr<FlowHttpMessage> message =
        response ? std::static_pointer_cast<FlowHttpMessage>(flow->response())
                 : std::static_pointer_cast<FlowHttpMessage>(flow->request());
    if (!message || !message->body())
        return;
    // The message and body are captured now because the dialog is asynchronous. What is written is
    // the body present when the dialog opened, even if the flow changes meanwhile.
    std::shared_ptr<FlowBody> body = message->body();

    auto* panel =
        new QFileDialog(m_window, response ? tr("Save Response Body") : tr("Save Request Body"));
    panel->setObjectName(QStringLiteral("saveBodyPanel"));
    // The dialog deletes itself when closed, so each save makes a new one.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setWindowModality(Qt::WindowModal);
    hideCompletionsWhenFinished(*panel);
    // Only responses get a suggested name, taken from the last segment of the request URL.
    if (response) {
        if (const auto name = suggestedBodyFileName(*flow))
            panel->selectFile(*name);
    }
    connect(panel, &QFileDialog::finished, this, [this, panel, flow, message, body](int result) {
        savePanelURLHandler(result, *panel, [&](const QString& path) {
            QSaveFile file(path);
            // A failed write leaves whatever was there before whole.
            if (!file.open(QIODevice::WriteOnly) || file.write(body->data()) != body->size() ||
                !file.commit()) {
                const QString error = file.errorString();
                file.cancelWriting();
                showModalAlert(m_window, tr("The body could not be saved."),
                               path + QStringLiteral(": ") + error);
                return;
            }
            // Only when the message still holds the body that was written.
            if (message->body() == body) {
                message->setBodySavedPath(path);
                // The store then announces the change to flowChanged listeners, this controller
                // included.
                m_core->store()->announceChanges(flow);
            }
        });
    });
    panel->open();
}

void MainWindowController::newFilter() {
    sidebarController().showPredicateFilterEditor();
}

void MainWindowController::showPreferencesWindow() {
    preferenceWindowController().showWindow();
}

void MainWindowController::import() {
    // Reachable only once the window exists, since the menu that triggers it is built with the
    // window.
    Q_ASSERT(m_window);
    // The panel is made once and reused, so it reopens in the folder last used.
    if (!m_importPanel) {
        auto* panel = new QFileDialog(m_window, tr("Import"));
        m_importPanel = panel;
        panel->setObjectName(QStringLiteral("importPanel"));
        panel->setOption(QFileDialog::DontUseNativeDialog);
        panel->setAcceptMode(QFileDialog::AcceptOpen);
        panel->setFileMode(QFileDialog::ExistingFiles);
        panel->setNameFilter(tr("HTTP Archive or Wendax Session (*.har *.wdss)"));
        panel->setWindowModality(Qt::WindowModal);
        auto* label =
            makeLabel(tr("Supported formats: HTTP Archive (.har), Wendax Session (.wdss)"),
                      ControlSize::regular);
        label->adjustSize();
        setPanelAccessory(label, 36, *panel);
        hideCompletionsWhenFinished(*panel);
        connect(panel, &QFileDialog::finished, this, [this](int result) {
            openPanelURLsHandler(result, *m_importPanel,
                                 [this](const QStringList& paths) { importFiles(paths); });
        });
    }
    m_importPanel->open();
}

void MainWindowController::importFiles(const QStringList& paths) {
    // Files are loaded one after another. A failure shows a modal alert, and the remaining files
    // are still tried.
    for (const QString& path : paths) {
        auto flows = loadDocumentFlows(path);
        if (!flows) {
            showModalAlert(m_window, tr("The file could not be imported."), flows.error());
            continue;
        }
        // Each file's flows are added as one batch, tagged with the path they came from.
        m_core->store()->addFlows(flows.value(), Flow::Origin::imported(path));
    }
}

bool MainWindowController::windowShouldClose() {
    // Without a close handler the window always closes; with one, its answer decides.
    return !m_closeHandler || m_closeHandler();
}

void MainWindowController::windowWillClose() {
    // Geometry is saved before the other windows close and before windowClosed is emitted.
    m_settings.setRawValue(windowAutosaveKey, m_window->saveGeometry());
    // Closing the main window ends the application: no other window stays behind.
    for (QWidget* other : QApplication::topLevelWidgets()) {
        // Only visible windows other than this one are closed; hidden ones are left as they are.
        if (other != m_window && other->isVisible())
            other->close();
    }
    Q_EMIT windowClosed();
}

} // namespace wendax
