#pragma once

class QWidget;

namespace wendax {

// What assistive tools see of the application: the windows, including open popovers, and
// of each container only the children that are on screen. Qt's own interfaces list hidden
// children (the pages a stack does not show, a toolbar's folded-away button) as zero-size
// controls, and leave popup windows out of the application. Call it once the QApplication
// exists and before a window shows: Qt keeps the first interface it builds for an object.
void installAccessibility();

// Shows a widget that paints its own text to assistive tools as a label named by that text:
// the widget keeps its accessible name equal to what it shows. Without this, such a widget
// reads as a nameless frame or filler that screen readers pass over. Call it first in the
// widget's constructor: Qt keeps the first accessible it builds for a widget.
void exposeAsStaticText(QWidget* widget);

// Lists the popup window `popup` among the application's windows while it is shown, as a
// window of its own. Call it in the popup's constructor.
void exposeAsPopupWindow(QWidget* popup);

} // namespace wendax
