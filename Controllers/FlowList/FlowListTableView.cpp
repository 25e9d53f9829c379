/*
 * Sets the flow list up as a read-only list that selects whole rows and scrolls by pixel. It also
 * turns mouse presses and releases, showing and resizing into signals, so listeners can act after
 * each one.
 */
#include "Controllers/FlowList/FlowListTableView.h"

#include <QMouseEvent>

namespace wendax {

FlowListTableView::FlowListTableView(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("flowList"));
    setAccessibleName(tr("Flows"));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setDragEnabled(false);
    setFrameShape(QFrame::NoFrame);
}

void FlowListTableView::mousePressEvent(QMouseEvent* event) {
    m_mouseDown = true;
    QListView::mousePressEvent(event);
}

void FlowListTableView::mouseReleaseEvent(QMouseEvent* event) {
    // The base handler runs first, so the selection is final. The flag is cleared before the
    // signal, so handlers already see isSelectingWithMouse() as false.
    QListView::mouseReleaseEvent(event);
    m_mouseDown = false;
    Q_EMIT mouseSelectionFinished();
}

void FlowListTableView::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    // Emitted after the base handler, so the list is already visible to whoever reacts.
    Q_EMIT shown();
}

} // namespace wendax

namespace wendax {

void FlowListTableView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Emitted after the base handler, so the viewport already has its new size.
    Q_EMIT resized();
}

} // namespace wendax
