#pragma once

class QWidget;

namespace wendax {

// Shows a widget that paints its own text to assistive tools as a label named by that text:
// the widget keeps its accessible name equal to what it shows. Without this, such a widget
// reads as a nameless frame or filler that screen readers pass over. Call it first in the
// widget's constructor: Qt keeps the first accessible it builds for a widget.
void exposeAsStaticText(QWidget* widget);

} // namespace wendax
