/*
 * Shows one WebSocket message's content on a stacked widget whose pages are added in the order of
 * `Page`: empty, text, hex and too-large. `setMessageContent` stores the content and
 * `showMessageContent` picks the page, doing nothing until the view exists; `makeView` then
 * applies whatever was stored before. The text editor and hex viewer are emptied when their page
 * is left for the empty or too-large page.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketMessageViewerController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexView.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/TextViewerController.h"
#include "app/window/Controls.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <QStackedWidget>

namespace wendax {

WebSocketMessageViewerController::WebSocketMessageViewerController(QObject* parent)
    : ViewController(parent), m_hexViewerController(new HexViewerController(this)) {}

// The hex viewer's view sits in ours: it goes first, while ours still holds it.
WebSocketMessageViewerController::~WebSocketMessageViewerController() {
    delete m_hexViewerController;
}

WebSocketMessageViewerController::Page WebSocketMessageViewerController::currentPage() {
    view();
    // The page index equals the stacked widget's current index, because pages are added in `Page`
    // order.
    return Page(m_tabView->currentIndex());
}

CodeEditor* WebSocketMessageViewerController::textView() {
    view();
    return m_textView;
}

QWidget* WebSocketMessageViewerController::makeView() {
    m_tabView = new QStackedWidget;
    m_tabView->addWidget(new QWidget);
    m_textView = new CodeEditor;
    m_textView->setAccessibleName(tr("Message"));
    m_tabView->addWidget(m_textView);
    // The hex viewer's view becomes a page of our stack, which is why the destructor deletes that
    // controller first.
    m_tabView->addWidget(m_hexViewerController->view());

    auto* tooLarge = new QWidget;
    auto* tooLargeLayout = new QVBoxLayout(tooLarge);
    tooLargeLayout->addStretch();
    auto* explanation =
        makeLabel(tr("This text is too long to show quickly."), ControlSize::regular);
    explanation->setAlignment(Qt::AlignCenter);
    tooLargeLayout->addWidget(explanation);
    tooLargeLayout->addWidget(makePushButton(tr("Show Text"), [this] { showTooLargeText(); }), 0,
                              Qt::AlignHCenter);
    tooLargeLayout->addStretch();
    m_tabView->addWidget(tooLarge);
    // Applies any content set before the view was built.
    showMessageContent();
    return m_tabView;
}

void WebSocketMessageViewerController::setMessageContent(
    std::optional<FlowWebSocket::Message::Content> content) {
    m_messageContent = std::move(content);
    showMessageContent();
}

void WebSocketMessageViewerController::showMessageContent() {
    if (!m_tabView)
        return;
    if (!m_messageContent) {
        m_tabView->setCurrentIndex(emptyPage);
        // Nothing of an earlier message stays behind the empty page.
        if (!m_textView->code().isEmpty())
            m_textView->clearCode();
        if (!m_hexViewerController->hexView()->data().isEmpty())
            m_hexViewerController->showData({});
        return;
    }
    if (const QString* text = std::get_if<QString>(&*m_messageContent)) {
        if (exceedsCharacterLimit(*text, TextViewerController::tooLargeTextLimit)) {
            // The earlier message's text is dropped even though the too-large page hides it.
            if (!m_textView->code().isEmpty())
                m_textView->clearCode();
            m_tabView->setCurrentIndex(tooLargePage);
            return;
        }
        m_textView->setCode(*text);
        m_tabView->setCurrentIndex(textPage);
        return;
    }
    // Any content that is not text is taken as bytes.
    m_hexViewerController->showData(std::get<QByteArray>(*m_messageContent));
    m_tabView->setCurrentIndex(hexPage);
}

void WebSocketMessageViewerController::showTooLargeText() {
    if (!m_tabView || !m_messageContent)
        return;
    // Binary content has no too-large page, so the button does nothing for it.
    if (const QString* text = std::get_if<QString>(&*m_messageContent)) {
        m_textView->setCode(*text);
        m_tabView->setCurrentIndex(textPage);
    }
}

} // namespace wendax
