#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/ImageViewController.h"

namespace wendax {

ImageViewController::ImageViewController(QObject* parent) : BodyViewerController(parent) {}

ImageViewController::~ImageViewController() = default;

QWidget* ImageViewController::makeView() {
    return new QWidget;
}

bool ImageViewController::showBody(const std::shared_ptr<FlowBody>& body,
                                   const std::optional<QString>& mime) {
    Q_UNUSED(body);
    Q_UNUSED(mime);
    return false;
}

} // namespace wendax
