#pragma once

#include <functional>

class QWidget;

namespace wendax {

// Pages a viewer shows in place of its content: while a large body is being prepared
// ("Loading…"), and for a text too long to show at once (with a button that shows it all
// the same).
QWidget* makeLoadingPage(QWidget* parent);
QWidget* makeTooLargePage(std::function<void()> showAnyway, QWidget* parent);

} // namespace wendax
