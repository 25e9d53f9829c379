#include "app/window/Accessibility.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QFocusFrame>
#include <QHash>
#include <QMenu>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

namespace wendax {

namespace {

constexpr char staticTextProperty[] = "wendaxStaticText";
constexpr char popupWindowProperty[] = "wendaxPopupWindow";

// The children Qt would list for `widget`, less those that are not on screen: hidden ones,
// and panes a splitter keeps at no size.
QObjectList shownChildren(const QWidget* widget) {
    QObjectList shown;
    for (QObject* object : widget->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isWindow() || child->isHidden() || child->size().isEmpty() ||
            qobject_cast<QFocusFrame*>(child) || qobject_cast<QMenu*>(child))
            continue;
        const QString name = child->objectName();
        if (name == QLatin1String("qt_rubberband") ||
            name == QLatin1String("qt_qmainwindow_extended_splitter") ||
            name == QLatin1String("qt_spinbox_lineedit"))
            continue;
        shown.append(child);
    }
    return shown;
}

// The interface of the child at `index` of a list of children, or none.
QAccessibleInterface* listedChild(const QObjectList& children, int index) {
    if (index < 0 || index >= children.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(children.at(index));
}

int listedIndex(const QObjectList& children, const QAccessibleInterface* child) {
    if (!child || !child->object())
        return -1;
    return int(children.indexOf(child->object()));
}

// A widget that only holds others, as Qt shows it, but with only its children on screen.
class ContainerAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    int childCount() const override { return int(shownChildren(widget()).size()); }
    QAccessibleInterface* child(int index) const override {
        return listedChild(shownChildren(widget()), index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return listedIndex(shownChildren(widget()), child);
    }
};

// The application with its shown windows, open popovers among them: Qt's own leaves every
// popup window out, so a panel shown as a popover would not be reachable at all.
class ApplicationAccessible : public QAccessibleObject {
public:
    ApplicationAccessible() : QAccessibleObject(qApp) {}

    QWindow* window() const override { return nullptr; }
    QAccessibleInterface* parent() const override { return nullptr; }
    int childCount() const override { return int(windows().size()); }
    QAccessibleInterface* child(int index) const override { return listedChild(windows(), index); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return listedIndex(windows(), child);
    }
    QAccessibleInterface* focusChild() const override {
        if (QWindow* focused = QGuiApplication::focusWindow())
            return focused->accessibleRoot();
        return nullptr;
    }
    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Name:
            return QCoreApplication::applicationName();
        case QAccessible::Description:
            return QCoreApplication::applicationFilePath();
        default:
            return {};
        }
    }
    QAccessible::Role role() const override { return QAccessible::Application; }
    QAccessible::State state() const override { return {}; }

private:
    static QObjectList windows() {
        QObjectList list;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->type() == Qt::Desktop || !window->isVisible())
                continue;
            QAccessibleInterface* root = window->accessibleRoot();
            QObject* object = root ? root->object() : nullptr;
            if (!object)
                continue;
            // Menus and completion lists are reached through the control that opens them.
            if (window->type() == Qt::Popup && !object->property(popupWindowProperty).toBool())
                continue;
            list.append(object);
        }
        return list;
    }
};

// Qt's own helper buttons carry no text; a screen reader would read "button" alone.
void nameHelperButton(QWidget* widget) {
    if (!widget->accessibleName().isEmpty())
        return;
    if (widget->objectName() == QLatin1String("qt_toolbar_ext_button")) {
        widget->setAccessibleName(QCoreApplication::translate("Accessibility", "More Items"));
        return;
    }
    const auto* button = qobject_cast<QToolButton*>(widget);
    const QAction* action = button ? button->defaultAction() : nullptr;
    if (action && action->objectName() == QLatin1String("_q_qlineeditclearaction"))
        widget->setAccessibleName(QCoreApplication::translate("Accessibility", "Clear"));
}

// Called for each class of an object, most derived first, ahead of Qt's own factory.
QAccessibleInterface* makeInterface(const QString& className, QObject* object) {
    if (!object)
        return nullptr;
    if (object == qApp)
        return new ApplicationAccessible;
    if (!object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (widget->property(staticTextProperty).toBool())
        return new QAccessibleWidget(widget, QAccessible::StaticText);
    if (widget->property(popupWindowProperty).toBool())
        return new ContainerAccessible(widget, QAccessible::Window);
    if (className == QLatin1String("QToolButton")) {
        nameHelperButton(widget);
        return nullptr; // Qt's own interface, with the name
    }
    // Plain containers, with the roles Qt gives them; any class Qt knows more about has been
    // answered by Qt before its base class comes up here.
    static const QHash<QString, QAccessible::Role> containers = {
        {QStringLiteral("QWidget"), QAccessible::Client},
        {QStringLiteral("QFrame"), QAccessible::Border},
        {QStringLiteral("QStackedWidget"), QAccessible::LayeredPane},
        {QStringLiteral("QSplitter"), QAccessible::Splitter},
        {QStringLiteral("QToolBar"), QAccessible::ToolBar},
        {QStringLiteral("QScrollArea"), QAccessible::Client},
    };
    if (const auto found = containers.constFind(className); found != containers.constEnd())
        return new ContainerAccessible(widget, *found);
    return nullptr;
}

} // namespace

void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(makeInterface);
        // An application interface made before (an assistive tool that asked early) is Qt's.
        QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
        if (application && !dynamic_cast<ApplicationAccessible*>(application))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(application));
        return true;
    }();
    Q_UNUSED(installed);
}

void exposeAsStaticText(QWidget* widget) {
    installAccessibility();
    widget->setProperty(staticTextProperty, true);
}

void exposeAsPopupWindow(QWidget* popup) {
    installAccessibility();
    popup->setProperty(popupWindowProperty, true);
}

} // namespace wendax
