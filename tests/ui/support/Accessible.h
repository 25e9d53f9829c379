#pragma once

#include <QAccessible>
#include <QCoreApplication>
#include <QWidget>

// What assistive tools read of a widget, as the accessibility bus hands it to them.
namespace wendax::test {

inline QString accessibleName(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

inline QAccessible::Role accessibleRole(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->role() : QAccessible::NoRole;
}

// The nodes below `node` as a screen reader walks them, depth first; `enter` says which
// nodes it goes into.
template <typename Enter>
QList<QAccessibleInterface*> accessibleDescendants(QAccessibleInterface* node, Enter enter) {
    QList<QAccessibleInterface*> found;
    if (!node || !enter(node))
        return found;
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (!child)
            continue;
        found.append(child);
        found.append(accessibleDescendants(child, enter));
    }
    return found;
}

inline QList<QAccessibleInterface*> accessibleDescendants(QAccessibleInterface* node) {
    return accessibleDescendants(node, [](QAccessibleInterface*) { return true; });
}

// The objects of the windows the application lists.
inline QObjectList accessibleWindows() {
    QObjectList windows;
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; i < application->childCount(); ++i)
        windows.append(application->child(i)->object());
    return windows;
}

} // namespace wendax::test
