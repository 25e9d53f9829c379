#include "Controllers/Main/Single/MessageView/ContentViewers/Code/TextViewerController.h"

namespace wendax {

TextViewerController::TextViewerController(QObject* parent) : ContentViewerController(parent) {}

TextViewerController::~TextViewerController() = default;

QWidget* TextViewerController::makeView() {
    return new QWidget;
}

void TextViewerController::messageChanged() {
    setSupported(false);
}

} // namespace wendax
