/*
 * Gives name/value lists a two-column model and a read-only table set up to show them. setItems
 * swaps the whole list inside a model reset, and data builds each cell's text only when the view
 * asks for it. makeNameValueTable wires a model into a QTableView. hasSelectedRows and
 * selectedRowsText read that view's selection back against the same model's items, so the model
 * passed must be the one the table shows.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/NameValueTable.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>

namespace wendax {

// The reset brackets the swap, so attached views never index the new list with rows cached from
// the old one.
void NameValueTableModel::setItems(QList<QueryItem> items) {
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

int NameValueTableModel::rowCount(const QModelIndex& parent) const {
    // Qt counts rows as int while the list holds qsizetype; the count is clamped to INT_MAX rather
    // than wrapping negative. Child indexes get no rows, which keeps the model flat.
    return parent.isValid() ? 0 : int(std::min<qsizetype>(m_items.size(), INT_MAX));
}

int NameValueTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant NameValueTableModel::data(const QModelIndex& index, int role) const {
    // Guards against a row past the end of the list, such as an index held across a reset.
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    if (role != Qt::DisplayRole)
        return {};
    const QueryItem& item = m_items[index.row()];
    // Column 0 is the name and any other column is the value; an absent value (nullopt) shows as
    // an empty string.
    return index.column() == 0 ? item.name : item.value.value_or(QString());
}

QVariant NameValueTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? tr("Name") : tr("Value");
}

QTableView* makeNameValueTable(NameValueTableModel* model, QWidget* parent) {
    auto* table = new QTableView(parent);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->setShowGrid(false);
    table->setTextElideMode(Qt::ElideRight);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One text line plus 6 pixels for every row, so the view never has to measure rows one by one.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setHighlightSections(false);
    // The name column starts 200 px wide, and the last (value) column stretches over the rest.
    table->setColumnWidth(0, 200);
    return table;
}

bool hasSelectedRows(const QTableView& table) {
    const QItemSelectionModel* selection = table.selectionModel();
    return selection && selection->hasSelection();
}

QString selectedRowsText(const QTableView& table, const NameValueTableModel& model,
                         const QString& separator) {
    const QItemSelectionModel* selection = table.selectionModel();
    if (!selection)
        return {};
    QModelIndexList rows = selection->selectedRows();
    // selectedRows lists rows in the order they were selected; sorting puts them top to bottom, so
    // selecting row 5 and then row 2 copies row 2 first.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    lines.reserve(rows.size());
    for (const QModelIndex& row : rows) {
        // The view's row number indexes the model's list directly, which only holds when `model`
        // is the table's own model.
        const QueryItem& item = model.items()[row.row()];
        lines.append(item.name + u'=' + item.value.value_or(QString()));
    }
    return lines.join(separator);
}

} // namespace wendax
