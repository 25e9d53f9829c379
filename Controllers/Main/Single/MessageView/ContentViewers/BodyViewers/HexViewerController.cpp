#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexViewerController.h"

namespace wendax {

HexViewerController::HexViewerController(QObject* parent) : ContentViewerController(parent) {}

HexViewerController::~HexViewerController() = default;

QWidget* HexViewerController::makeView() {
    return new QWidget;
}

void HexViewerController::messageChanged() {
    setSupported(false);
}

} // namespace wendax
