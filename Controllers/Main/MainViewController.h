#pragma once

#include "Core/FlowStore.h"
#include "app/window/ViewController.h"

#include <QPointer>
#include <QStackedWidget>

namespace wendax {
class DorvaneCore;
class MultiSelectionViewController;
class NoSelectionViewController;
class SingleMainController;

// The detail pane: the page for no, one or several selected flows, following the core's
// selection.
class MainViewController : public ViewController {
    Q_OBJECT
public:
    MainViewController(DorvaneCore& core, QObject* parent = nullptr);
    ~MainViewController() override;

    SingleMainController* singleMain() const { return m_singleMain; }
    MultiSelectionViewController* multiSelectionController() const {
        return m_multiSelectionController;
    }
    NoSelectionViewController* noSelectionController() const { return m_noSelectionController; }
    // The pages, in the order none, one, several.
    QStackedWidget* tabView() const { return m_tabView; }

protected:
    QWidget* makeView() override;

private:
    void selectedFlowsChanged();
    void flowChanged(const std::shared_ptr<Flow>& flow, FlowChanges changes);
    void flowsLeft(FlowStore::List list);

    DorvaneCore& m_core;
    SingleMainController* m_singleMain;
    MultiSelectionViewController* m_multiSelectionController;
    NoSelectionViewController* m_noSelectionController;
    QPointer<QStackedWidget> m_tabView;
};

} // namespace wendax
