#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

namespace wendax {

// A JSON body as an expandable tree.
class JSONViewerController : public BodyViewerController {
    Q_OBJECT
public:
    explicit JSONViewerController(QObject* parent = nullptr);
    ~JSONViewerController() override;

protected:
    QWidget* makeView() override;
    bool showBody(const std::shared_ptr<FlowBody>& body,
                  const std::optional<QString>& mime) override;
};

} // namespace wendax
