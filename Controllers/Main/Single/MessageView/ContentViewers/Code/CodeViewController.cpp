#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeViewController.h"

namespace wendax {

CodeViewController::CodeViewController(CodeViewControllerType type, QObject* parent)
    : ContentViewerController(parent), m_type(type) {}

CodeViewController::~CodeViewController() = default;

QWidget* CodeViewController::makeView() {
    return new QWidget;
}

void CodeViewController::messageChanged() {
    setSupported(false);
}

} // namespace wendax
