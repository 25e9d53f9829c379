#include "Controllers/Main/Single/MessageView/ContentViewers/ResponseCookieViewerController.h"

namespace wendax {

ResponseCookieViewerController::ResponseCookieViewerController(QObject* parent)
    : ContentViewerController(parent) {}

ResponseCookieViewerController::~ResponseCookieViewerController() = default;

QWidget* ResponseCookieViewerController::makeView() {
    return new QWidget;
}

void ResponseCookieViewerController::messageChanged() {
    setSupported(false);
}

} // namespace wendax
