/*
 * Drives the flow table: builds the view, delegate and waiting-row animator, and relays the
 * table's selection to the core as flows in row order. Publishing is held back during mouse drags,
 * row removal and model resets, each of which publishes once when it ends. A reset also stores the
 * selected and current flows by id and selects them again afterwards. Stick-to-newest in the core
 * is read from the scroll position and, when set, keeps the list at the bottom as rows arrive, on
 * show and on resize.
 */
#include "Controllers/FlowList/ConnectionListController.h"

#include "Controllers/FlowList/ConnectionListCellDelegate.h"
#include "Controllers/FlowList/FlowListModel.h"
#include "Controllers/FlowList/FlowListTableView.h"
#include "Controllers/FlowList/WaitingRowAnimator.h"
#include "app/DorvaneCore.h"

#include <QScrollBar>

#include <algorithm>

namespace wendax {

ConnectionListController::ConnectionListController(DorvaneCore& core, QObject* parent)
    : ViewController(parent), m_core(core), m_model(new FlowListModel(core.store(), this)) {}

ConnectionListController::~ConnectionListController() {
    // The view and its selection model go before the members their signals reach.
    if (isViewLoaded())
        delete view();
}

FlowListTableView* ConnectionListController::tableView() {
    // Called for its effect of building the table through makeView, which sets m_table.
    view();
    return m_table;
}

QWidget* ConnectionListController::makeView() {
    auto* table = new FlowListTableView;
    m_table = table;
    table->setModel(m_model);
    m_delegate = new ConnectionListCellDelegate(table);
    m_delegate->setSelectionModel(table->selectionModel());
    table->setItemDelegate(m_delegate);
    m_animator = new WaitingRowAnimator(table, m_delegate);
    ActionRouter::setHandler(table, this);

    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConnectionListController::selectionChanged);
    // selectionChanged does not publish while the mouse is still selecting; the finished drag
    // publishes the final selection once.
    connect(table, &FlowListTableView::mouseSelectionFinished, this,
            &ConnectionListController::publishSelection);
    // Only the position decides: appended rows grow the range without any scroll.
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ConnectionListController::listScrolled);
    const auto keepNewestInView = [this] {
        if (m_core.stickToNewest())
            scrollToBottom();
    };
    connect(table, &FlowListTableView::shown, this, keepNewestInView);
    connect(table, &FlowListTableView::resized, this, keepNewestInView);

    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            &ConnectionListController::rowsAppended);
    connect(m_model, &QAbstractItemModel::dataChanged, m_animator, &WaitingRowAnimator::wake);
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this,
            &ConnectionListController::rememberSelection);
    connect(m_model, &QAbstractItemModel::modelReset, this,
            &ConnectionListController::restoreSelection);
    // A removal can shrink the selection several times; the flag holds publishing back until
    // countsChanged, which clears it and publishes once.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this] { m_removing = true; });
    connect(m_model, &FlowListModel::countsChanged, this, [this] {
        if (std::exchange(m_removing, false))
            publishSelection();
        flowNumberUpdated();
    });
    flowNumberUpdated();
    return table;
}

