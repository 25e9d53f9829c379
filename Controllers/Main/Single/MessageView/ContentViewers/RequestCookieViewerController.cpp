#include "Controllers/Main/Single/MessageView/ContentViewers/RequestCookieViewerController.h"

namespace wendax {

RequestCookieViewerController::RequestCookieViewerController(QObject* parent)
    : ContentViewerController(parent) {}

RequestCookieViewerController::~RequestCookieViewerController() = default;

QWidget* RequestCookieViewerController::makeView() {
    return new QWidget;
}

void RequestCookieViewerController::messageChanged() {
    setSupported(false);
}

} // namespace wendax
