#pragma once

#include <QFrame>
#include <QPointer>

#include <optional>

namespace wendax {

// A panel that opens under the button that shows it and closes when the user clicks
// elsewhere. A click on its own button while it is open closes it (the click is not replayed
// to reopen it). A detachable popover turns into a tool window of its own when dragged away
// (or by detach()), and then stays open until that window is closed.
class Popover : public QFrame {
    Q_OBJECT
public:
    // `window` owns the popover; dialogs opened from the content should use it as parent.
    explicit Popover(QWidget* window);
    ~Popover() override;

    // Takes ownership of `content`; the popover sizes itself from its size hint.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    // Shows under `anchor`; closes instead when already shown (not detached).
    void toggle(QWidget* anchor);
    void showUnder(QWidget* anchor);
    bool isShown() const { return isVisible(); }
    QWidget* anchor() const { return m_anchor; }

    void setDetachable(bool detachable) { m_detachable = detachable; }
    bool isDetachable() const { return m_detachable; }
    bool isDetached() const { return m_detached; }
    // Becomes a tool window at the same place. Does nothing unless detachable.
    void detach();

    // Refits the popover to its content's size hint.
    void updateSize();

Q_SIGNALS:
    void willShow();
    void didShow();
    void willClose();
    void didClose();
    void detached();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void makePopup();

    QPointer<QWidget> m_content;
    QPointer<QWidget> m_anchor;
    bool m_detachable = false;
    bool m_detached = false;
    std::optional<QPoint> m_dragStart;
};

} // namespace wendax
