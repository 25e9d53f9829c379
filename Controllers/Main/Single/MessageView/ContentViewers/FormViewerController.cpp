#include "Controllers/Main/Single/MessageView/ContentViewers/FormViewerController.h"

namespace wendax {

FormViewerController::FormViewerController(FormType type, QObject* parent)
    : ContentViewerController(parent), m_type(type) {}

FormViewerController::~FormViewerController() = default;

QWidget* FormViewerController::makeView() {
    return new QWidget;
}

void FormViewerController::messageChanged() {
    setSupported(false);
}

} // namespace wendax
