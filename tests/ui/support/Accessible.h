#pragma once

#include <QAccessible>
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

} // namespace wendax::test
