/*
 * Animates the spinners of waiting rows. A timer calls step every intervalMs; step advances the
 * delegate's spinner frame and repaints only the status slots of visible rows whose status is
 * waiting. The timer stops as soon as step finds none. Scrolling, showing and resizing restart it
 * through wake, and hiding stops it.
 */
#include "Controllers/FlowList/WaitingRowAnimator.h"

#include "Controllers/FlowList/ConnectionListCellDelegate.h"
#include "Controllers/FlowList/FlowListModel.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QScrollBar>

namespace wendax {

WaitingRowAnimator::WaitingRowAnimator(QAbstractItemView* view,
                                       ConnectionListCellDelegate* delegate)
    : QObject(view), m_view(view), m_delegate(delegate) {
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Zero also comes back when the view is hidden, has no model or shows no rows, so the
        // timer stops in those cases too.
        if (step() == 0)
            m_timer.stop();
    });
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &WaitingRowAnimator::wake);
    view->installEventFilter(this);
}

void WaitingRowAnimator::wake() {
    if (!m_timer.isActive() && m_view->isVisible())
        m_timer.start();
}

int WaitingRowAnimator::step() {
    QAbstractItemView& view = *m_view;
    QAbstractItemModel* model = view.model();
    if (!model || !view.isVisible())
        return 0;
    const int rows = model->rowCount();
    const QRect area = view.viewport()->rect();
    const QModelIndex top = view.indexAt(area.topLeft());
    if (!top.isValid())
        return 0;
    const QModelIndex bottom = view.indexAt(QPoint(area.left(), area.bottom()));
    // The bottom index is invalid when the last row ends above the viewport's bottom edge; the
    // scan then runs to the model's last row.
    const int last = bottom.isValid() ? bottom.row() : rows - 1;

    // The frame wraps back to 0 after spinnerFrames - 1.
    m_frame = (m_frame + 1) % ConnectionListCellDelegate::spinnerFrames;
    m_delegate->setSpinnerFrame(m_frame);
    int repainted = 0;
    for (int row = top.row(); row <= last; ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(FlowListModel::StatusSlotRole).value<FlowStatusSlot>() !=
            FlowStatusSlot::waiting)
            continue;
        view.viewport()->update(m_delegate->statusSlotRect(view.visualRect(index)));
        ++repainted;
    }
    return repainted;
}

bool WaitingRowAnimator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
        wake();
    if (watched == m_view && event->type() == QEvent::Hide)
        m_timer.stop();
    // Events are only observed, never consumed.
    return QObject::eventFilter(watched, event);
}

} // namespace wendax
