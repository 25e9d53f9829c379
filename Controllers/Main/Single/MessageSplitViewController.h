#pragma once

#include "Controllers/Main/SplitView.h"
#include "Core/Flow.h"
#include "app/window/ViewController.h"

#include <QPointer>

#include <memory>

namespace wendax {

class MessageViewController;

// The request above the response. The request side starts 150 high and may collapse; the
// response header's free area drags the divider too.
class MessageSplitViewController : public ViewController {
    Q_OBJECT
public:
    explicit MessageSplitViewController(QObject* parent = nullptr);
    ~MessageSplitViewController() override;

    MessageViewController* requestViewController() const { return m_requestViewController; }
    MessageViewController* responseViewController() const { return m_responseViewController; }
    SplitView* splitView() const { return m_splitView; }

    // Handed to the request view, then to the response view.
    void setFlow(const std::shared_ptr<Flow>& flow);
    void flowUpdated(FlowChanges changes);

    static constexpr int initialRequestHeight = 150;
    static constexpr int minimumPaneHeight = 100;

protected:
    QWidget* makeView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MessageViewController* m_requestViewController;
    MessageViewController* m_responseViewController;
    QPointer<SplitView> m_splitView;
    QPointer<QWidget> m_dragArea;
    // Request height and pointer position when a drag in the response header began.
    std::optional<std::pair<int, int>> m_dragStart;
};

} // namespace wendax
