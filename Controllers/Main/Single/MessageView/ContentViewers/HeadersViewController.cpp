#include "Controllers/Main/Single/MessageView/ContentViewers/HeadersViewController.h"

namespace wendax {

HeadersViewController::HeadersViewController(QObject* parent) : ContentViewerController(parent) {}

HeadersViewController::~HeadersViewController() = default;

QWidget* HeadersViewController::makeView() {
    return new QWidget;
}

void HeadersViewController::messageChanged() {
    setSupported(false);
}

} // namespace wendax
