/*
 * Switches the detail pane between the no-selection, single and multi-selection pages according to
 * how many flows the core has selected. It forwards changes of the shown flow to the single page
 * and drops references to flows that left the store. All store and core connections are made in
 * makeView, so they exist only once the view is built.
 */
#include "Controllers/Main/MainViewController.h"

#include "Controllers/Main/SelectionPages.h"
#include "Controllers/Main/Single/SingleMainController.h"
#include "app/DorvaneCore.h"

#include <QStackedWidget>

namespace wendax {

MainViewController::MainViewController(DorvaneCore& core, QObject* parent)
    : ViewController(parent), m_core(core), m_singleMain(new SingleMainController(this)),
      m_multiSelectionController(new MultiSelectionViewController(this)),
      m_noSelectionController(new NoSelectionViewController(this)) {}

MainViewController::~MainViewController() = default;

QWidget* MainViewController::makeView() {
    m_tabView = new QStackedWidget;
    m_tabView->addWidget(m_noSelectionController->view());
    m_tabView->addWidget(m_singleMain->view());
    m_tabView->addWidget(m_multiSelectionController->view());

    const FlowStore* store = m_core.store().get();
    connect(store, &FlowStore::flowChanged, this, &MainViewController::flowChanged);
    connect(store, &FlowStore::flowsRemoved, this,
            [this](FlowStore::List list) { flowsLeft(list); });
    connect(store, &FlowStore::flowsReset, this, &MainViewController::flowsLeft);
    connect(&m_core, &DorvaneCore::selectedFlowsChanged, this,
            &MainViewController::selectedFlowsChanged);
    selectedFlowsChanged();
    return m_tabView;
}

void MainViewController::selectedFlowsChanged() {
    // Before the view is built there is no stack to switch.
    if (!m_tabView)
        return;
    const auto& flows = m_core.selectedFlows();
    if (flows.isEmpty()) {
        m_tabView->setCurrentWidget(m_noSelectionController->view());
    } else if (flows.size() == 1) {
        // The flow is set before its page is brought up.
        m_singleMain->setFlow(flows.first());
        m_tabView->setCurrentWidget(m_singleMain->view());
    } else {
        m_multiSelectionController->setFlows(flows);
        m_tabView->setCurrentWidget(m_multiSelectionController->view());
    }
}

void MainViewController::flowChanged(const std::shared_ptr<Flow>& flow, FlowChanges changes) {
    // Flows are compared as objects, not by id.
    if (flow && flow == m_singleMain->flow())
        m_singleMain->flowUpdated(changes);
}

// The pages let go of flows that left the store, so their bodies are freed.
void MainViewController::flowsLeft(FlowStore::List list) {
    if (list != FlowStore::List::flows)
        return;
    const FlowStore& store = *m_core.store();
    // A flow counts as gone when the store has nothing under its id, or holds a different object
    // under that id.
    const auto gone = [&store](const Flow& flow) { return store.flow(flow.id()).get() != &flow; };
    if (const auto& shown = m_singleMain->flow(); shown && gone(*shown))
        m_singleMain->setFlow(nullptr);
    m_multiSelectionController->releaseFlows(gone);
}

} // namespace wendax
