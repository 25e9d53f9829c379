#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace wendax {

class DorvaneCore;

// The settings window with its General, Network and HTTPS panes.
class PreferenceWindowController : public QObject {
    Q_OBJECT
public:
    explicit PreferenceWindowController(DorvaneCore& core, QObject* parent = nullptr);
    ~PreferenceWindowController() override;

    // Shows the window, making it on first use, and brings it to the front.
    void showWindow();
    QWidget* window() const { return m_window; }

private:
    DorvaneCore& m_core;
    QPointer<QWidget> m_window;
};

} // namespace wendax
