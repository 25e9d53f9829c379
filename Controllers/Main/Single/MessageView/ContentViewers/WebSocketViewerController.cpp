/*
 * Shows the WebSocket conversation of an HTTP response: a state line with icon, text and a "now"
 * toggle above a stacked widget holding either an empty page or a split of the message table and
 * the message viewer. `messageChanged` picks up the response and its record,
 * `messageContentChanged` batches appended messages through one queued call per store update and
 * refreshes the state on close or error, and the table's selection flows through
 * `selectedMessageChanged` into the viewer. The toggle and the table's sticking flag mirror each
 * other in both directions.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketViewerController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketMessageTableController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketMessageViewerController.h"
#include "app/window/Appearance.h"
#include "app/window/Controls.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace wendax {

namespace {

constexpr int iconSide = 12;

// Kind none maps to an empty name, which makes `updateStateUI` clear the icon.
QString stateIconName(WebSocketState::Kind kind) {
    switch (kind) {
    case WebSocketState::Kind::connected:
        return QStringLiteral("StatusAvailable");
    case WebSocketState::Kind::closed:
        return QStringLiteral("StatusNone");
    case WebSocketState::Kind::error:
        return QStringLiteral("StatusUnavailable");
    case WebSocketState::Kind::none:
        break;
    }
    return {};
}

} // namespace

WebSocketState WebSocketState::of(const FlowWebSocket* webSocket,
                                  const std::optional<QString>& error) {
    // The checks go in order: no record, then a flow error, then a close message, then connected,
    // so an error wins over a close.
    if (!webSocket)
        return {};
    if (error)
        return {Kind::error, QStringLiteral("Error")};
    if (const auto& close = webSocket->closeMessage()) {
        QString text = QStringLiteral("Closed by ") +
                       (close->sender == FlowWebSocket::Sender::server ? QStringLiteral("server")
                                                                       : QStringLiteral("client")) +
                       QStringLiteral(". Code: ") + QString::number(close->content.code) + u'.';
        // Example: a client close with code 1001 and an empty reason reads "Closed by client.
        // Code: 1001." with no reason part.
        if (close->content.reason && !close->content.reason->isEmpty())
            text += QStringLiteral(" Reason: ") + *close->content.reason + u'.';
        return {Kind::closed, text};
    }
    return {Kind::connected, QStringLiteral("Connected")};
}

WebSocketViewerController::WebSocketViewerController(QObject* parent)
    : ContentViewerController(parent),
      m_messageTableController(new WebSocketMessageTableController(this)),
      m_messageViewerController(new WebSocketMessageViewerController(this)) {
    // Each selection change in the table is passed on to the message viewer.
    connect(m_messageTableController, &WebSocketMessageTableController::selectedMessageChanged,
            this, &WebSocketViewerController::selectedMessageChanged);
}

// The inner controllers' views sit in ours: they go first, while ours still holds them.
WebSocketViewerController::~WebSocketViewerController() {
    // Disconnecting first keeps anything the table controller emits while it is deleted from
    // reaching `selectedMessageChanged`.
    disconnect(m_messageTableController, nullptr, this, nullptr);
    delete m_messageTableController;
    delete m_messageViewerController;
}

QLabel* WebSocketViewerController::stateIcon() {
    view();
    return m_stateIcon;
}

QLabel* WebSocketViewerController::stateText() {
    view();
    return m_stateText;
}

QToolButton* WebSocketViewerController::nowToggler() {
    view();
    return m_nowToggler;
}

QSplitter* WebSocketViewerController::splitView() {
    view();
    return m_splitView;
}

WebSocketViewerController::Page WebSocketViewerController::currentPage() {
    view();
    return Page(m_tabView->currentIndex());
}

QWidget* WebSocketViewerController::makeView() {
    auto* root = new QWidget;

    auto* stateLine = new QWidget(root);
    auto* stateLayout = new QHBoxLayout(stateLine);
    stateLayout->setContentsMargins(8, 3, 8, 3);
    stateLayout->setSpacing(6);
    m_stateIcon = new QLabel(stateLine);
    m_stateIcon->setFixedSize(iconSide, iconSide);
    m_stateText = makeLabel(QString(), ControlSize::small, stateLine);
    m_stateText->setAccessibleDescription(tr("WebSocket state"));
    m_stateText->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* toggle = new QToolButton(stateLine);
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setText(tr("now"));
    toggle->setAccessibleName(tr("now"));
    toggle->setToolTip(tr("Keep the newest message in view"));
    toggle->setIcon(toggleIcon(QStringLiteral("FlowListNow"), 14));
    toggle->setIconSize(QSize(14, 14));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setFont(controlFont(ControlSize::small));
    m_nowToggler = toggle;
    stateLayout->addWidget(m_stateIcon);
    stateLayout->addWidget(m_stateText, 1);
    stateLayout->addWidget(toggle);

    auto* line = new QFrame(root);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);

    m_tabView = new QStackedWidget(root);
    // This blank widget is `noMessagesPage`; the split added below is `messagesPage`, matching
    // `Page` order.
    m_tabView->addWidget(new QWidget);
    m_splitView = new QSplitter(Qt::Horizontal);
    m_splitView->setChildrenCollapsible(false);
    QWidget* table = m_messageTableController->view();
    QWidget* viewer = m_messageViewerController->view();
    // Neither side may come nearer than the margin to its edge.
    table->setMinimumWidth(dividerMargin);
    viewer->setMinimumWidth(dividerMargin);
    m_splitView->addWidget(table);
    m_splitView->addWidget(viewer);
    // The table, one message a line, gets the larger share; the viewer shows one message.
    m_splitView->setStretchFactor(0, 3);
    m_splitView->setStretchFactor(1, 2);
    m_tabView->addWidget(m_splitView);

    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(stateLine);
    layout->addWidget(line);
    layout->addWidget(m_tabView, 1);

    // The toggle starts from the table controller's flag. Clicks set the flag, and flag changes
    // set the toggle; `setChecked` does not emit `clicked`, so the two do not loop.
    toggle->setChecked(m_messageTableController->stickToNewest());
    connect(toggle, &QToolButton::clicked, m_messageTableController,
            &WebSocketMessageTableController::setStickToNewest);
    connect(m_messageTableController, &WebSocketMessageTableController::stickToNewestChanged,
            toggle, &QToolButton::setChecked);

    // Applies the page and state worked out before the view existed.
    messagesChanged();
    updateStateUI();
    return root;
}

void WebSocketViewerController::messageChanged() {
    const auto& current = message();
    // Only a response can carry a WebSocket record; any other message leaves none, which makes the
    // tab unsupported.
    m_responseMessage = current && current->type() == HttpMessageType::Response
                            ? std::static_pointer_cast<FlowHttpResponse>(current)
                            : nullptr;
    webSocketChanged();
    messagesChanged();
    updateStateUI();
}

void WebSocketViewerController::messageContentChanged(FlowChanges changes) {
    // The store announces each message on its own; the rows of one store update go into the
    // table together, once the update is through.
    if ((changes & FlowChange::WebSocketMessagesAppended) && !m_appendPending) {
        // The flag keeps further announcements before the queued call runs from queuing another.
        m_appendPending = true;
        QMetaObject::invokeMethod(this, &WebSocketViewerController::showAppendedMessages,
                                  Qt::QueuedConnection);
    }
    // A close or an error changes the state line.
    if (changes & (FlowChanges(FlowChange::WebSocketClose) | FlowChange::Error))
        updateStateUI();
}

void WebSocketViewerController::showAppendedMessages() {
    // Cleared first, so announcements from a later store update queue a new call.
    m_appendPending = false;
    m_messageTableController->messagesAppended();
    messagesChanged();
}

void WebSocketViewerController::webSocketChanged() {
    const auto webSocket = m_responseMessage ? m_responseMessage->webSocket() : nullptr;
    // The tab is supported just while the response has a record.
    setSupported(webSocket != nullptr);
    // Another record: the rows and the selection go, and the message viewer empties.
    if (webSocket != m_messageTableController->webSocket())
        m_messageTableController->setWebSocket(webSocket);
}

void WebSocketViewerController::messagesChanged() {
    if (!m_tabView)
        return;
    const auto& webSocket = m_messageTableController->webSocket();
    const bool any = webSocket && !webSocket->messages().isEmpty();
    // The page follows the record's messages, so a record with no messages shows the blank page.
    m_tabView->setCurrentIndex(any ? messagesPage : noMessagesPage);
}

void WebSocketViewerController::updateStateUI() {
    const FlowWebSocket* webSocket =
        m_responseMessage ? m_responseMessage->webSocket().get() : nullptr;
    const auto flow = m_responseMessage ? m_responseMessage->flow() : nullptr;
    // A record without its flow (removed while shown) shows no state rather than a stale one.
    m_state = flow ? WebSocketState::of(webSocket, flow->error()) : WebSocketState{};
    if (!m_stateText)
        return;
    m_stateText->setText(m_state.text);
    const QString icon = stateIconName(m_state.kind);
    if (icon.isEmpty())
        m_stateIcon->clear();
    else
        m_stateIcon->setPixmap(wendaxIcon(icon).pixmap(QSize(iconSide, iconSide)));
}

void WebSocketViewerController::selectedMessageChanged() {
    const FlowWebSocket::Message* selected = m_messageTableController->selectedMessage();
    // The viewer gets its own copy of the content, or nothing when no row is selected, which shows
    // its empty page.
    m_messageViewerController->setMessageContent(selected ? std::optional(selected->content)
                                                          : std::nullopt);
}

} // namespace wendax
