/*
 * Keeps a panel's flow list following one of three sources chosen in a scope pop-up.
 * flowSelectionChanged drops the old connections, picks the source from the pop-up's text,
 * connects to the signals that announce its changes and delivers the current list at once. Each
 * delivery points m_source at the source list, records whether the change was an append and emits
 * flowsChanged. When the popover closes, unsubscribe copies the list into m_flows, so flows()
 * stays valid and fixed. attachPopover ties following to the popover showing and closing.
 */
#include "Toolbar/FlowScopedPanelController.h"

#include "Core/FlowStore.h"
#include "app/DorvaneCore.h"
#include "app/window/Controls.h"
#include "app/window/Popover.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace wendax {

QString FlowScopedPanelController::title(ScopeChoice scope) {
    switch (scope) {
    case ScopeChoice::listed:
        return tr("Listed");
    case ScopeChoice::selected:
        return tr("Selected");
    case ScopeChoice::all:
        // `all` falls through to the return below, so a value outside the enum also gets "All".
        break;
    }
    return tr("All");
}

FlowScopedPanelController::FlowScopedPanelController(DorvaneCore& core, QObject* parent)
    : ViewController(parent), m_core(core) {}

FlowScopedPanelController::~FlowScopedPanelController() {
    unsubscribe();
}

QComboBox* FlowScopedPanelController::flowScopeSelectionButton() {
    if (!m_flowScopeSelectionButton) {
        auto* button = new QComboBox;
        button->setObjectName(QStringLiteral("flowScopeSelectionButton"));
        button->setAccessibleName(tr("Scope"));
        for (const ScopeChoice scope :
             {ScopeChoice::selected, ScopeChoice::listed, ScopeChoice::all})
            button->addItem(title(scope));
        // The default is set before the signal is connected, so creating the button starts no
        // subscription.
        button->setCurrentText(title(defaultScopeChoice()));
        button->setFont(controlFont(ControlSize::small));
        button->setFrame(false);
        connect(button, &QComboBox::currentIndexChanged, this,
                &FlowScopedPanelController::flowSelectionChanged);
        m_flowScopeSelectionButton = button;
    }
    return m_flowScopeSelectionButton;
}

FlowScopedPanelController::ScopeChoice FlowScopedPanelController::scopeChoice() {
    const QString chosen = flowScopeSelectionButton()->currentText();
    for (const ScopeChoice scope : {ScopeChoice::listed, ScopeChoice::selected, ScopeChoice::all})
        if (chosen == title(scope))
            return scope;
    // A text that matches no title gives the default scope.
    return defaultScopeChoice();
}

QWidget* FlowScopedPanelController::makeView() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("panelHeader"));
    header->setFixedHeight(32);
    auto* headerLayout = new QGridLayout(header);
    headerLayout->setContentsMargins(0, 0, 10, 0);
    auto* titleLabel = makeLabel(panelTitle(), ControlSize::regular);
    titleLabel->setObjectName(QStringLiteral("panelTitle"));
    headerLayout->addWidget(titleLabel, 0, 0, Qt::AlignCenter);
    // Title and pop-up share cell (0, 0): the title is centred and the pop-up sits right-aligned
    // over it.
    headerLayout->addWidget(flowScopeSelectionButton(), 0, 0, Qt::AlignRight | Qt::AlignVCenter);

    QWidget* content = makeContentView();
    // Subclasses must return a content view.
    Q_ASSERT(content);

    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(content);
    return view;
}

void FlowScopedPanelController::attachPopover(Popover& popover) {
    m_popover = &popover;
    // Following starts once the popover has shown and stops when it is about to close.
    connect(&popover, &Popover::didShow, this, &FlowScopedPanelController::viewDidAppear);
    connect(&popover, &Popover::willClose, this, &FlowScopedPanelController::popoverWillClose);
}

Popover* FlowScopedPanelController::popover() const {
    return m_popover;
}

void FlowScopedPanelController::viewDidAppear() {
    flowSelectionChanged();
}

void FlowScopedPanelController::popoverWillClose() {
    unsubscribe();
}

void FlowScopedPanelController::unsubscribe() {
    // Disconnected before the copy, so no late signal can repoint m_source.
    for (const QMetaObject::Connection& connection : m_subscriptions)
        disconnect(connection);
    m_subscriptions.clear();
    // Copies the followed list into m_flows and clears m_source, so flows() keeps returning that
    // list while the source changes; a second call finds m_source null and copies nothing.
    if (m_source)
        m_flows = *std::exchange(m_source, nullptr);
}

void FlowScopedPanelController::flowSelectionChanged() {
    unsubscribe();
    const ScopeChoice scope = scopeChoice();
    FlowStore& store = *m_core.store();
    if (scope == ScopeChoice::selected) {
        // The core's selection is redelivered on every selectedFlowsChanged.
        const auto deliver = [this] { setSource(m_core.selectedFlows()); };
        m_subscriptions.push_back(
            connect(&m_core, &DorvaneCore::selectedFlowsChanged, this, deliver));
        deliver();
        return;
    }
    // The store announces every change of a list as an append, a removal or a reset.
    const FlowStore::List list =
        scope == ScopeChoice::all ? FlowStore::List::flows : FlowStore::List::filteredFlows;
    // An Append is passed only from flowsAppended: five rows appended at row 100 give Append{100,
    // 5}. Removals and resets deliver without one, which leaves lastAppend empty.
    const auto deliver = [this, &store, list](std::optional<Append> append = {}) {
        setSource(list == FlowStore::List::flows ? store.flows() : store.filteredFlows(), append);
    };
    const auto ifList = [deliver, list](FlowStore::List changed) {
        if (changed == list)
            deliver();
    };
    m_subscriptions.push_back(
        connect(&store, &FlowStore::flowsAppended, this,
                [deliver, list](FlowStore::List changed, qsizetype first, qsizetype count) {
                    if (changed == list)
                        deliver(Append{first, count});
                }));
    m_subscriptions.push_back(
        connect(&store, &FlowStore::flowsRemoved, this,
                [ifList](FlowStore::List changed, const QList<qsizetype>&) { ifList(changed); }));
    // ifList's parameter matches flowsReset's argument, so it connects directly.
    m_subscriptions.push_back(connect(&store, &FlowStore::flowsReset, this, ifList));
    // The current list is delivered at once.
    deliver();
}

void FlowScopedPanelController::setSource(const QList<std::shared_ptr<Flow>>& source,
                                          std::optional<Append> append) {
    // Keeps the address of the given list, and flows() reads through it until unsubscribe. m_flows
    // is cleared because flows() ignores it while m_source is set.
    m_source = &source;
    m_flows.clear();
    m_lastAppend = append;
    Q_EMIT flowsChanged();
}

} // namespace wendax
