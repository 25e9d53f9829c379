#include "Controllers/Main/MainViewController.h"

namespace wendax {

MainViewController::MainViewController(DorvaneCore& core, QObject* parent)
    : ViewController(parent), m_core(core) {}

MainViewController::~MainViewController() = default;

QWidget* MainViewController::makeView() {
    return new QWidget;
}

} // namespace wendax
