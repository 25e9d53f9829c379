#pragma once

#include "app/window/ViewController.h"

namespace wendax {
class FlowStore;

// The filter bar: protocol, file type and imported origin.
class FilterBarController : public ViewController {
    Q_OBJECT
public:
    FilterBarController(FlowStore& store, QObject* parent = nullptr);
    ~FilterBarController() override;

protected:
    QWidget* makeView() override;

private:
    FlowStore& m_store;
};

} // namespace wendax
