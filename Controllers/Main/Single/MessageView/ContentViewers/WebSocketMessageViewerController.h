#pragma once

#include "Core/Flow.h"
#include "app/window/ViewController.h"

#include <QPointer>

#include <optional>

class QStackedWidget;

namespace wendax {

class CodeEditor;
class HexViewerController;

// One WebSocket message: a text in the read-only code editor, binary bytes in a hex viewer,
// or an empty page without a message. A text too long to lay out quickly waits behind a
// page with a button, as the text viewer's does.
class WebSocketMessageViewerController : public ViewController {
    Q_OBJECT
public:
    enum Page { emptyPage, textPage, hexPage, tooLargePage };

    explicit WebSocketMessageViewerController(QObject* parent = nullptr);
    ~WebSocketMessageViewerController() override;

    void setMessageContent(std::optional<FlowWebSocket::Message::Content> content);

    Page currentPage();
    CodeEditor* textView();
    // The too-large page's button: shows the text after all.
    void showTooLargeText();
    HexViewerController& hexViewerController() { return *m_hexViewerController; }

protected:
    QWidget* makeView() override;

private:
    void showMessageContent();

    std::optional<FlowWebSocket::Message::Content> m_messageContent;
    HexViewerController* m_hexViewerController;
    QPointer<QStackedWidget> m_tabView;
    QPointer<CodeEditor> m_textView;
};

} // namespace wendax
