#include "PreferenceViews/PreferenceWindowController.h"

#include "PreferenceViews/HTTPSPreferenceViewController.h"
#include "PreferenceViews/InterfacePreferenceViewController.h"
#include "PreferenceViews/ProxyPreferenceViewController.h"
#include "app/DorvaneCore.h"
#include "app/ProxyConfigWatcher.h"

#include <QAction>
#include <QActionGroup>
#include <QKeyEvent>
#include <QToolBar>
#include <QVBoxLayout>

namespace wendax {

PreferenceWindowController::PreferenceWindowController(DorvaneCore& core, QObject* parent)
    : QObject(parent), m_core(core),
      m_general(new InterfacePreferenceViewController(core.settings(), this)),
      m_network(new ProxyPreferenceViewController(core.settings(), this)),
      m_https(new HTTPSPreferenceViewController(core, this)), m_panes{m_general, m_network,
                                                                      m_https} {}

PreferenceWindowController::~PreferenceWindowController() {
    // A top-level window has no parent to take it.
    delete m_window.data();
}

QToolBar* PreferenceWindowController::toolbar() const {
    return m_toolbar;
}

void PreferenceWindowController::makeWindow() {
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setObjectName(QStringLiteral("preferencesWindow"));
    // Without a window manager there is no other way to close it from the keyboard.
    m_window->installEventFilter(this);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window takes the size of the pane shown; the panes are not resizable.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_toolbar = new QToolBar(m_window);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    m_paneActions = new QActionGroup(m_toolbar);
    m_paneActions->setExclusive(true);
    for (PreferencePane* pane : m_panes) {
        QAction* action = m_toolbar->addAction(pane->toolbarItemImage(), pane->toolbarItemLabel());
        action->setObjectName(pane->identifier());
        action->setCheckable(true);
        m_paneActions->addAction(action);
        connect(action, &QAction::triggered, this, [this, pane] { selectPane(pane); });
    }
    layout->addWidget(m_toolbar);

    // Connection settings changed from here on (on any pane, or elsewhere) restart the proxy.
    m_watcher = new ProxyConfigWatcher(m_core.settings(), m_core, this);
}

bool PreferenceWindowController::eventFilter(QObject* watched, QEvent* event) {
    // A key reaches the window itself only when the focused control left it unused.
    if (watched == m_window && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
        m_window->close();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void PreferenceWindowController::selectPane(PreferencePane* pane) {
    if (!m_window || !pane || !m_panes.contains(pane))
        return;
    if (pane == m_current && m_window->isVisible())
        return; // already in front of the user
    QWidget* view = pane->view();
    if (view->parentWidget() != m_window) {
        view->hide();
        m_window->layout()->addWidget(view);
    }
    pane->viewWillAppear();
    if (m_current && m_current != pane && m_current->isViewLoaded())
        m_current->view()->hide();
    m_current = pane;
    view->show();
    for (QAction* action : m_paneActions->actions())
        action->setChecked(action->objectName() == pane->identifier());
    m_window->setWindowTitle(pane->toolbarItemLabel());
}

void PreferenceWindowController::showWindow() {
    if (!m_window)
        makeWindow();
    // The pane is brought up to date each time it is about to be seen.
    selectPane(m_current ? m_current : m_panes.first());
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace wendax
