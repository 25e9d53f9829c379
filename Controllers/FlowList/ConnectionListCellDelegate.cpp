/*
 * Paints each flow row by hand: the style draws only the item panel, then method, host, path and
 * the right-hand status slot are laid out from metrics fixed in the constructor. The status slot
 * shows an error icon, a ws label, a spinner whose darkest spoke follows the frame set from
 * outside, or the status code, chosen by the model's status-slot role. The separator under a row
 * is skipped for selected rows and for the row above a selected one, which is why the delegate
 * holds the view's selection model.
 */
#include "Controllers/FlowList/ConnectionListCellDelegate.h"

#include "Controllers/FlowList/FlowListModel.h"
#include "app/window/Appearance.h"

#include <QApplication>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QPainter>
#include <QtMath>

namespace wendax {

namespace {

constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 4;
constexpr int lineGap = 1;
constexpr int slotWidth = 34;
constexpr int slotGap = 6;
constexpr int iconSize = 14;
constexpr int minimumRowWidth = 100;

QColor pathTextColor(const QPalette& palette) {
    QColor color = palette.color(QPalette::Text);
    color.setAlphaF(0.6f);
    return color;
}

QColor wsLabelColor() {
    return QColor::fromRgbF(0.45f, 0.25f, 0.7f);
}

} // namespace

ConnectionListCellDelegate::ConnectionListCellDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_methodFont(controlFont(ControlSize::small)),
      m_hostFont(controlFont(ControlSize::regular)), m_pathFont(controlFont(ControlSize::small)),
      m_statusFont(controlFont(ControlSize::small)),
      m_errorIcon(wendaxIcon(QStringLiteral("FlowError"))) {
    m_methodFont.setBold(true);
    m_statusFont.setBold(true);
    // Metrics are taken once here, so sizeHint returns the same height for every row; e.g. with a
    // first line of 16 px and a path line of 13 px the row is 4 + 16 + 1 + 13 + 4 = 38 px.
    m_firstLineHeight =
        std::max(QFontMetrics(m_hostFont).height(), QFontMetrics(m_methodFont).height());
    m_secondLineHeight = QFontMetrics(m_pathFont).height();
    m_rowHeight =
        verticalPadding + m_firstLineHeight + lineGap + m_secondLineHeight + verticalPadding;
    // Wide enough for the common methods, so hosts line up.
    m_methodWidth = QFontMetrics(m_methodFont).horizontalAdvance(QStringLiteral("DELETE")) + 6;
}

QColor ConnectionListCellDelegate::separatorColor() {
    return QColor::fromRgbF(0.9f, 0.9f, 0.9f);
}

QRect ConnectionListCellDelegate::statusSlotRect(const QRect& rowRect) const {
    // QRect::right() is left + width - 1, hence the +1: for a row at x 0 with width 300, right()
    // is 299 and the slot spans x 256 to 289, leaving 10 px of padding at the end.
    return QRect(rowRect.right() - horizontalPadding - slotWidth + 1, rowRect.top(), slotWidth,
                 rowRect.height());
}

QSize ConnectionListCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The list makes rows as wide as its viewport; a small width never asks for more.
    return QSize(minimumRowWidth, m_rowHeight);
}

void ConnectionListCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    const QWidget* widget = option.widget;
    // The style draws the panel, which gives the platform's selection and hover background; all
    // text is painted by hand afterwards.
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const QColor selectedText = palette.color(QPalette::HighlightedText);
    const QColor text = selected ? selectedText : palette.color(QPalette::Text);
    const QRect row = option.rect;

    // Saved because font, pen and the spinner's antialiasing hint change below and must not carry
    // into the next row's painting.
    painter->save();
    const QRect slot = statusSlotRect(row);
    const int left = row.left() + horizontalPadding;
    const int right = slot.left() - slotGap;
    const int firstTop = row.top() + verticalPadding;
    const int secondTop = firstTop + m_firstLineHeight + lineGap;

    // Method and host share the first line; the path has the second.
    const QString method = index.data(FlowListModel::MethodRole).toString();
    painter->setFont(m_methodFont);
    painter->setPen(text);
    const QRect methodRect(left, firstTop, m_methodWidth, m_firstLineHeight);
    painter->drawText(methodRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(m_methodFont).elidedText(method, Qt::ElideRight, m_methodWidth));

    const int hostLeft = left + m_methodWidth;
    painter->setFont(m_hostFont);
    const QString host = QFontMetrics(m_hostFont)
                             .elidedText(index.data(FlowListModel::HostRole).toString(),
                                         Qt::ElideMiddle, std::max(0, right - hostLeft));
    painter->drawText(QRect(hostLeft, firstTop, std::max(0, right - hostLeft), m_firstLineHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, host);

    painter->setFont(m_pathFont);
    // The path is dimmed to 60 percent of the text colour except on a selected row, where the
    // highlighted text colour keeps it readable.
    painter->setPen(selected ? selectedText : pathTextColor(palette));
    const QString path = QFontMetrics(m_pathFont)
                             .elidedText(index.data(FlowListModel::PathRole).toString(),
                                         Qt::ElideMiddle, std::max(0, right - left));
    painter->drawText(QRect(left, secondTop, std::max(0, right - left), m_secondLineHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, path);

    paintStatusSlot(painter, slot, index, selected, selectedText);

    // No line under a selected row nor under the row just above one.
    const bool nextSelected =
        m_selection && m_selection->isRowSelected(index.row() + 1, index.parent());
    if (!selected && !nextSelected) {
        const QRect line(row.left() + separatorInset, row.bottom(), row.width(), 1);
        // The line starts separatorInset in yet keeps the row's full width, so intersecting with
        // the row cuts off the part past its right edge.
        painter->fillRect(line.intersected(row), separatorColor());
    }
    painter->restore();
}

void ConnectionListCellDelegate::paintStatusSlot(QPainter* painter, const QRect& slot,
                                                 const QModelIndex& index, bool selected,
                                                 const QColor& selectedText) const {
    const auto kind = index.data(FlowListModel::StatusSlotRole).value<FlowStatusSlot>();
    switch (kind) {
    case FlowStatusSlot::error: {
        const QRect icon(slot.right() - iconSize + 1, slot.center().y() - iconSize / 2, iconSize,
                         iconSize);
        m_errorIcon.paint(painter, icon);
        break;
    }
    case FlowStatusSlot::webSocket:
        painter->setFont(m_statusFont);
        painter->setPen(selected ? selectedText : wsLabelColor());
        painter->drawText(slot, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("ws"));
        break;
    case FlowStatusSlot::waiting:
        paintSpinner(painter, slot, selected ? selectedText : QColor(Qt::gray));
        break;
    case FlowStatusSlot::status: {
        const QVariant code = index.data(FlowListModel::StatusCodeRole);
        painter->setFont(m_statusFont);
        painter->setPen(selected ? selectedText : statusColor(code.toUInt()));
        painter->drawText(slot, Qt::AlignRight | Qt::AlignVCenter, code.toString());
        break;
    }
    }
}

void ConnectionListCellDelegate::paintSpinner(QPainter* painter, const QRect& slot,
                                              const QColor& color) const {
    // Centred half an icon in from the slot's right edge so the spinner lines up with the error
    // icon; spokes run from 45 percent of the 7 px radius to its full length.
    const QPointF centre(slot.right() - iconSize / 2.0 + 1, slot.center().y() + 0.5);
    const qreal outer = iconSize / 2.0;
    const qreal inner = outer * 0.45;
    painter->setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < spinnerFrames; ++i) {
        // The spoke at the current frame is the darkest; the others fade behind it.
        const int age = (m_spinnerFrame - i + spinnerFrames) % spinnerFrames;
        QColor spoke = color;
        // Alpha falls linearly with age from 1 to 0.2: at frame 3, spoke 3 has age 0 and alpha 1,
        // spoke 2 has age 1 and about 0.93, and spoke 4 has age 11 and alpha 0.2.
        spoke.setAlphaF(float(1.0 - 0.8 * age / (spinnerFrames - 1)));
        painter->setPen(QPen(spoke, 1.5, Qt::SolidLine, Qt::RoundCap));
        // Spoke 0 points straight up and, as screen y grows downward, increasing i turns
        // clockwise; spoke 3 points right.
        const qreal angle = 2 * M_PI * i / spinnerFrames;
        const QPointF direction(qSin(angle), -qCos(angle));
        painter->drawLine(centre + direction * inner, centre + direction * outer);
    }
}

} // namespace wendax
