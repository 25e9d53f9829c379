#pragma once

#include "Toolbar/FlowScopedPanelController.h"

#include "Core/Flow.h"
#include "Core/FlowStatistics.h"

class QLabel;
class QVBoxLayout;

namespace wendax {

// The "Statistics" panel: summed times and byte counts of the flows in scope, and the four
// moments of a single flow. Figures follow the flows while shown, refreshed once per store
// batch. Its popover can be dragged off into a window of its own.
class StatisticsPanelController : public FlowScopedPanelController {
    Q_OBJECT
public:
    explicit StatisticsPanelController(DorvaneCore& core, QObject* parent = nullptr);
    ~StatisticsPanelController() override;

    // Recomputes every figure from `flows`.
    void updateUI();

    void viewDidAppear() override;
    void popoverWillClose() override;
    void attachPopover(Popover& popover) override;

    QLabel* detachTipLabel() const { return m_detachTipLabel; }

Q_SIGNALS:
    // After each recompute.
    void figuresUpdated();

protected:
    ScopeChoice defaultScopeChoice() const override { return ScopeChoice::selected; }
    QWidget* makeContentView() override;
    QString panelTitle() const override;

private:
    void flowsReplaced();
    void startObservingFlows();
    void stopObservingFlows();
    void flowChanged(const std::shared_ptr<Flow>& flow, FlowChanges changes);
    void scheduleUpdate();
    void updateDetachTip();

    struct Labels {
        QLabel *requestTime, *responseTime, *totalTime;
        QLabel *bytesSent, *requestHeaderSize, *requestBodySize;
        QLabel *bytesReceived, *responseHeaderSize, *responseBodySize;
        QLabel* totalBytes;
        QLabel *requestStarted, *requestFinished, *responseHeaderReceived, *responseBodyReceived;
    };
    Labels m_labels{};
    QLabel* m_detachTipLabel = nullptr;
    std::vector<QMetaObject::Connection> m_flowObservations;
    // The figures of `flows`, kept up to date flow by flow.
    FlowStatisticsAccumulator m_sums;
    bool m_dirty = false;
    bool m_updateScheduled = false;
};

} // namespace wendax
