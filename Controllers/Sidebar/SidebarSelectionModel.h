#pragma once

#include <QItemSelectionModel>

namespace wendax {

class SidebarModel;

// The sidebar's selection rule: All Flows stands alone, group headers and the empty-host
// placeholder are never selected, and the selection is never empty. A click on a row that
// cannot be selected keeps the current selection (a plain selection model would clear it).
class SidebarSelectionModel final : public QItemSelectionModel {
    Q_OBJECT
public:
    explicit SidebarSelectionModel(SidebarModel* model, QObject* parent = nullptr);

    using QItemSelectionModel::select;
    void select(const QItemSelection& selection, SelectionFlags command) override;

    // Selects All Flows when nothing (or All Flows with other rows) is selected.
    void ensureSelection();

private:
    const SidebarModel& sidebarModel() const;
    void selectAllFlows();

    bool m_enforcing = false;
};

} // namespace wendax
