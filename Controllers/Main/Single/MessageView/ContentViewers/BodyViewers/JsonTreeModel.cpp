/*
 * Shows a JsonItemTree in a Qt tree view. The model keeps no data of its own: each index carries
 * its item number as internal id, and rows, parents and child counts are read from the tree, which
 * setTree swaps under a model reset. The delegate paints each row's text in two coloured runs, key
 * and value, and the view fills a selected row across its whole width in one colour with or
 * without focus. Shown text is capped at shownCharacterLimit characters both in data and in paint.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JsonTreeModel.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeFont.h"

#include <QApplication>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace wendax {

namespace {

// Characters beyond this never fit in a row; making or laying them out would only cost time
// (a string value can be megabytes long).
constexpr qsizetype shownCharacterLimit = 4096;

} // namespace

void JsonTreeModel::setTree(std::shared_ptr<const JsonItemTree> tree) {
    beginResetModel();
    m_tree = std::move(tree);
    endResetModel();
}

QModelIndex JsonTreeModel::indexOfItem(std::int32_t number) const {
    if (!m_tree || number < 0 || number >= m_tree->size())
        return {};
    // The internal id is the item number, which itemNumber reads back; the row is the item's
    // position among its parent's children.
    return createIndex(m_tree->row(number), 0, quintptr(number));
}

QModelIndex JsonTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (!m_tree || column != 0 || row < 0)
        return {};
    // The only top-level row is the top item, item 0.
    if (!parent.isValid())
        return row == 0 ? createIndex(0, 0, quintptr(0)) : QModelIndex();
    const std::int32_t number = itemNumber(parent);
    if (row >= m_tree->childCount(number))
        return {};
    return createIndex(row, 0, quintptr(m_tree->child(number, row)));
}

QModelIndex JsonTreeModel::parent(const QModelIndex& index) const {
    if (!m_tree || !index.isValid())
        return {};
    // The top item's parent is negative, which indexOfItem turns into an invalid index, placing it
    // at the top level.
    return indexOfItem(m_tree->parent(itemNumber(index)));
}

int JsonTreeModel::rowCount(const QModelIndex& parent) const {
    if (!m_tree)
        return 0;
    // An invalid parent stands for the hidden root, whose one child is the top item.
    if (!parent.isValid())
        return 1;
    return parent.column() == 0 ? m_tree->childCount(itemNumber(parent)) : 0;
}

int JsonTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool JsonTreeModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

Qt::ItemFlags JsonTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Leaves are marked so the view need not test them for children or draw an expand indicator.
    if (m_tree->childCount(itemNumber(index)) == 0)
        flags |= Qt::ItemNeverHasChildren;
    return flags;
}

QVariant JsonTreeModel::data(const QModelIndex& index, int role) const {
    if (!m_tree || !index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Accessible text is capped like display text, so a long string value is never turned into
        // a huge QString.
        return m_tree->text(itemNumber(index), shownCharacterLimit);
    case itemNumberRole:
        return itemNumber(index);
    case Qt::FontRole:
        return codeFont();
    default:
        return {};
    }
}

QColor jsonKeyColor() {
    return QColor(21, 101, 192);
}

QColor jsonValueColor(JsonItemTree::Value value, const QPalette& palette) {
    switch (value) {
    case JsonItemTree::Value::string:
        return QColor(77, 175, 80);
    case JsonItemTree::Value::number:
    case JsonItemTree::Value::boolean:
        return QColor(170, 119, 209);
    case JsonItemTree::Value::null:
        return QColor(255, 146, 0);
    case JsonItemTree::Value::object:
    case JsonItemTree::Value::array:
        break;
    }
    // Objects and arrays show only "Object" or "Array(n)", drawn in the palette's placeholder
    // colour.
    return palette.color(QPalette::PlaceholderText);
}

QColor jsonSelectedRowColor() {
    return QColor::fromRgbF(0.93f, 0.96f, 1.0f, 1.0f);
}

void JsonItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const auto* model = qobject_cast<const JsonTreeModel*>(index.model());
    if (!model || !model->tree()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem background = option;
    // The style draws the row's background, selection and focus from a copy with its text cleared;
    // the coloured text is laid out and drawn over it below.
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const JsonItemTree& tree = *model->tree();
    const std::int32_t item = JsonTreeModel::itemNumber(index);
    const QString text = tree.text(item, shownCharacterLimit);
    QTextCharFormat keyFormat;
    keyFormat.setForeground(jsonKeyColor());
    QTextCharFormat valueFormat;
    valueFormat.setForeground(jsonValueColor(tree.value(item), option.palette));
    // The key run can be longer than the capped text: a 5000-character name gives a key run of
    // 5002, clamped to 4096, leaving an empty value range.
    const int keyLength = int(std::min<qsizetype>(tree.keyRunLength(item), text.size()));
    QList<QTextLayout::FormatRange> ranges;
    if (keyLength > 0)
        ranges.append({0, keyLength, keyFormat});
    ranges.append({keyLength, int(text.size()) - keyLength, valueFormat});

    QTextLayout layout(text, codeFont());
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(textOption);
    layout.setFormats(ranges);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // A width far past any row keeps the text on one unbroken line; the clip rectangle below cuts
    // off what does not fit.
    line.setLineWidth(1e6);
    layout.endLayout();

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &background, widget)
                               .adjusted(2, 0, 0, 0);
    painter->save();
    painter->setClipRect(textRect);
    // Centres the single line vertically within the text rectangle.
    const qreal top = textRect.top() + (textRect.height() - line.height()) / 2;
    layout.draw(painter, QPointF(textRect.left(), top));
    painter->restore();
}

QSize JsonItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QFontMetrics metrics(codeFont());
    // Every row is the code font's height plus 4 pixels; the view sets uniform row heights, so
    // this one size serves all rows.
    return QSize(option.rect.width(), metrics.height() + 4);
}

JsonOutlineView::JsonOutlineView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new JsonItemDelegate(this));
    setFont(codeFont());
    QPalette colours = palette();
    // Setting Highlight for both groups keeps the selected row the same colour whether or not the
    // view has focus.
    for (auto group : {QPalette::Active, QPalette::Inactive})
        colours.setColor(group, QPalette::Highlight, jsonSelectedRowColor());
    setPalette(colours);
}

void JsonOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    // The fill runs from x 0 across the whole viewport, so it also covers the indentation and
    // branch area left of the item before the base class draws the row over it.
    if (selectionModel() && selectionModel()->isSelected(index))
        painter->fillRect(QRect(0, option.rect.top(), viewport()->width(), option.rect.height()),
                          jsonSelectedRowColor());
    QTreeView::drawRow(painter, option, index);
}

} // namespace wendax
