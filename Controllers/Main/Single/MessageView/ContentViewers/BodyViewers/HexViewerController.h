#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

namespace wendax {

// The body bytes as hex.
class HexViewerController : public ContentViewerController {
    Q_OBJECT
public:
    explicit HexViewerController(QObject* parent = nullptr);
    ~HexViewerController() override;

protected:
    QWidget* makeView() override;
    void messageChanged() override;
};

} // namespace wendax
