/*
 * Stacks a flow's summary over its request and response split and passes each flow assignment and
 * change notice on to both child controllers, the summary first.
 */
#include "Controllers/Main/Single/SingleMainController.h"

#include "Controllers/Main/Single/MessageSplitViewController.h"
#include "Controllers/Main/Single/SummaryViewController.h"
#include "Controllers/Main/SplitView.h"

namespace wendax {

// Both children are made here as children of this controller, so setFlow and flowUpdated work
// before the view exists.
SingleMainController::SingleMainController(QObject* parent)
    : ViewController(parent), m_summaryViewController(new SummaryViewController(this)),
      m_messageSplitViewController(new MessageSplitViewController(this)) {}

SingleMainController::~SingleMainController() = default;

QWidget* SingleMainController::makeView() {
    auto* split = new SplitView(Qt::Vertical);
    m_splitView = split;
    split->addWidget(m_summaryViewController->view());
    split->addWidget(m_messageSplitViewController->view());
    // The summary keeps its height; the divider under it does not move.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // Handle 1 is the divider between the two panes; disabling it and giving it the arrow cursor
    // keeps the user from dragging it.
    split->handle(1)->setEnabled(false);
    split->handle(1)->setCursor(Qt::ArrowCursor);
    return split;
}

void SingleMainController::setFlow(std::shared_ptr<Flow> flow) {
    m_flow = std::move(flow);
    m_summaryViewController->setFlow(m_flow);
    m_messageSplitViewController->setFlow(m_flow);
}

void SingleMainController::flowUpdated(FlowChanges changes) {
    m_summaryViewController->flowUpdated(changes);
    m_messageSplitViewController->flowUpdated(changes);
}

} // namespace wendax
