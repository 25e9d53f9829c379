/*
 * Builds the main toolbar on demand in makeView: two switch buttons, fixed and flexible spacers,
 * the proxy status view, the export and statistics buttons, and the search field, in that order.
 * The switches' icons and titles follow the core's proxy status and the store's recording flag
 * through updateUI, which both change signals call. The status and search controllers and the two
 * popovers are made on first use and then kept. When the bar gets a parent or is shown, the event
 * filter finds the window's ActionRouter and registers named actions with it. The switches first
 * offer their action to that router and act on their own only when it does not handle it.
 */
#include "Toolbar/ToolbarController.h"

#include "Toolbar/ProxyStatusViewController.h"
#include "Toolbar/SearchFieldController.h"
#include "Toolbar/ToolbarPanels.h"
#include "app/DorvaneCore.h"
#include "app/window/ActionRouter.h"
#include "app/window/Appearance.h"
#include "app/window/Popover.h"

#include <QAction>
#include <QEvent>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>

namespace wendax {

namespace {

// Fixed width for every button made by makeButton, so the icon-only buttons line up.
constexpr int toolbarButtonWidth = 38;
constexpr int spaceWidth = 16;

// A flexible spacer expands to share leftover toolbar width; a fixed one is always spaceWidth
// wide. The object name differs between the two kinds.
QWidget* makeSpace(bool flexible) {
    auto* space = new QWidget;
    if (flexible) {
        space->setObjectName(QStringLiteral("flexibleSpace"));
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    } else {
        space->setObjectName(QStringLiteral("space"));
        space->setFixedWidth(spaceWidth);
    }
    return space;
}

} // namespace

ToolbarController::ToolbarController(DorvaneCore& core, QObject* parent)
    : ViewController(parent), m_core(core) {}

ToolbarController::~ToolbarController() = default;

QToolBar* ToolbarController::toolbar() {
    return static_cast<QToolBar*>(view());
}

// Made on the first call and parented to this controller, so later calls, makeView's included,
// return the same one.
ProxyStatusViewController& ToolbarController::proxyStatusViewController() {
    if (!m_proxyStatusViewController)
        m_proxyStatusViewController = new ProxyStatusViewController(m_core, this);
    return *m_proxyStatusViewController;
}

SearchFieldController& ToolbarController::searchFieldController() {
    if (!m_searchFieldController)
        m_searchFieldController = new SearchFieldController(*m_core.store(), this);
    return *m_searchFieldController;
}

// Tooltip and accessible name start as the same title; for the two switches, updateUI later
// rewrites both together.
QToolButton* ToolbarController::makeButton(const QString& name, const QString& title) {
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setFocusPolicy(Qt::TabFocus);
    button->setFixedWidth(toolbarButtonWidth);
    button->setToolTip(title);
    button->setAccessibleName(title);
    return button;
}

QWidget* ToolbarController::makeView() {
    auto* bar = new QToolBar;
    bar->setObjectName(QStringLiteral("mainToolbar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Neither the window's context menu nor one of its own can hide the toolbar.
    bar->toggleViewAction()->setVisible(false);
    bar->setContextMenuPolicy(Qt::PreventContextMenu);

    m_listenToggleButton = makeButton(QStringLiteral("listenToggleButton"), tr("Start Proxy"));
    connect(m_listenToggleButton, &QToolButton::clicked, this,
            &ToolbarController::toggleProxyListening);
    m_recordToggleButton = makeButton(QStringLiteral("recordToggleButton"), tr("Pause Recording"));
    connect(m_recordToggleButton, &QToolButton::clicked, this,
            &ToolbarController::toggleProxyRecording);
    m_exportButton = makeButton(QStringLiteral("exportButton"), tr("Export"));
    m_exportButton->setIcon(wendaxIcon(QStringLiteral("Share")));
    connect(m_exportButton, &QToolButton::clicked, this, &ToolbarController::toggleExportPopover);
    m_statisticsButton = makeButton(QStringLiteral("statisticsButton"), tr("Statistics"));
    m_statisticsButton->setIcon(wendaxIcon(QStringLiteral("statistics")));
    connect(m_statisticsButton, &QToolButton::clicked, this,
            &ToolbarController::toggleStatisticsPopover);

    bar->addWidget(m_listenToggleButton);
    bar->addWidget(m_recordToggleButton);
    // The two flexible spaces split the leftover width between them, keeping the status view
    // between the left and right button groups.
    bar->addWidget(makeSpace(false));
    bar->addWidget(makeSpace(false));
    bar->addWidget(makeSpace(true));
    bar->addWidget(proxyStatusViewController().view());
    bar->addWidget(makeSpace(true));
    bar->addWidget(m_exportButton);
    bar->addWidget(m_statisticsButton);
    bar->addWidget(searchFieldController().view());

    // Both signals rerun updateUI. The bar is the context object, so these connections end when
    // the bar is destroyed.
    connect(&m_core, &DorvaneCore::DorvaneCoreProxyStatusNotification, bar, [this] { updateUI(); });
    connect(m_core.store().get(), &FlowStore::recordingChanged, bar, [this] { updateUI(); });
    // Watches the bar's own events so registerWindowActions can run when the bar is reparented or
    // shown.
    bar->installEventFilter(this);

    m_playImage = wendaxIcon(QStringLiteral("Play"));
    m_stopImage = wendaxIcon(QStringLiteral("Stop"));
    m_recordImage = wendaxIcon(QStringLiteral("Record"));
    m_pauseRecordImage = wendaxIcon(QStringLiteral("Pause Record"));
    // The icons must be loaded before this first updateUI, which sets them on the switches.
    updateUI();
    return bar;
}

void ToolbarController::updateUI() {
    const bool listening = m_core.proxyStatus().isListening();
    m_listenToggleButton->setIcon(listening ? m_stopImage : m_playImage);
    const QString listenTitle = listening ? tr("Stop Proxy") : tr("Start Proxy");
    m_listenToggleButton->setToolTip(listenTitle);
    m_listenToggleButton->setAccessibleName(listenTitle);
    // Recording can be toggled only while the proxy listens.
    m_recordToggleButton->setEnabled(listening);

    const bool recording = m_core.store()->recording();
    m_recordToggleButton->setIcon(recording ? m_pauseRecordImage : m_recordImage);
    const QString recordTitle = recording ? tr("Pause Recording") : tr("Resume Recording");
    m_recordToggleButton->setToolTip(recordTitle);
    m_recordToggleButton->setAccessibleName(recordTitle);
}

void ToolbarController::toggleProxyListening() {
    // A router whose trigger handles the named action takes over. With no router yet, or when
    // trigger returns false, the toolbar switches the proxy itself.
    if (m_router && m_router->trigger(QStringLiteral("toggleProxyListening")))
        return;
    if (m_core.proxyStatus().isListening())
        m_core.stopProxy();
    else
        m_core.startProxy();
}

void ToolbarController::toggleProxyRecording() {
    if (m_router && m_router->trigger(QStringLiteral("toggleProxyRecording")))
        return;
    m_core.store()->setRecording(!m_core.store()->recording());
}

// Creates the popover on the first request, with the window as parent, and fills it with the
// chosen panel. QPointer becomes null if the popover is destroyed, so a new one is made on the
// next request.
Popover& ToolbarController::popover(QPointer<Popover>& popover, const char* name, bool statistics) {
    if (!popover) {
        popover = new Popover(toolbar()->window());
        popover->setObjectName(QLatin1String(name));
        popover->setContent(statistics ? makeStatisticsPanel(m_core, *popover, this)
                                       : makeExportPanel(m_core, *popover, this));
    }
    return *popover;
}

void ToolbarController::toggleExportPopover() {
    popover(m_exportPopover, "exportPopover", false).toggle(m_exportButton);
}

void ToolbarController::toggleStatisticsPopover() {
    popover(m_statisticsPopover, "statisticsPopover", true).toggle(m_statisticsButton);
}

void ToolbarController::focusSearchField() {
    QLineEdit* field = searchFieldController().searchField();
    // Does nothing while the field is hidden.
    if (!field->isVisible())
        return;
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

bool ToolbarController::eventFilter(QObject* watched, QEvent* event) {
    // Checked on every reparent or show, since the bar may not yet be in a window with a router
    // when it is first made; repeats for the same router are ignored further down.
    if (isViewLoaded() && watched == view() &&
        (event->type() == QEvent::ParentChange || event->type() == QEvent::Show))
        registerWindowActions();
    return ViewController::eventFilter(watched, event);
}

void ToolbarController::registerWindowActions() {
    ActionRouter* router = ActionRouter::of(toolbar());
    // No router found, or this router is already registered: nothing to do. A different router
    // gets the actions again.
    if (!router || router == m_router)
        return;
    m_router = router;
    // The lambdas hold a QPointer instead of this, so a call from the router after the controller
    // is gone does nothing.
    const QPointer<ToolbarController> self(this);
    router->setNamedAction(QStringLiteral("toggleExportPopover"), [self] {
        if (self)
            self->toggleExportPopover();
    });
    router->setNamedAction(QStringLiteral("toggleStatisticsPopover"), [self] {
        if (self)
            self->toggleStatisticsPopover();
    });
    router->setFallbackFind([self] {
        if (self)
            self->focusSearchField();
    });
}

} // namespace wendax
