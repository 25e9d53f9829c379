#pragma once

#include <QObject>
#include <QTimer>

class QAbstractItemView;

namespace wendax {

class ConnectionListCellDelegate;

// Turns the spinners of the rows that wait for a response, as long as one of them is on
// screen: each step repaints only those rows' status slots, and the timer stops when no
// visible row waits.
class WaitingRowAnimator : public QObject {
    Q_OBJECT
public:
    WaitingRowAnimator(QAbstractItemView* view, ConnectionListCellDelegate* delegate);

    // Something on screen may have changed: look again at the next step.
    void wake();
    bool isRunning() const { return m_timer.isActive(); }
    // Advances one step now; returns the number of rows repainted.
    int step();

    static constexpr int intervalMs = 80;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* m_view;
    ConnectionListCellDelegate* m_delegate;
    QTimer m_timer;
    int m_frame = 0;
};

} // namespace wendax
