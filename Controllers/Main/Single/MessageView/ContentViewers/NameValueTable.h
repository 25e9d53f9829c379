#pragma once

#include "Core/URLComponents.h"

#include <QAbstractTableModel>
#include <QList>

class QTableView;
class QWidget;

namespace wendax {

// Name/value rows (query items, form fields, request cookies) over a shared list: cell
// texts are made when they are displayed, so a list of 100,000 fields costs nothing to hand
// over. An absent value shows as an empty cell.
class NameValueTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setItems(QList<QueryItem> items);
    const QList<QueryItem>& items() const { return m_items; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QList<QueryItem> m_items;
};

// A table for such rows: fixed row heights, whole-row extended selection, no sizing passes
// over the rows.
QTableView* makeNameValueTable(NameValueTableModel* model, QWidget* parent = nullptr);

// The selected rows of `table` (in row order) as "name=value" joined by `separator`; an
// absent value copies as "name=". Empty when no row is selected.
QString selectedRowsText(const QTableView& table, const NameValueTableModel& model,
                         const QString& separator);
bool hasSelectedRows(const QTableView& table);

} // namespace wendax
