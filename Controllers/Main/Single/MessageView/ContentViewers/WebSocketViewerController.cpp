#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketViewerController.h"

namespace wendax {

WebSocketViewerController::WebSocketViewerController(QObject* parent)
    : ContentViewerController(parent) {}

WebSocketViewerController::~WebSocketViewerController() = default;

QWidget* WebSocketViewerController::makeView() {
    return new QWidget;
}

void WebSocketViewerController::messageChanged() {
    setSupported(false);
}

} // namespace wendax
