#include "Toolbar/ToolbarController.h"

#include <QToolBar>

namespace wendax {

ToolbarController::ToolbarController(DorvaneCore& core, QObject* parent)
    : ViewController(parent), m_core(core) {}

ToolbarController::~ToolbarController() = default;

QToolBar* ToolbarController::toolbar() {
    return static_cast<QToolBar*>(view());
}

void ToolbarController::focusSearchField() {}

QWidget* ToolbarController::makeView() {
    auto* bar = new QToolBar;
    bar->setObjectName(QStringLiteral("mainToolbar"));
    bar->setMovable(false);
    return bar;
}

} // namespace wendax
