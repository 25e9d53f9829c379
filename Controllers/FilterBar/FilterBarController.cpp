#include "Controllers/FilterBar/FilterBarController.h"

namespace wendax {

FilterBarController::FilterBarController(FlowStore& store, QObject* parent)
    : ViewController(parent), m_store(store) {}

FilterBarController::~FilterBarController() = default;

QWidget* FilterBarController::makeView() {
    return new QWidget;
}

} // namespace wendax
