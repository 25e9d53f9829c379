#pragma once

#include <QString>

class QWidget;

namespace wendax {

// Shared by the settings panes.

// Text in the desktop's secondary (dimmed) label colour.
void setSecondaryTextColor(QWidget* widget);

// A warning with an OK button over `parent`'s window, answered before returning.
void showModalAlert(QWidget* parent, const QString& text, const QString& informativeText = {});

} // namespace wendax
