#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>

class QToolButton;

namespace wendax {

// Paints a sidebar row from the model's roles: icon, name and, at the right, the count,
// which turns white on selected rows. Group headers read as section titles.
class SidebarCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 22;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Text colour of a row's count.
    static QColor countColor(const QStyleOptionViewItem& option);
};

// The filter group's header cell: an add button at its right, shown while the mouse is over
// the row.
class AddableTableHeader final : public QWidget {
    Q_OBJECT
public:
    explicit AddableTableHeader(QWidget* parent = nullptr);
    QToolButton* addButton() const { return m_addButton; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QToolButton* m_addButton;
};

// The sidebar's outline. A right-click only opens the context menu, which acts on the
// clicked row: the selection, and with it the list's filter, stays as it is.
class SiderbarOutlineView final : public QTreeView {
    Q_OBJECT
public:
    explicit SiderbarOutlineView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace wendax
