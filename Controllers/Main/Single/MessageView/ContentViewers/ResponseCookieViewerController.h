#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

namespace wendax {

// The cookies a response sets.
class ResponseCookieViewerController : public ContentViewerController {
    Q_OBJECT
public:
    explicit ResponseCookieViewerController(QObject* parent = nullptr);
    ~ResponseCookieViewerController() override;

protected:
    QWidget* makeView() override;
    void messageChanged() override;
};

} // namespace wendax
