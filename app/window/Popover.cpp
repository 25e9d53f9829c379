/*
 * Runs a frame that shows as a Qt popup under an anchor widget, refits to its content when the
 * content's layout changes, and can be dragged into a tool window. m_detached and the window flags
 * change together: detach() switches to tool flags, and hideEvent switches back when a detached
 * window is closed. Both block signals while the flags change, because changing them hides the
 * window. Signals tell listeners before and after showing and closing.
 */
#include "app/window/Popover.h"

#include "app/window/Accessibility.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace wendax {

namespace {
// Manhattan pixels a press must travel before the popover detaches: 10 right and 14 down is 24,
// enough.
constexpr int detachDistance = 24;
}

Popover::Popover(QWidget* window) : QFrame(window) {
    exposeAsPopupWindow(this);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    makePopup();
}

Popover::~Popover() = default;

void Popover::makePopup() {
    // m_detached is reset with the flags so the two never disagree.
    setWindowFlags(Qt::Popup);
    m_detached = false;
}

void Popover::setContent(QWidget* content) {
    // Without this, setting the same content again would delete it.
    if (m_content == content)
        return;
    delete m_content;
    m_content = content;
    if (content) {
        layout()->addWidget(content);
        // The filter sees the content's LayoutRequest events and refits the popover.
        content->installEventFilter(this);
    }
    updateSize();
}

void Popover::toggle(QWidget* anchor) {
    // An open popup closes, an open detached window comes to the front, and a hidden one shows.
    if (isVisible() && !m_detached) {
        close();
        return;
    }
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    showUnder(anchor);
}

void Popover::showUnder(QWidget* anchor) {
    m_anchor = anchor;
    // Read out as the button that opens it.
    if (anchor && !anchor->accessibleName().isEmpty())
        setAccessibleName(anchor->accessibleName());
    if (m_detached) {
        show();
        raise();
        return;
    }
    // willShow comes before sizing, so content changed by listeners is measured.
    Q_EMIT willShow();
    updateSize();
    QPoint origin;
    if (anchor) {
        const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
        // Centred 2 px below the anchor: anchor centre (500, 300) and width 200 give (400, 302).
        origin = QPoint(below.x() - width() / 2, below.y() + 2);
        if (const QScreen* screen = anchor->screen()) {
            const QRect area = screen->availableGeometry();
            // Clamped to the screen's free area. qMax keeps the upper bound above the lower, so a
            // popover wider than the area sits at its left edge.
            origin.setX(qBound(area.left(), origin.x(), qMax(area.left(), area.right() - width())));
            origin.setY(qBound(area.top(), origin.y(), qMax(area.top(), area.bottom() - height())));
        }
    }
    move(origin);
    show();
}

void Popover::detach() {
    if (!m_detachable || m_detached)
        return;
    const QPoint at = pos();
    const bool wasVisible = isVisible();
    // Changing the flags hides the window; that is not the user closing it.
    blockSignals(true);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_detached = true;
    // The position taken before the flag change is applied again.
    move(at);
    if (wasVisible)
        show();
    blockSignals(false);
    Q_EMIT detached();
}

void Popover::updateSize() {
    if (m_content)
        m_content->adjustSize();
    adjustSize();
}

bool Popover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        updateSize();
    return QFrame::eventFilter(watched, event);
}

void Popover::mousePressEvent(QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    // A popup gets presses outside itself; they close it.
    if (!m_detached && !rect().contains(event->position().toPoint())) {
        // A click on the opening button only closes: replaying it would reopen at once.
        const bool onAnchor =
            m_anchor && m_anchor->rect().contains(m_anchor->mapFromGlobal(global));
        setAttribute(Qt::WA_NoMouseReplay, onAnchor);
        close();
        return;
    }
    if (event->button() == Qt::LeftButton)
        m_dragStart = global;
    QFrame::mousePressEvent(event);
}

void Popover::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragStart && m_detachable) {
        const QPoint global = event->globalPosition().toPoint();
        const QPoint delta = global - *m_dragStart;
        // Before detaching, a drag must pass the threshold; after that, every move drags the
        // window. The start is reset to each move, so the delta is incremental.
        if (m_detached || delta.manhattanLength() >= detachDistance) {
            detach();
            move(pos() + delta);
            m_dragStart = global;
        }
    }
    QFrame::mouseMoveEvent(event);
}

void Popover::mouseReleaseEvent(QMouseEvent* event) {
    m_dragStart.reset();
    QFrame::mouseReleaseEvent(event);
}

void Popover::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    Q_EMIT didShow();
}

void Popover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // A system hide, such as minimising, keeps a detached window detached and emits nothing.
    if (event->spontaneous() && m_detached)
        return; // minimised, not closed
    Q_EMIT willClose();
    Q_EMIT didClose();
    // Blocking during makePopup stops a hide caused by the flag change from reaching this branch
    // again.
    if (m_detached && !signalsBlocked()) {
        // A closed detached window opens as a popover again next time.
        blockSignals(true);
        makePopup();
        blockSignals(false);
    }
}

} // namespace wendax
