/*
 * Holds the proxy's last error text and shows it in one mouse-selectable label that word-wraps,
 * capped at 360 pixels wide.
 */
#include "Toolbar/ProxyErrorViewController.h"

#include "app/window/Controls.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace wendax {

namespace {
constexpr int maximumTextWidth = 360;
}

void ProxyErrorViewController::setError(const QString& error) {
    m_error = error;
    // view() builds the label on first use, so m_errorTextField exists before it is written;
    // m_error is stored first so a freshly built label already starts with it.
    view();
    m_errorTextField->setText(error);
    // A short message stays on one line; a long one wraps at the maximum width.
    const int textWidth = m_errorTextField->fontMetrics().horizontalAdvance(error) + 2;
    // The minimum width is the text's width clamped to the cap, so the label never asks for more
    // room than the 360 maximum set in makeView.
    m_errorTextField->setMinimumWidth(std::min(textWidth, maximumTextWidth));
}

QWidget* ProxyErrorViewController::makeView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(4, 4, 4, 4);
    m_errorTextField = makeLabel(m_error, ControlSize::small);
    m_errorTextField->setObjectName(QStringLiteral("errorTextField"));
    m_errorTextField->setWordWrap(true);
    m_errorTextField->setMaximumWidth(maximumTextWidth);
    m_errorTextField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_errorTextField);
    return view;
}

} // namespace wendax
