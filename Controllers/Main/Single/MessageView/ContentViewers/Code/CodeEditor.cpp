#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeFont.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeSyntax.h"
#include "app/window/ActionRouter.h"

#include <QMimeData>
#include <QSyntaxHighlighter>
#include <QTextBlock>

#include <algorithm>

namespace wendax {

// Colours the document from runs given in document positions. It is attached to the
// document only while there are runs, so plain text costs no pass over the blocks.
class CodeEditor::RunHighlighter : public QSyntaxHighlighter {
public:
    struct DocumentRun {
        qsizetype start = 0;
        qsizetype end = 0;
        QRgb color = 0;
    };

    using QSyntaxHighlighter::QSyntaxHighlighter;

    bool isAttached() const { return document() != nullptr; }
    void setRuns(std::vector<DocumentRun> runs) { m_runs = std::move(runs); }
    bool hasRuns() const { return !m_runs.empty(); }

protected:
    void highlightBlock(const QString& text) override {
        if (text.size() > colouredLineLimit)
            return;
        const qsizetype blockStart = currentBlock().position();
        const qsizetype blockEnd = blockStart + text.size();
        auto run = std::partition_point(m_runs.begin(), m_runs.end(),
                                        [&](const DocumentRun& r) { return r.end <= blockStart; });
        for (; run != m_runs.end() && run->start < blockEnd; ++run) {
            const qsizetype from = std::max(run->start, blockStart);
            const qsizetype to = std::min(run->end, blockEnd);
            if (to > from)
                setFormat(int(from - blockStart), int(to - from), format(run->color));
        }
    }

private:
    const QTextCharFormat& format(QRgb color) {
        auto found = m_formats.find(color);
        if (found == m_formats.end()) {
            QTextCharFormat created;
            created.setForeground(QColor::fromRgb(color));
            found = m_formats.insert(color, created);
        }
        return *found;
    }

    std::vector<DocumentRun> m_runs;
    QHash<QRgb, QTextCharFormat> m_formats;
};

class CodeEditor::CopyHandler : public EditActionHandler {
public:
    explicit CopyHandler(CodeEditor& editor) : m_editor(editor) {}
    bool canCopy() const override { return m_editor.textCursor().hasSelection(); }
    void copy() override { m_editor.QPlainTextEdit::copy(); }

private:
    CodeEditor& m_editor;
};

CodeEditor::CodeEditor(QWidget* parent)
    : QPlainTextEdit(parent),
      m_highlighter(std::make_unique<RunHighlighter>(static_cast<QObject*>(nullptr))),
      m_copyHandler(std::make_unique<CopyHandler>(*this)) {
    setReadOnly(true);
    // Read-only, but with a caret the keyboard can move and select with.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(false);
    setFont(codeFont());
    document()->setDefaultFont(codeFont());
    setTabStopDistance(QFontMetricsF(codeFont()).horizontalAdvance(u' ') * 4);
    ActionRouter::setHandler(this, m_copyHandler.get());
    const auto announce = [this] { Q_EMIT statusTextChanged(statusText()); };
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, announce);
    connect(this, &QPlainTextEdit::selectionChanged, this, announce);
}

CodeEditor::~CodeEditor() {
    m_highlighter->setDocument(nullptr);
}

void CodeEditor::setCode(const QString& text, const QString& syntax) {
    if (syntax == u"shell" || syntax == u"python")
        show(text, syntaxColoredCode(text, syntax).runs());
    else
        show(text, {});
}

void CodeEditor::setAttributedText(const AttributedText& text) {
    if (text.text().size() == m_code.size() && text.text() == m_code && !m_code.isEmpty())
        applyRuns(text.runs());
    else
        show(text.text(), text.runs());
}

void CodeEditor::clearCode() {
    show(QString(), {});
}

