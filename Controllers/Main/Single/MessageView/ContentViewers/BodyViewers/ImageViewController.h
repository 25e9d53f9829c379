#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

namespace wendax {

// An image body, decoded when its tab is shown.
class ImageViewController : public BodyViewerController {
    Q_OBJECT
public:
    explicit ImageViewController(QObject* parent = nullptr);
    ~ImageViewController() override;

protected:
    QWidget* makeView() override;
    bool showBody(const std::shared_ptr<FlowBody>& body,
                  const std::optional<QString>& mime) override;
};

} // namespace wendax
