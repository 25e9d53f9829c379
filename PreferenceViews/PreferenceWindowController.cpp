#include "PreferenceViews/PreferenceWindowController.h"

namespace wendax {

PreferenceWindowController::PreferenceWindowController(DorvaneCore& core, QObject* parent)
    : QObject(parent), m_core(core) {}

PreferenceWindowController::~PreferenceWindowController() {
    delete m_window.data();
}

void PreferenceWindowController::showWindow() {
    if (!m_window) {
        m_window = new QWidget(nullptr, Qt::Window);
        m_window->setWindowTitle(tr("Settings"));
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace wendax
