#pragma once

class QObject;
class QWidget;

namespace wendax {

class DorvaneCore;
class Popover;

// The contents of the toolbar's export and statistics popovers, each made once, on the
// popover's first opening. `owner` lives as long as the toolbar: a panel controller made here
// should be its child so the panel keeps its state between openings. The popover takes the
// returned view.
QWidget* makeExportPanel(DorvaneCore& core, Popover& popover, QObject* owner);
QWidget* makeStatisticsPanel(DorvaneCore& core, Popover& popover, QObject* owner);

} // namespace wendax
