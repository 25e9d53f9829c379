/*
 * Routes a window's Copy, Delete and Find shortcuts to the EditActionHandler registered on the
 * focused widget or its nearest registered ancestor in that window. Handlers sit in one
 * process-wide map keyed by widget, filled by setHandler and cleared as widgets are destroyed. Any
 * widget can find its window's router through the object name it is given, as a direct child of
 * the window. attachToMenu lets a menu's items reflect the focused handler while the menu is
 * shown. Named actions are stored callbacks that trigger() runs.
 */
#include "app/window/ActionRouter.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

namespace wendax {

namespace {

// One map shared by every router: at most one handler per widget, and the handler is not owned.
QHash<const QWidget*, EditActionHandler*>& handlers() {
    static QHash<const QWidget*, EditActionHandler*> map;
    return map;
}

} // namespace

ActionRouter::ActionRouter(QWidget* window)
    : QObject(window), m_window(window), m_copy(new QAction(tr("Copy"), this)),
      m_delete(new QAction(tr("Delete"), this)), m_find(new QAction(tr("Find..."), this)) {
    // of() looks the router up by this exact name.
    setObjectName(QStringLiteral("wendaxActionRouter"));
    m_copy->setShortcut(QKeySequence::Copy);
    m_delete->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
    m_find->setShortcut(QKeySequence::Find);
    for (QAction* action : {m_copy, m_delete, m_find}) {
        // The shortcuts fire only while focus is inside this window.
        action->setShortcutContext(Qt::WindowShortcut);
        window->addAction(action);
    }
    connect(m_copy, &QAction::triggered, this, [this] {
        if (auto* handler = focusedHandler(&EditActionHandler::canCopy))
            handler->copy();
    });
    connect(m_delete, &QAction::triggered, this, [this] {
        if (auto* handler = focusedHandler(&EditActionHandler::canDelete))
            handler->deleteSelection();
    });
    // When no handler on the focus path can find, the window-wide find callback runs, if one is
    // set.
    connect(m_find, &QAction::triggered, this, [this] {
        if (auto* handler = focusedHandler(&EditActionHandler::canFind))
            handler->find();
        else if (m_fallbackFind)
            m_fallbackFind();
    });
}

ActionRouter::~ActionRouter() = default;

ActionRouter* ActionRouter::of(const QWidget* widget) {
    if (!widget)
        return nullptr;
    const QWidget* window = widget->window();
    return window->findChild<ActionRouter*>(QStringLiteral("wendaxActionRouter"),
                                            Qt::FindDirectChildrenOnly);
}

void ActionRouter::setHandler(QWidget* widget, EditActionHandler* handler) {
    if (!handlers().contains(widget))
        QObject::connect(widget, &QObject::destroyed, [widget] { handlers().remove(widget); });
    if (handler)
        handlers().insert(widget, handler);
    else
        handlers().remove(widget);
}

void ActionRouter::setNamedAction(const QString& name, std::function<void()> action) {
    m_named.insert(name, std::move(action));
}

bool ActionRouter::trigger(const QString& name) const {
    const auto found = m_named.constFind(name);
    // Returns false for an unknown name and for a stored empty function.
    if (found == m_named.constEnd() || !*found)
        return false;
    (*found)();
    return true;
}

// The first ancestor that has a handler decides. If that handler refuses, the result is null and
// nothing further up is asked: focus in a table whose parent view has a handler that cannot copy
// makes Copy do nothing. Leaving this router's window also gives null.
EditActionHandler* ActionRouter::focusedHandler(bool (EditActionHandler::*can)() const) const {
    for (const QWidget* widget = QApplication::focusWidget(); widget;
         widget = widget->parentWidget()) {
        if (widget->window() != m_window)
            return nullptr;
        if (auto* handler = handlers().value(widget))
            return (handler->*can)() ? handler : nullptr;
        if (widget->isWindow())
            break;
    }
    return nullptr;
}

void ActionRouter::attachToMenu(QMenu* menu) {
    connect(menu, &QMenu::aboutToShow, this, &ActionRouter::updateActions);
    // Re-enabling on hide keeps the shortcuts from staying blocked by the state seen at the last
    // menu opening; the real check runs when the action is triggered.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        for (QAction* action : {m_copy, m_delete, m_find})
            action->setEnabled(true);
    });
}

void ActionRouter::updateActions() {
    m_copy->setEnabled(focusedHandler(&EditActionHandler::canCopy) != nullptr);
    m_delete->setEnabled(focusedHandler(&EditActionHandler::canDelete) != nullptr);
    // Find always has somewhere to go: a view's own find or the window's.
    m_find->setEnabled(true);
}

} // namespace wendax
