#pragma once

#include "app/window/ViewController.h"

#include <QPointer>

class QLabel;
class QToolButton;

namespace wendax {

class DorvaneCore;

// The strip over the flow list: the "now" toggle, which shows and switches stick-to-newest,
// and the count of listed and held flows.
class FlowListToolbarController : public ViewController {
    Q_OBJECT
public:
    explicit FlowListToolbarController(DorvaneCore& core, QObject* parent = nullptr);

    // "No flows", "1 flow", "12 flows", "3 of 12 flows": the noun follows the total.
    static QString flowCountText(qsizetype listed, qsizetype total);

    QToolButton* nowToggler();
    QLabel* flowCountLabel();

    void flowCountChanged(qsizetype listed, qsizetype total);

Q_SIGNALS:
    // The toggle asks the list to scroll to its newest row; the list's position then turns
    // stick-to-newest (and so the toggle) on.
    void DorvaneScrollToBottomNotification();

protected:
    QWidget* makeView() override;

private:
    void toggleNow(bool on);

    DorvaneCore& m_core;
    QPointer<QToolButton> m_nowToggler;
    QPointer<QLabel> m_flowCountLabel;
};

} // namespace wendax
