#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

namespace wendax {

// A WebSocket conversation: state, messages, and the selected message.
class WebSocketViewerController : public ContentViewerController {
    Q_OBJECT
public:
    explicit WebSocketViewerController(QObject* parent = nullptr);
    ~WebSocketViewerController() override;

protected:
    QWidget* makeView() override;
    void messageChanged() override;
};

} // namespace wendax
