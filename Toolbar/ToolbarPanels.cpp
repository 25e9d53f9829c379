#include "Toolbar/ToolbarPanels.h"

#include <QWidget>

namespace wendax {

// Empty until the export and statistics panels exist.
QWidget* makeExportPanel(DorvaneCore&, Popover&, QObject*) {
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("exportPanel"));
    panel->setMinimumSize(240, 120);
    return panel;
}

QWidget* makeStatisticsPanel(DorvaneCore&, Popover&, QObject*) {
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("statisticsPanel"));
    panel->setMinimumSize(240, 120);
    return panel;
}

} // namespace wendax