void CodeEditor::show(const QString& text, QList<AttributedText::Run> runs) {
    // Empty the document while the highlighter (if any) is attached: it then reformats one
    // empty block instead of clearing the formats of every old block.
    document()->clear();
    m_highlighter->setDocument(nullptr);
    m_highlighter->setRuns({});

    m_code = text;
    m_mergedBreaks.clear();
    QString display = text;
    if (text.contains(u'\r')) {
        for (qsizetype at = text.indexOf(u"\r\n"); at >= 0; at = text.indexOf(u"\r\n", at + 2))
            m_mergedBreaks.push_back(at);
        if (!m_mergedBreaks.empty())
            display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    // With runs, attach before the text goes in so the insertion colours it in one pass.
    applyRuns(std::move(runs));
    // The first line keeps its shaped layout: a minified body is one very long line, which
    // Qt otherwise lays out again for every paint and every caret position it measures.
    document()->firstBlock().layout()->setCacheEnabled(true);
    QTextCursor(document()).insertText(display);
    setTextCursor(QTextCursor(document()));
    Q_EMIT statusTextChanged(statusText());
}

void CodeEditor::applyRuns(QList<AttributedText::Run> runs) {
    std::vector<RunHighlighter::DocumentRun> documentRuns;
    for (const AttributedText::Run& run : runs) {
        if (!run.color || run.length <= 0)
            continue;
        const QColor color = QColor::fromRgbF(float(run.color->red), float(run.color->green),
                                              float(run.color->blue));
        documentRuns.push_back(
            {toDocument(run.start), toDocument(run.start + run.length), color.rgb()});
    }
    const bool wasAttached = m_highlighter->isAttached();
    m_highlighter->setRuns(std::move(documentRuns));
    if (!m_highlighter->hasRuns()) {
        m_highlighter->setDocument(nullptr); // clears the colours it gave
        return;
    }
    if (wasAttached)
        m_highlighter->rehighlight();
    else
        m_highlighter->setDocument(document()); // colours a filled document on the next turn
}

qsizetype CodeEditor::toDocument(qsizetype index) const {
    const auto before = std::lower_bound(m_mergedBreaks.begin(), m_mergedBreaks.end(), index);
    return index - (before - m_mergedBreaks.begin());
}

qsizetype CodeEditor::fromDocument(qsizetype position) const {
    // The k-th merged break stands at document position (its index - k).
    qsizetype lo = 0, hi = qsizetype(m_mergedBreaks.size());
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (m_mergedBreaks[size_t(mid)] - mid < position)
            lo = mid + 1;
        else
            hi = mid;
    }
    return position + lo;
}

std::optional<CodeEditor::RowColumn> CodeEditor::rowAndColumn(qsizetype index) const {
    if (index < 0 || index > m_code.size())
        return std::nullopt;
    const qsizetype position = toDocument(index);
    const QTextBlock block = document()->findBlock(int(position));
    if (!block.isValid())
        return std::nullopt;
    return RowColumn{block.blockNumber(), position - block.position()};
}

CodeEditor::Range CodeEditor::selectedRange() const {
    const QTextCursor cursor = textCursor();
    const qsizetype start = fromDocument(cursor.selectionStart());
    const qsizetype end = fromDocument(cursor.selectionEnd());
    return {start, end - start};
}

void CodeEditor::setSelectedRange(Range range) {
    QTextCursor cursor = textCursor();
    cursor.setPosition(int(toDocument(range.start)));
    cursor.setPosition(int(toDocument(range.start + range.length)), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

QString CodeEditor::selectedCode() const {
    const Range range = selectedRange();
    return m_code.mid(range.start, range.length);
}

QString CodeEditor::statusText() const {
    const Range range = selectedRange();
    const auto start = rowAndColumn(range.start);
    const auto end = rowAndColumn(range.start + range.length);
    if (!start || !end)
        return {};
    if (range.length == 0)
        return QStringLiteral("Line %1, Column %2").arg(start->row + 1).arg(start->column + 1);
    const qsizetype lines = end->row - start->row + 1;
    QString text = lines >= 2 ? QStringLiteral("%1 lines, ").arg(lines) : QString();
    text += QStringLiteral("%1 %2 selected")
                .arg(range.length)
                .arg(range.length > 1 ? QStringLiteral("characters") : QStringLiteral("character"));
    return text;
}

QMimeData* CodeEditor::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    data->setText(selectedCode());
    return data;
}

} // namespace wendax
