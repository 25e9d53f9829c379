#pragma once

#include "app/window/ViewController.h"

namespace wendax {
class DorvaneCore;

// The detail pane: the page for no, one or several selected flows.
class MainViewController : public ViewController {
    Q_OBJECT
public:
    MainViewController(DorvaneCore& core, QObject* parent = nullptr);
    ~MainViewController() override;

protected:
    QWidget* makeView() override;

private:
    DorvaneCore& m_core;
};

} // namespace wendax
