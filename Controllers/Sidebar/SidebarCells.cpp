/*
 * Provides the sidebar's outline view, its row painter and the filter group's header widget. The
 * view installs SidebarCellDelegate. The delegate lets the style paint the background and
 * selection, then draws the count, icon and elided name itself from the model's data, using
 * KindRole and CountRole to choose fonts and colours. AddableTableHeader shows its add button only
 * while the mouse is over it. The view drops right-button presses, releases and double-clicks, so
 * right-clicks never change the selection.
 */
#include "Controllers/Sidebar/SidebarCells.h"

#include "Controllers/Sidebar/SidebarModel.h"
#include "app/window/Appearance.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace wendax {

namespace {

// The filter header and the hosts header are the only group rows.
bool isGroupRow(const QModelIndex& index) {
    const int kind = index.data(SidebarModel::KindRole).toInt();
    return kind == int(SidebarModel::Kind::filterHeader) ||
           kind == int(SidebarModel::Kind::hostsHeader);
}

} // namespace

// A selected row's count is white; any other row uses the palette's placeholder text colour.
QColor SidebarCellDelegate::countColor(const QStyleOptionViewItem& option) {
    if (option.state & QStyle::State_Selected)
        return Qt::white;
    return option.palette.color(QPalette::PlaceholderText);
}

// Keeps the style's width but fixes every row at rowHeight (22), which matches the view's uniform
// row heights.
QSize SidebarCellDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(rowHeight);
    return size;
}

void SidebarCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // The text and icon are read out before they are cleared below, so they can be drawn by hand
    // afterwards.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    const QIcon icon = opt.icon;
    const bool group = isGroupRow(index);
    const bool placeholder =
        index.data(SidebarModel::KindRole).toInt() == int(SidebarModel::Kind::emptyTree);
    const bool selected = opt.state & QStyle::State_Selected;

    // Background and selection from the style; the contents are ours.
    opt.text.clear();
    opt.icon = QIcon();
    // Dropping the decoration flag as well keeps the style from reserving or drawing an icon area.
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    painter->save();
    // Insets the content by 2 on the left and 6 on the right.
    QRect rect = opt.rect.adjusted(2, 0, -6, 0);
    const QVariant count = index.data(SidebarModel::CountRole);
    // Only rows whose model supplies CountRole show a count. It is right-aligned first, and the
    // text area then loses its width plus a 6-pixel gap. With a right edge at 200 and a count 20
    // wide, the count spans 180–200 and the text area ends at 174.
    if (count.isValid()) {
        QFont font = controlFont(ControlSize::small);
        painter->setFont(font);
        painter->setPen(countColor(opt));
        const QString number = QString::number(count.toLongLong());
        const int width = QFontMetrics(font).horizontalAdvance(number);
        painter->drawText(QRect(rect.right() - width, rect.top(), width, rect.height()),
                          Qt::AlignVCenter | Qt::AlignRight, number);
        rect.setRight(rect.right() - width - 6);
    }
    // A 16×16 icon is centred vertically at the left, and the text starts 6 pixels past it.
    if (!icon.isNull()) {
        const QRect iconRect(rect.left(), rect.center().y() - 8, 16, 16);
        icon.paint(painter, iconRect);
        rect.setLeft(iconRect.right() + 1 + 6);
    }
    // Group titles are small and bold; other rows use the regular control font.
    QFont font = group ? controlFont(ControlSize::small) : controlFont(ControlSize::regular);
    font.setBold(group);
    painter->setFont(font);
    // The colour group follows whether the window is active, so the selected text colour matches
    // the highlight the style painted.
    const QPalette::ColorGroup colorGroup =
        (opt.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    if (selected)
        painter->setPen(opt.palette.color(colorGroup, QPalette::HighlightedText));
    else if (group || placeholder)
        painter->setPen(opt.palette.color(QPalette::PlaceholderText));
    else
        painter->setPen(opt.palette.color(colorGroup, QPalette::Text));
    // Plain text: host and path names are recorded data.
    const QString elided = QFontMetrics(font).elidedText(text, Qt::ElideMiddle, rect.width());
    // A single line, left-aligned and vertically centred. The name is elided in the middle, so
    // both ends of a long host or path stay visible.
    painter->drawText(rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, elided);
    painter->restore();
}

// The button starts hidden. Because it keeps its size while hidden, the stretch in front of it
// does not shift when it appears on hover.
AddableTableHeader::AddableTableHeader(QWidget* parent)
    : QWidget(parent), m_addButton(new QToolButton(this)) {
    setObjectName(QStringLiteral("filterHeader"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->addStretch(1);
    m_addButton->setObjectName(QStringLiteral("addFilterButton"));
    m_addButton->setText(QStringLiteral("+"));
    m_addButton->setAutoRaise(true);
    m_addButton->setToolTip(tr("New Filter"));
    m_addButton->setAccessibleName(tr("New Filter"));
    m_addButton->setFixedSize(18, 18);
    layout->addWidget(m_addButton);
    // Keeps its place in the layout while hidden.
    QSizePolicy policy = m_addButton->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_addButton->setSizePolicy(policy);
    m_addButton->hide();
}

// The base handler runs first, then the button appears while the mouse is over the header.
void AddableTableHeader::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_addButton->show();
}

// Hides the button again when the mouse leaves.
void AddableTableHeader::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_addButton->hide();
}

SiderbarOutlineView::SiderbarOutlineView(QWidget* parent) : QTreeView(parent) {
    setObjectName(QStringLiteral("sidebarOutline"));
    setHeaderHidden(true);
    // The top rows are All Flows and the two group titles, which stay expanded.
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setIndentation(12);
    setFrameShape(QFrame::NoFrame);
    setTextElideMode(Qt::ElideMiddle);
    // The delegate is parented to the view and is deleted with it.
    setItemDelegate(new SidebarCellDelegate(this));
}

// Right-button presses skip QTreeView's handling, so they neither select nor move the current row.
// The context menu still opens through the custom context-menu policy.
void SiderbarOutlineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton)
        QTreeView::mousePressEvent(event);
}

// Matches the press handling, so a right-button release also never reaches QTreeView.
void SiderbarOutlineView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton)
        QTreeView::mouseReleaseEvent(event);
}

// A right double-click is dropped as well, so it cannot select rows either.
void SiderbarOutlineView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton)
        QTreeView::mouseDoubleClickEvent(event);
}

} // namespace wendax
