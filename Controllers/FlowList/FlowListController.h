#pragma once

#include "app/window/ViewController.h"

namespace wendax {
class ConnectionListController;
class DorvaneCore;
class FlowListToolbarController;

// The flow-list pane: the count strip over the list of the store's filtered flows. Only the
// list grows and shrinks with the pane.
class FlowListController : public ViewController {
    Q_OBJECT
public:
    FlowListController(DorvaneCore& core, QObject* parent = nullptr);
    ~FlowListController() override;

    FlowListToolbarController* toolbarController() const { return m_toolbarController; }
    ConnectionListController* connectionListController() const {
        return m_connectionListController;
    }

protected:
    QWidget* makeView() override;

private:
    DorvaneCore& m_core;
    FlowListToolbarController* m_toolbarController;
    ConnectionListController* m_connectionListController;
};

} // namespace wendax
