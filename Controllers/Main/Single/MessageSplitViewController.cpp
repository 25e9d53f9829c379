/*
 * Stacks the request and response message views in a vertical split and forwards the flow and its
 * changes to both. The response view's draggable area also moves the divider: this event filter
 * records where a left-button press started and resizes the request pane as the mouse moves.
 */
#include "Controllers/Main/Single/MessageSplitViewController.h"

#include "Controllers/Main/Single/MessageView/MessageViewController.h"
#include "Controllers/Main/SplitView.h"

#include <QMouseEvent>

namespace wendax {

MessageSplitViewController::MessageSplitViewController(QObject* parent)
    : ViewController(parent),
      m_requestViewController(new MessageViewController(MessageViewType::request, this)),
      m_responseViewController(new MessageViewController(MessageViewType::response, this)) {}

MessageSplitViewController::~MessageSplitViewController() {
    // The filter is removed so the drag area no longer calls into this controller after it is
    // destroyed.
    if (m_dragArea)
        m_dragArea->removeEventFilter(this);
}

QWidget* MessageSplitViewController::makeView() {
    auto* split = new SplitView(Qt::Vertical);
    m_splitView = split;
    QWidget* request = m_requestViewController->view();
    QWidget* response = m_responseViewController->view();
    request->setMinimumHeight(minimumPaneHeight);
    response->setMinimumHeight(minimumPaneHeight);
    split->addWidget(request);
    split->addWidget(response);
    // Only the request pane can collapse; the response pane always stays visible.
    split->setCollapsible(0, true);
    split->setCollapsible(1, false);
    // The response takes the change when the page is resized; the request keeps its height.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The initial sizes give the response pane four times the request pane's height.
    split->setSizes({initialRequestHeight, 4 * initialRequestHeight});

    m_dragArea = m_responseViewController->draggableView();
    m_dragArea->setCursor(Qt::SplitVCursor);
    m_dragArea->installEventFilter(this);
    return split;
}

bool MessageSplitViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_dragArea || !m_splitView)
        return ViewController::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        // Records the request pane's height and the cursor's screen y at the moment of the press.
        m_dragStart = std::pair{m_splitView->sizes().value(0), int(mouse->globalPosition().y())};
        // The press is consumed, so the drag area itself does not react to it.
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_dragStart)
            break;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // With a request height of 120 and a press at y 500, moving to y 530 gives a delta of 30
        // and asks for the divider at 150.
        const int delta = int(mouse->globalPosition().y()) - m_dragStart->second;
        m_splitView->moveDivider(m_dragStart->first + delta, 1);
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Moves and releases without a recorded press pass through to the normal handling.
        if (!m_dragStart)
            break;
        m_dragStart.reset();
        return true;
    default:
        break;
    }
    return ViewController::eventFilter(watched, event);
}

void MessageSplitViewController::setFlow(const std::shared_ptr<Flow>& flow) {
    m_requestViewController->setFlow(flow);
    m_responseViewController->setFlow(flow);
}

void MessageSplitViewController::flowUpdated(FlowChanges changes) {
    m_requestViewController->flowUpdated(changes);
    m_responseViewController->flowUpdated(changes);
}

} // namespace wendax
