#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JsonItem.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <memory>

namespace wendax {

// The items of a JsonItemTree as one column under a single root row (the top item).
class JsonTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The item number of an index (pre-order position in the tree).
    static constexpr int itemNumberRole = Qt::UserRole + 1;

    using QAbstractItemModel::QAbstractItemModel;

    void setTree(std::shared_ptr<const JsonItemTree> tree);
    const std::shared_ptr<const JsonItemTree>& tree() const { return m_tree; }

    QModelIndex indexOfItem(std::int32_t number) const;
    static std::int32_t itemNumber(const QModelIndex& index) {
        return index.isValid() ? std::int32_t(index.internalId()) : -1;
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const JsonItemTree> m_tree;
};

// Colours of the two runs of an item's text.
QColor jsonKeyColor();
QColor jsonValueColor(JsonItemTree::Value value, const QPalette& palette);
// The fill of the selected row, with or without focus.
QColor jsonSelectedRowColor();

// Paints an item's text in the code font as its key run and value run, each in its own
// colour, on one line (never wrapped).
class JsonItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The outline: uniform rows, no header, one selected row filled whole in the selection
// colour whatever the focus.
class JsonOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit JsonOutlineView(QWidget* parent = nullptr);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
};

} // namespace wendax
