/*
 * Shows a two-column table of network service names and their IPs, sized to fit its rows. makeView
 * creates the model and a table with fixed-height rows and no scroll bars. popoverWillShow reloads
 * the list through setIpList, then resizes the table and the view to the row count.
 */
#include "Toolbar/IPListController.h"

#include "app/window/Appearance.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

namespace wendax {

namespace {
constexpr int viewWidth = 200;
constexpr int tableWidth = 182;
// (200 - 182) / 2 = 9 px on each side.
constexpr int horizontalInset = (viewWidth - tableWidth) / 2;
constexpr int verticalInset = 10;
} // namespace

void IPListController::setIpList(const QList<NetworkServiceIP>& list) {
    m_ipList = list;
    // view() is called before m_model is used; makeView is where m_model is created.
    view();
    // Clears old rows, so each call replaces the table's contents rather than appending.
    m_model->setRowCount(0);
    for (const NetworkServiceIP& entry : list) {
        auto* name = new QStandardItem(entry.serviceName);
        auto* ip = new QStandardItem(entry.ip);
        ip->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        for (QStandardItem* item : {name, ip})
            item->setEditable(false);
        m_model->appendRow({name, ip});
    }
}

void IPListController::popoverWillShow() {
    setIpList(NetworkServiceIP::list());
    const int rows = m_model->rowCount();
    // Row count times the fixed row height plus the frame at top and bottom: 3 rows of 20 px with
    // a 1 px frame give 62, and the view becomes 82.
    const int tableHeight =
        rows * m_tableView->verticalHeader()->defaultSectionSize() + 2 * m_tableView->frameWidth();
    m_tableView->setGeometry(horizontalInset, verticalInset, tableWidth, tableHeight);
    m_tableView->resizeColumnToContents(0);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    view()->setFixedSize(viewWidth, tableHeight + 2 * verticalInset);
}

QWidget* IPListController::makeView() {
    auto* view = new QWidget;
    m_model = new QStandardItemModel(0, 2, view);
    m_tableView = new QTableView(view);
    m_tableView->setObjectName(QStringLiteral("ipTable"));
    m_tableView->setModel(m_model);
    m_tableView->setFont(controlFont(ControlSize::small));
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The font height plus 6 px, fixed, so the height sum in popoverWillShow matches what is
    // drawn.
    m_tableView->verticalHeader()->setDefaultSectionSize(
        QFontMetrics(m_tableView->font()).height() + 6);
    m_tableView->setShowGrid(false);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setGeometry(horizontalInset, verticalInset, tableWidth, 0);
    view->setFixedSize(viewWidth, 2 * verticalInset);
    return view;
}

} // namespace wendax
