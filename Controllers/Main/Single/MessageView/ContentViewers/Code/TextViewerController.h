#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

namespace wendax {

// The body as text, formatted and highlighted when it is code.
class TextViewerController : public ContentViewerController {
    Q_OBJECT
public:
    explicit TextViewerController(QObject* parent = nullptr);
    ~TextViewerController() override;

protected:
    QWidget* makeView() override;
    void messageChanged() override;
};

} // namespace wendax
