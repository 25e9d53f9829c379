#pragma once

#include "app/window/ViewController.h"

namespace wendax {
class DorvaneCore;

// The flow-list pane: the count strip over the list of the store's filtered flows.
class FlowListController : public ViewController {
    Q_OBJECT
public:
    FlowListController(DorvaneCore& core, QObject* parent = nullptr);
    ~FlowListController() override;

protected:
    QWidget* makeView() override;

private:
    DorvaneCore& m_core;
};

} // namespace wendax
