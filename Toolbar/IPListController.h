#pragma once

#include "Toolbar/NetworkServiceIP.h"
#include "app/window/ViewController.h"

class QStandardItemModel;
class QTableView;

namespace wendax {

// Content of the address popover: this machine's addresses, gathered anew on every opening.
class IPListController : public ViewController {
    Q_OBJECT
public:
    using ViewController::ViewController;

    const QList<NetworkServiceIP>& ipList() const { return m_ipList; }
    void setIpList(const QList<NetworkServiceIP>& list);

    // Before the popover opens: gathers the addresses and fits the view to them.
    void popoverWillShow();

protected:
    QWidget* makeView() override;

private:
    QList<NetworkServiceIP> m_ipList;
    QTableView* m_tableView = nullptr;
    QStandardItemModel* m_model = nullptr;
};

} // namespace wendax
