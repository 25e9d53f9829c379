#include "Controllers/Sidebar/SidebarController.h"

namespace wendax {

SidebarController::SidebarController(DorvaneCore& core, QObject* parent)
    : ViewController(parent), m_core(core) {}

SidebarController::~SidebarController() = default;

QWidget* SidebarController::makeView() {
    return new QWidget;
}

void SidebarController::showPredicateFilterEditor() {}

} // namespace wendax
