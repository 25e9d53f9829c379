#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONViewerController.h"

namespace wendax {

JSONViewerController::JSONViewerController(QObject* parent) : BodyViewerController(parent) {}

JSONViewerController::~JSONViewerController() = default;

QWidget* JSONViewerController::makeView() {
    return new QWidget;
}

bool JSONViewerController::showBody(const std::shared_ptr<FlowBody>& body,
                                    const std::optional<QString>& mime) {
    Q_UNUSED(body);
    Q_UNUSED(mime);
    return false;
}

} // namespace wendax
