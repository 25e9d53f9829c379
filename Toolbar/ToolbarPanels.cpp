/*
 * Each function makes a panel controller parented to owner and attaches it to the popover. It
 * names both the controller and its view, then hands the view back for the popover to show. The
 * controller is not tied to the view, so it keeps its state between openings.
 */
#include "Toolbar/ToolbarPanels.h"

#include "Toolbar/ExportPanelController.h"
#include "Toolbar/StatisticsPanelController.h"

#include <QWidget>

namespace wendax {

QWidget* makeExportPanel(DorvaneCore& core, Popover& popover, QObject* owner) {
    auto* panel = new ExportPanelController(core, owner);
    panel->setObjectName(QStringLiteral("exportPanelController"));
    panel->attachPopover(popover);
    QWidget* view = panel->view();
    view->setObjectName(QStringLiteral("exportPanel"));
    return view;
}

QWidget* makeStatisticsPanel(DorvaneCore& core, Popover& popover, QObject* owner) {
    auto* panel = new StatisticsPanelController(core, owner);
    panel->setObjectName(QStringLiteral("statisticsPanelController"));
    panel->attachPopover(popover);
    QWidget* view = panel->view();
    view->setObjectName(QStringLiteral("statisticsPanel"));
    return view;
}

} // namespace wendax
