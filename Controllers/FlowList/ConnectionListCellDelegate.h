#pragma once

#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QStyledItemDelegate>

class QItemSelectionModel;

namespace wendax {

// Paints one flow row: method and host over the path, the status slot at the right end, and
// the thin separator under the row. Every value it draws comes from the model's roles; the
// sizes are fixed once, so all rows have the same height.
class ConnectionListCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ConnectionListCellDelegate(QObject* parent = nullptr);

    // The separator under a row depends on whether the next row is selected.
    void setSelectionModel(QItemSelectionModel* selection) { m_selection = selection; }
    // Step of the waiting spinners, advanced by the view's animator.
    void setSpinnerFrame(int frame) { m_spinnerFrame = frame; }
    static constexpr int spinnerFrames = 12;

    int rowHeight() const { return m_rowHeight; }
    // Where the status slot of a row in `rowRect` is drawn.
    QRect statusSlotRect(const QRect& rowRect) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Grey line under rows that are not selected and not above a selected row.
    static QColor separatorColor();
    static constexpr int separatorInset = 10;

private:
    void paintStatusSlot(QPainter* painter, const QRect& slot, const QModelIndex& index,
                         bool selected, const QColor& selectedText) const;
    void paintSpinner(QPainter* painter, const QRect& slot, const QColor& color) const;

    QPointer<QItemSelectionModel> m_selection;
    QFont m_methodFont;
    QFont m_hostFont;
    QFont m_pathFont;
    QFont m_statusFont;
    QIcon m_errorIcon;
    int m_rowHeight = 0;
    int m_firstLineHeight = 0;
    int m_secondLineHeight = 0;
    int m_methodWidth = 0;
    int m_spinnerFrame = 0;
};

} // namespace wendax
