#include "Controllers/FlowList/FlowListController.h"

#include "Controllers/FlowList/ConnectionListController.h"
#include "Controllers/FlowList/FlowListToolbarController.h"

#include <QFrame>
#include <QVBoxLayout>

namespace wendax {

FlowListController::FlowListController(DorvaneCore& core, QObject* parent)
    : ViewController(parent), m_core(core),
      m_toolbarController(new FlowListToolbarController(core, this)),
      m_connectionListController(new ConnectionListController(core, this)) {}

FlowListController::~FlowListController() {
    // The pane holds the children's views; let their controllers end them first.
    delete m_connectionListController;
    delete m_toolbarController;
}

QWidget* FlowListController::makeView() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("flowListPane"));
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The strip first, so it hears the counts the list tells as its view is made.
    layout->addWidget(m_toolbarController->view());
    auto* line = new QFrame(pane);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    connect(m_connectionListController,
            &ConnectionListController::DorvaneFlowCountChangedNotification, m_toolbarController,
            &FlowListToolbarController::flowCountChanged);
    connect(m_toolbarController, &FlowListToolbarController::DorvaneScrollToBottomNotification,
            m_connectionListController, &ConnectionListController::scrollToBottom);
    layout->addWidget(m_connectionListController->view(), 1);
    return pane;
}

} // namespace wendax
