#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace wendax {

// What a view does with the window's Copy, Delete and Find while it (or a child) has focus.
class EditActionHandler {
public:
    virtual ~EditActionHandler() = default;
    virtual bool canCopy() const { return false; }
    virtual void copy() {}
    virtual bool canDelete() const { return false; }
    virtual void deleteSelection() {}
    // Find: true when the view takes it (e.g. opens its own find bar).
    virtual bool canFind() const { return false; }
    virtual void find() {}
};

// The window's edit actions and the named actions its controllers answer. Copy, Delete
// (Delete and Backspace) and Find go to the nearest handler from the focused widget upwards;
// Find falls back to the window's own find (the toolbar's search field). Text widgets keep
// their own Copy and Delete keys. One router per main window, a child of it.
class ActionRouter : public QObject {
    Q_OBJECT
public:
    explicit ActionRouter(QWidget* window);
    ~ActionRouter() override;

    // The router of the window `widget` is in, or null.
    static ActionRouter* of(const QWidget* widget);

    // `handler` serves `widget` and its children for as long as `widget` lives.
    static void setHandler(QWidget* widget, EditActionHandler* handler);

    QAction* copyAction() const { return m_copy; }
    QAction* deleteAction() const { return m_delete; }
    QAction* findAction() const { return m_find; }

    void setFallbackFind(std::function<void()> find) { m_fallbackFind = std::move(find); }

    // Window-level actions by name (e.g. "toggleStatisticsPopover"), so a view can reach a
    // controller it does not know.
    void setNamedAction(const QString& name, std::function<void()> action);
    bool hasNamedAction(const QString& name) const { return m_named.contains(name); }
    bool trigger(const QString& name) const;

    // The edit actions stay enabled for their keys (a view without a handler ignores them);
    // a menu showing them enables them from the focused view while it is open.
    void attachToMenu(QMenu* menu);
    void updateActions();

private:
    EditActionHandler* focusedHandler(bool (EditActionHandler::*can)() const) const;

    QWidget* m_window;
    QAction* m_copy;
    QAction* m_delete;
    QAction* m_find;
    std::function<void()> m_fallbackFind;
    QHash<QString, std::function<void()>> m_named;
};

} // namespace wendax
