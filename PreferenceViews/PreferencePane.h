#pragma once

#include "app/window/ViewController.h"

#include <QIcon>
#include <QString>

namespace wendax {

// One pane of the settings window: its toolbar button and its view, made on first use.
class PreferencePane : public ViewController {
    Q_OBJECT
public:
    using ViewController::ViewController;

    virtual QString identifier() const = 0;
    virtual QIcon toolbarItemImage() const = 0;
    virtual QString toolbarItemLabel() const = 0;
    virtual bool hasResizableWidth() const { return false; }
    virtual bool hasResizableHeight() const { return false; }

    // Each time the pane is about to be shown, after its view exists.
    virtual void viewWillAppear() {}
};

} // namespace wendax
