#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QActionGroup;
class QToolBar;

namespace wendax {

class DorvaneCore;
class HTTPSPreferenceViewController;
class InterfacePreferenceViewController;
class PreferencePane;
class ProxyConfigWatcher;
class ProxyPreferenceViewController;

// The settings window with its General, Network and HTTPS panes: a toolbar of pane buttons
// over the chosen pane, the window sized to it. While the window exists, a change of a
// connection setting restarts a proxy that is not stopped.
class PreferenceWindowController : public QObject {
    Q_OBJECT
public:
    explicit PreferenceWindowController(DorvaneCore& core, QObject* parent = nullptr);
    ~PreferenceWindowController() override;

    // Shows the window, making it on first use, and brings it to the front.
    void showWindow();
    QWidget* window() const { return m_window; }

    // The panes in toolbar order.
    const QList<PreferencePane*>& panes() const { return m_panes; }
    InterfacePreferenceViewController& generalPane() const { return *m_general; }
    ProxyPreferenceViewController& networkPane() const { return *m_network; }
    HTTPSPreferenceViewController& httpsPane() const { return *m_https; }

    PreferencePane* currentPane() const { return m_current; }
    // Shows `pane` in the window (which must exist), as its toolbar button does.
    void selectPane(PreferencePane* pane);
    QToolBar* toolbar() const;

protected:
    // Escape that no control of the window used closes it, as it closes a dialog.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeWindow();

    DorvaneCore& m_core;
    InterfacePreferenceViewController* m_general;
    ProxyPreferenceViewController* m_network;
    HTTPSPreferenceViewController* m_https;
    QList<PreferencePane*> m_panes;
    PreferencePane* m_current = nullptr;
    ProxyConfigWatcher* m_watcher = nullptr;
    QPointer<QWidget> m_window;
    QPointer<QToolBar> m_toolbar;
    QActionGroup* m_paneActions = nullptr;
};

} // namespace wendax
