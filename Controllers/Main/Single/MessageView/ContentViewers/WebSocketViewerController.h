#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"

#include <QPointer>

class QLabel;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace wendax {

class WebSocketMessageTableController;
class WebSocketMessageViewerController;

// The state line of a WebSocket conversation.
struct WebSocketState {
    enum class Kind { none, connected, closed, error };
    Kind kind = Kind::none;
    QString text;

    // "Error" when the flow failed, "Closed by server. Code: 1000. Reason: bye." once
    // closed, else "Connected"; none without a record.
    static WebSocketState of(const FlowWebSocket* webSocket, const std::optional<QString>& error);
    friend bool operator==(const WebSocketState&, const WebSocketState&) = default;
};

// A WebSocket conversation: its state, the table of messages as they pass, newest last,
// and the selected message. Supported while the response has a WebSocket record.
class WebSocketViewerController : public ContentViewerController {
    Q_OBJECT
public:
    enum Page { noMessagesPage, messagesPage };
    // Nearest the table/message divider comes to either edge.
    static constexpr int dividerMargin = 200;

    explicit WebSocketViewerController(QObject* parent = nullptr);
    ~WebSocketViewerController() override;

    WebSocketMessageTableController& messageTableController() { return *m_messageTableController; }
    WebSocketMessageViewerController& messageViewerController() {
        return *m_messageViewerController;
    }
    const std::shared_ptr<FlowHttpResponse>& responseMessage() const { return m_responseMessage; }

    const WebSocketState& state() const { return m_state; }
    QLabel* stateIcon();
    QLabel* stateText();
    QToolButton* nowToggler();
    QSplitter* splitView();
    Page currentPage();

protected:
    QWidget* makeView() override;
    void messageChanged() override;
    void messageContentChanged(FlowChanges changes) override;

private:
    void webSocketChanged();
    void messagesChanged();
    void showAppendedMessages();
    void updateStateUI();
    void selectedMessageChanged();

    WebSocketMessageTableController* m_messageTableController;
    WebSocketMessageViewerController* m_messageViewerController;
    std::shared_ptr<FlowHttpResponse> m_responseMessage;
    WebSocketState m_state;
    bool m_appendPending = false;

    QPointer<QStackedWidget> m_tabView;
    QPointer<QLabel> m_stateIcon;
    QPointer<QLabel> m_stateText;
    QPointer<QToolButton> m_nowToggler;
    QPointer<QSplitter> m_splitView;
};

} // namespace wendax
