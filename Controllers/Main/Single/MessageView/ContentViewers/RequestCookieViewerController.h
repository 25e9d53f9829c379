#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

namespace wendax {

// The cookies a request sends.
class RequestCookieViewerController : public ContentViewerController {
    Q_OBJECT
public:
    explicit RequestCookieViewerController(QObject* parent = nullptr);
    ~RequestCookieViewerController() override;

protected:
    QWidget* makeView() override;
    void messageChanged() override;
};

} // namespace wendax
