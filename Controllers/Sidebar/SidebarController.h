#pragma once

#include "app/window/ViewController.h"

namespace wendax {
class DorvaneCore;

// The sidebar: all flows, the saved filters and the host tree.
class SidebarController : public ViewController {
    Q_OBJECT
public:
    SidebarController(DorvaneCore& core, QObject* parent = nullptr);
    ~SidebarController() override;

    // Opens the filter editor for a new filter.
    void showPredicateFilterEditor();

protected:
    QWidget* makeView() override;

private:
    DorvaneCore& m_core;
};

} // namespace wendax
