/*
 * Puts a HexView and an explanation page in a stacked widget and switches between them from the
 * current message's state. Message and body-content notifications both go through
 * bodyStreamedOrChanged. It shows the stream page for a streaming message, hands a non-empty body
 * to the hex view, or clears the view, and in each case sets whether the viewer is supported.
 * Before makeView has run, only that flag is updated; makeView repeats the choice once the widgets
 * exist.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexViewerController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexView.h"
#include "app/window/Appearance.h"
#include "app/window/Controls.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace wendax {

namespace {

QWidget* makeStreamPage() {
    // A white page with a large title in translucent black and a small wrapped explanation,
    // centred between equal stretches.
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette white = page->palette();
    white.setColor(QPalette::Window, Qt::white);
    page->setPalette(white);

    auto* title = makeLabel(QStringLiteral("Streamed Body"), ControlSize::regular);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(24);
    title->setFont(titleFont);
    QPalette tertiary = title->palette();
    tertiary.setColor(QPalette::WindowText, QColor(0, 0, 0, 66));
    title->setPalette(tertiary);
    title->setAlignment(Qt::AlignHCenter);

    auto* explanation = makeLabel(QStringLiteral("Wendax streams a HTTP body when it's too large "
                                                 "to save into the memory or it's a video or "
                                                 "audio"),
                                  ControlSize::small);
    explanation->setAlignment(Qt::AlignHCenter);
    explanation->setWordWrap(true);

    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(explanation);
    layout->addStretch(1);
    return page;
}

} // namespace

HexViewerController::HexViewerController(QObject* parent) : ContentViewerController(parent) {}

HexViewerController::~HexViewerController() = default;

HexView* HexViewerController::hexView() {
    // view() comes first because only makeView sets m_hexView and m_tabView.
    view();
    return m_hexView;
}

int HexViewerController::currentPage() {
    view();
    // view() first, as in hexView, before m_tabView is read.
    return m_tabView->currentIndex();
}

QWidget* HexViewerController::makeView() {
    m_tabView = new QStackedWidget;
    m_hexView = new HexView;
    // The adding order must match hexPage (0) and streamPage (1).
    m_tabView->addWidget(m_hexView);
    m_tabView->addWidget(makeStreamPage());
    // Brings the new widgets up to date with a message that may have been set before they existed.
    bodyStreamedOrChanged();
    return m_tabView;
}

void HexViewerController::showData(const QByteArray& data) {
    view();
    // Switches to the hex page even while the message is streaming.
    m_hexView->setData(data);
    m_tabView->setCurrentIndex(hexPage);
}

void HexViewerController::messageChanged() {
    bodyStreamedOrChanged();
}

void HexViewerController::messageContentChanged(FlowChanges changes) {
    // Ignores changes that do not touch this message's body.
    if (changes & bodyChanges(*message()))
        bodyStreamedOrChanged();
}

// Sharing the bytes with the view is constant time: the rows are drawn only when shown.
void HexViewerController::bodyStreamedOrChanged() {
    const auto& current = message();
    // A streaming message counts as supported even before the view exists.
    if (current && current->streaming()) {
        if (m_tabView)
            m_tabView->setCurrentIndex(streamPage);
        setSupported(true);
        return;
    }
    if (current && current->body() && !current->body()->data().isEmpty()) {
        if (m_tabView) {
            // Compared by data pointer and size, so a separate buffer with equal content still
            // resets the view.
            const QByteArray& data = current->body()->data();
            // The same bytes again (a saved path, say) keep the scroll position and selection.
            if (m_hexView->data().constData() != data.constData() ||
                m_hexView->data().size() != data.size())
                m_hexView->setData(data);
            m_tabView->setCurrentIndex(hexPage);
        }
        setSupported(true);
        return;
    }
    // Never the previous message's bytes.
    if (m_hexView && !m_hexView->data().isEmpty())
        m_hexView->setData({});
    // With no message or an empty body, the viewer reports itself unsupported.
    setSupported(false);
}

} // namespace wendax
