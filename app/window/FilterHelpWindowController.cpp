/*
 * Builds the filter help window on first request from a page in the resources, and keeps it until
 * the controller is destroyed.
 */
#include "app/window/FilterHelpWindowController.h"

#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

namespace wendax {

FilterHelpWindowController::~FilterHelpWindowController() {
    // The window has no parent, so only this deletes it. The QPointer is null if it is already
    // gone, and deleting null does nothing.
    delete m_window.data();
}

QWidget* FilterHelpWindowController::window() {
    if (!m_window) {
        m_window = new QWidget(nullptr, Qt::Window);
        m_window->setObjectName(QStringLiteral("filterHelpWindow"));
        m_window->setWindowTitle(tr("Filter Help"));
        m_window->resize(520, 560);
        auto* layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* text = new QTextBrowser(m_window);
        // Links are not followed, so a click never leaves the page.
        text->setOpenLinks(false);
        QFile page(QStringLiteral(":/help/filters.html"));
        // Only debug builds stop here; otherwise an unopened file reads as empty and the page
        // stays blank.
        [[maybe_unused]] const bool opened = page.open(QIODevice::ReadOnly);
        Q_ASSERT(opened);
        // Our own page, never recorded data.
        text->setHtml(QString::fromUtf8(page.readAll()));
        layout->addWidget(text);
    }
    return m_window;
}

void FilterHelpWindowController::showWindow() {
    // Builds the window if needed. Raising and activating bring an already open one to the front.
    QWidget* w = window();
    w->show();
    w->raise();
    w->activateWindow();
}

} // namespace wendax
