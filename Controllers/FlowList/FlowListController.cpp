#include "Controllers/FlowList/FlowListController.h"

namespace wendax {

FlowListController::FlowListController(DorvaneCore& core, QObject* parent)
    : ViewController(parent), m_core(core) {}

FlowListController::~FlowListController() = default;

QWidget* FlowListController::makeView() {
    return new QWidget;
}

} // namespace wendax
