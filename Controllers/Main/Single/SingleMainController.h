#pragma once

#include "Controllers/Main/SplitView.h"
#include "Core/Flow.h"
#include "app/window/ViewController.h"

#include <QPointer>

#include <memory>

namespace wendax {

class MessageSplitViewController;
class SummaryViewController;

// The page of one selected flow: its summary above its request and response.
class SingleMainController : public ViewController {
    Q_OBJECT
public:
    explicit SingleMainController(QObject* parent = nullptr);
    ~SingleMainController() override;

    SummaryViewController* summaryViewController() const { return m_summaryViewController; }
    MessageSplitViewController* messageSplitViewController() const {
        return m_messageSplitViewController;
    }
    SplitView* splitView() const { return m_splitView; }

    const std::shared_ptr<Flow>& flow() const { return m_flow; }
    // Every assignment is handed on, also of the same flow.
    void setFlow(std::shared_ptr<Flow> flow);
    // What the store announced for the shown flow.
    void flowUpdated(FlowChanges changes);

protected:
    QWidget* makeView() override;

private:
    SummaryViewController* m_summaryViewController;
    MessageSplitViewController* m_messageSplitViewController;
    QPointer<SplitView> m_splitView;
    std::shared_ptr<Flow> m_flow;
};

} // namespace wendax
