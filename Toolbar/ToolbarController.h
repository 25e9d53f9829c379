#pragma once

#include "app/window/ViewController.h"

class QToolBar;

namespace wendax {

class DorvaneCore;

// The window's toolbar: proxy and recording switches, status, export and statistics
// popovers, and the URL search field.
class ToolbarController : public ViewController {
    Q_OBJECT
public:
    explicit ToolbarController(DorvaneCore& core, QObject* parent = nullptr);
    ~ToolbarController() override;

    QToolBar* toolbar();
    // Gives the URL search field the keyboard focus.
    void focusSearchField();

protected:
    QWidget* makeView() override;

private:
    DorvaneCore& m_core;
};

} // namespace wendax
