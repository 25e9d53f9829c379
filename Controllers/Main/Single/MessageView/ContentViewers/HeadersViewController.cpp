/*
 * Shows a message's headers as read-only, selectable text, one paragraph per header with the name
 * in bold. A stacked widget switches between a blank page (no message) and the text. The text is
 * rebuilt only while the tab is shown, and m_textCurrent records whether the document matches the
 * current message. Copy from the text goes through a small handler that holds a pointer to the
 * view.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/HeadersViewController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/HeaderText.h"
#include "app/window/ActionRouter.h"

#include <QApplication>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFrame>

namespace wendax {

namespace {

constexpr int emptyPage = 0;
constexpr int textPage = 1;

// The header text's attributes, made once and shared by every headers viewer.
struct HeaderStyle {
    QTextCharFormat name;
    QTextCharFormat value;
    QTextBlockFormat paragraph;

    // Built on the first call from the application font as it is then; later font changes are not
    // picked up.
    static const HeaderStyle& shared() {
        static const HeaderStyle style = [] {
            HeaderStyle made;
            QFont font = QApplication::font();
            // 12 of the 13 points of a regular control.
            font.setPointSizeF(font.pointSizeF() * 12 / 13);
            const QColor gray = QColor::fromRgbF(0.33f, 0.33f, 0.33f);
            made.value.setFont(font);
            made.value.setForeground(gray);
            made.name = made.value;
            made.name.setFontWeight(QFont::Bold);
            // Each line takes 130% of its normal height.
            made.paragraph.setLineHeight(130, QTextBlockFormat::ProportionalHeight);
            return made;
        }();
        return style;
    }
};

class TextCopyHandler : public EditActionHandler {
public:
    explicit TextCopyHandler(QTextEdit* view) : m_view(view) {}
    bool canCopy() const override { return m_view->textCursor().hasSelection(); }
    void copy() override { m_view->copy(); }

private:
    QTextEdit* m_view;
};

} // namespace

HeadersViewController::HeadersViewController(QObject* parent) : ContentViewerController(parent) {}

HeadersViewController::~HeadersViewController() = default;

QTextEdit* HeadersViewController::textView() {
    view();
    return m_textView;
}

QWidget* HeadersViewController::makeView() {
    auto* pages = new QStackedWidget;
    pages->addWidget(new QWidget);
    auto* text = new QTextEdit;
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setAcceptRichText(false);
    text->setUndoRedoEnabled(false);
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WrapAnywhere);
    text->setAccessibleName(tr("Headers"));
    auto* handler = new TextCopyHandler(text);
    // The handler is not a QObject, so it is deleted by hand when the text view is destroyed; the
    // view is also the lambda's context.
    connect(text, &QObject::destroyed, text, [handler] { delete handler; });
    ActionRouter::setHandler(text, handler);
    pages->addWidget(text);
    m_pages = pages;
    m_textView = text;
    // A new view starts with an empty document, so the text must be built again.
    m_textCurrent = false;
    if (isShown())
        showHeaders();
    return pages;
}

void HeadersViewController::messageChanged() {
    m_textCurrent = false;
    // Any message, even one without headers, makes the tab available.
    setSupported(message() != nullptr);
    if (isShown())
        showHeaders();
}

void HeadersViewController::shownChanged() {
    if (isShown() && !m_textCurrent)
        showHeaders();
}

void HeadersViewController::showHeaders() {
    if (!m_pages)
        return;
    // Set before the early return: the blank page is the current state when there is no message.
    m_textCurrent = true;
    QTextDocument* document = m_textView->document();
    const auto& current = message();
    if (!current) {
        document->clear();
        m_pages->setCurrentIndex(emptyPage);
        return;
    }
    const HeaderStyle& style = HeaderStyle::shared();
    // Built with formats, never as markup: names and values are recorded data.
    document->clear();
    // Insets of 10 by 4 points (clearing the document resets them).
    document->setDocumentMargin(0);
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setLeftMargin(10);
    frame.setRightMargin(10);
    frame.setTopMargin(4);
    frame.setBottomMargin(4);
    document->rootFrame()->setFrameFormat(frame);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setBlockFormat(style.paragraph);
    // Each header ends by starting a new paragraph, so the document ends with one empty paragraph.
    for (const HttpHeaderItem& item : current->headers()) {
        cursor.insertText(headerText(item.field), style.name);
        // The separator takes the name's bold format.
        cursor.insertText(QStringLiteral(": "), style.name);
        cursor.insertText(headerText(item.value), style.value);
        cursor.insertBlock(style.paragraph, QTextCharFormat());
    }
    cursor.endEditBlock();
    // Puts the caret at the start, so a newly shown message is seen from its first header.
    m_textView->moveCursor(QTextCursor::Start);
    m_pages->setCurrentIndex(textPage);
}

} // namespace wendax
