#pragma once

#include "Toolbar/IPListController.h"
#include "Toolbar/ProxyErrorViewController.h"
#include "app/window/ViewController.h"

class QToolButton;

namespace wendax {

class DorvaneCore;
class Popover;
class StatusTextField;

// The toolbar's status line: whether the proxy listens and on which port, whether recording
// is paused, and why the proxy failed; beside it the error icon (opens the message) or the
// address button (opens this machine's addresses).
class ProxyStatusViewController : public ViewController {
    Q_OBJECT
public:
    explicit ProxyStatusViewController(DorvaneCore& core, QObject* parent = nullptr);
    ~ProxyStatusViewController() override;

    void updateUI();
    void showError();
    void showIpAddressList();
    // The first address of the list, or "No IP Address".
    void updateIpButtonTitle();

    const ProxyErrorViewController& proxyErrorController() const { return m_proxyErrorController; }
    const IPListController& ipListController() const { return m_ipListController; }

protected:
    QWidget* makeView() override;

private:
    void applyStatus();
    void applyIpButtonTitle();
    void keepTextClearOfButtons();

    DorvaneCore& m_core;
    ProxyErrorViewController m_proxyErrorController;
    IPListController m_ipListController;
    StatusTextField* m_statusTextField = nullptr;
    QToolButton* m_errorIcon = nullptr;
    QToolButton* m_ipButton = nullptr;
    Popover* m_errorPopover = nullptr;
    Popover* m_ipPopover = nullptr;
};

} // namespace wendax
