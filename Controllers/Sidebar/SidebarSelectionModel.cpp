/*
 * Filters every selection request through SidebarModel::isSelectable before the base sees it, and
 * falls back to All Flows. select drops unselectable rows and turns any request that adds All
 * Flows into All Flows alone. ensureSelection runs after select and after model row removals.
 * m_enforcing marks selectAllFlows's own base call so that neither path re-enters.
 */
#include "Controllers/Sidebar/SidebarSelectionModel.h"

#include "Controllers/Sidebar/SidebarModel.h"

namespace wendax {

SidebarSelectionModel::SidebarSelectionModel(SidebarModel* model, QObject* parent)
    : QItemSelectionModel(model, parent) {
    // Connected after the base's own handlers, so the selection has already lost the rows.
    connect(model, &QAbstractItemModel::rowsRemoved, this, &SidebarSelectionModel::ensureSelection);
}

const SidebarModel& SidebarSelectionModel::sidebarModel() const {
    return *static_cast<const SidebarModel*>(model());
}

void SidebarSelectionModel::selectAllFlows() {
    m_enforcing = true;
    QItemSelectionModel::select(sidebarModel().allFlowsIndex(), ClearAndSelect | Rows);
    m_enforcing = false;
}

void SidebarSelectionModel::select(const QItemSelection& selection, SelectionFlags command) {
    // NoUpdate and selectAllFlows's own call go straight to the base.
    if (m_enforcing || command == NoUpdate) {
        QItemSelectionModel::select(selection, command);
        return;
    }
    const SidebarModel& model = sidebarModel();
    const QModelIndex allFlows = model.allFlowsIndex();
    QItemSelection selectable;
    bool proposesAllFlows = false;
    for (const QItemSelectionRange& range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const QModelIndex index = model.index(row, 0, range.parent());
            if (!model.isSelectable(index))
                continue;
            selectable.select(index, index);
            proposesAllFlows = proposesAllFlows || index == allFlows;
        }
    }
    // Only headers or the placeholder: nothing to select, and nothing to lose.
    if (!selection.isEmpty() && selectable.isEmpty())
        return;
    // Example: a Toggle that includes All Flows while it is unselected ends with All Flows alone;
    // if it is already selected, the toggle goes through and ensureSelection repairs the result.
    if (proposesAllFlows && ((command & Select) || ((command & Toggle) && !isSelected(allFlows)))) {
        selectAllFlows();
        return;
    }
    QItemSelectionModel::select(selectable, command);
    ensureSelection();
}

void SidebarSelectionModel::ensureSelection() {
    if (m_enforcing)
        return;
    const QModelIndexList rows = selectedRows();
    // Example: with host h1 and All Flows both selected, All Flows alone remains.
    if (rows.isEmpty() || (rows.size() > 1 && rows.contains(sidebarModel().allFlowsIndex())))
        selectAllFlows();
}

} // namespace wendax