QList<std::shared_ptr<Flow>> ConnectionListController::selectedFlowsInRowOrder() const {
    QList<std::shared_ptr<Flow>> flows;
    if (!m_table)
        return flows;
    std::vector<int> rows;
    // Ranges may overlap, so rows are sorted and deduplicated; e.g. ranges 5..6 and 2..2 give rows
    // 2, 5, 6. Rows with no flow are skipped.
    for (const QItemSelectionRange& range : m_table->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    flows.reserve(qsizetype(rows.size()));
    for (const int row : rows)
        if (auto flow = m_model->flow(row))
            flows.append(std::move(flow));
    return flows;
}

void ConnectionListController::scrollToBottom() {
    if (!m_table)
        return;
    m_table->scrollToBottom();
    // When the list was already at the bottom nothing moved and no scroll was reported.
    listScrolled();
}

void ConnectionListController::listScrolled() {
    // While rows are reloaded the view scrolls on its own; the user's position is decided
    // once the reload is done.
    if (!m_table || m_reloading)
        return;
    const QScrollBar* bar = m_table->verticalScrollBar();
    // At the bottom when the value reaches the maximum; an empty or unscrollable list has both at
    // 0 and counts as stuck.
    m_core.setStickToNewest(bar->value() >= bar->maximum());
}

bool ConnectionListController::canDelete() const {
    return m_table && m_table->selectionModel()->hasSelection();
}

void ConnectionListController::deleteSelection() {
    const auto flows = selectedFlowsInRowOrder();
    // An empty list must not reach the store, whose default removes every flow.
    if (!flows.isEmpty())
        m_core.store()->removeFlows(flows);
}

void ConnectionListController::flowNumberUpdated() {
    // Listed is the filtered row count and total is every flow in the store, so the two differ
    // while a filter hides flows.
    Q_EMIT DorvaneFlowCountChangedNotification(m_model->rowCount(), m_core.store()->flows().size());
}

void ConnectionListController::selectionChanged(const QItemSelection& selected,
                                                const QItemSelection& deselected) {
    // A row's separator depends on the row below it: repaint the row above each change.
    for (const QItemSelection* change : {&selected, &deselected})
        for (const QItemSelectionRange& range : *change)
            if (range.top() > 0)
                m_table->viewport()->update(m_table->visualRect(m_model->index(range.top() - 1)));
    // Restore, removal and mouse drags each publish once themselves when done.
    if (m_restoring || m_removing || m_table->isSelectingWithMouse())
        return;
    publishSelection();
}

void ConnectionListController::publishSelection() {
    if (!m_table)
        return;
    const auto flows = selectedFlowsInRowOrder();
    // Compared first so the core hears only real changes.
    if (flows != m_core.selectedFlows())
        m_core.setSelectedFlows(flows);
}

void ConnectionListController::rememberSelection() {
    // From here until restoreSelection ends, scroll reports are ignored and the stick state to
    // return to is the one saved here.
    m_reloading = true;
    m_stickBeforeReset = m_core.stickToNewest();
    // Rows change across a reset, so the selection and current row are kept as flow ids; -1 marks
    // no current row.
    m_selectionBeforeReset.clear();
    for (const auto& flow : selectedFlowsInRowOrder())
        m_selectionBeforeReset.append(flow->id());
    const QModelIndex current = m_table ? m_table->currentIndex() : QModelIndex();
    m_currentBeforeReset = current.isValid() ? m_model->flow(current.row())->id() : -1;
}

void ConnectionListController::restoreSelection() {
    if (!m_table) {
        m_reloading = false;
        return;
    }
    // A reset clears the selection without a word: select again what is still listed.
    std::vector<int> rows;
    for (const qint64 id : std::as_const(m_selectionBeforeReset))
        if (const int row = m_model->row(id); row >= 0)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    QItemSelection selection;
    // Consecutive rows are merged into ranges: rows 2, 3, 4 and 7 give the ranges 2..4 and 7..7.
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        selection.select(m_model->index(rows[i]), m_model->index(rows[j]));
        i = j + 1;
    }
    // Set around the select so selectionChanged does not publish; the single publishSelection
    // below reports the restored selection.
    m_restoring = true;
    QItemSelectionModel* model = m_table->selectionModel();
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    if (const int current = m_model->row(m_currentBeforeReset); current >= 0)
        model->setCurrentIndex(m_model->index(current), QItemSelectionModel::NoUpdate);
    m_restoring = false;
    m_selectionBeforeReset.clear();
    publishSelection();
    // Cleared before scrolling so listScrolled records the position the restore ends at.
    m_reloading = false;
    if (m_stickBeforeReset) {
        scrollToBottom();
    } else {
        // Not stuck: the row the user worked on stays in view.
        const QModelIndex current = model->currentIndex();
        if (current.isValid() && model->isSelected(current))
            m_table->scrollTo(current);
        else if (!selection.isEmpty())
            m_table->scrollTo(selection.first().topLeft());
        listScrolled();
    }
    m_animator->wake();
}

void ConnectionListController::rowsAppended() {
    if (m_core.stickToNewest())
        scrollToBottom();
    m_animator->wake();
}

} // namespace wendax
