#include "app/window/Accessibility.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace wendax {

namespace {

constexpr char staticTextProperty[] = "wendaxStaticText";

QAccessibleInterface* staticTextInterface(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || !object->property(staticTextProperty).toBool())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StaticText);
}

} // namespace

void exposeAsStaticText(QWidget* widget) {
    static const bool installed = [] {
        QAccessible::installFactory(staticTextInterface);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(staticTextProperty, true);
}

} // namespace wendax
