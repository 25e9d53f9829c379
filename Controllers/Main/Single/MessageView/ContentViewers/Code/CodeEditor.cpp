#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeFont.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeSyntax.h"
#include "app/window/ActionRouter.h"

#include <QMimeData>
#include <QSyntaxHighlighter>
#include <QTextBlock>

#include <algorithm>

namespace wendax {

namespace {

// The characters the document starts a new block at.
bool isBlockBreak(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

} // namespace

// ---- Prepared

CodeEditor::Prepared CodeEditor::Prepared::make(const QString& text,
                                                const QList<AttributedText::Run>& runs) {
    Prepared prepared;
    prepared.m_code = text;
    const qsizetype size = text.size();
    const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
    const auto breakLongLine = [&](qsizetype start, qsizetype end) {
        if (end - start <= longLineLength)
            return;
        for (qsizetype at = start + displayLineLength; at < end; at += displayLineLength) {
            if (QChar::isLowSurrogate(chars[at])) // a surrogate pair stays whole
                ++at;
            if (at < end)
                prepared.m_displayBreaks.push_back({at, start});
        }
    };
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (!isBlockBreak(chars[i]))
            continue;
        breakLongLine(lineStart, i);
        if (chars[i] == u'\r' && i + 1 < size && chars[i + 1] == u'\n')
            prepared.m_mergedBreaks.push_back(i++);
        lineStart = i + 1;
    }
    breakLongLine(lineStart, size);

    const auto& merged = prepared.m_mergedBreaks;
    const auto& breaks = prepared.m_displayBreaks;
    if (merged.empty() && breaks.empty()) {
        prepared.m_display = text;
    } else {
        QString& display = prepared.m_display;
        display.reserve(size - qsizetype(merged.size()) + qsizetype(breaks.size()));
        const QStringView from(text);
        qsizetype copied = 0;
        auto m = merged.begin();
        auto d = breaks.begin();
        while (m != merged.end() || d != breaks.end()) {
            if (d == breaks.end() || (m != merged.end() && *m < d->at)) {
                display.append(from.sliced(copied, *m - copied)); // without the "\r"
                copied = *m++ + 1;
            } else {
                display.append(from.sliced(copied, d->at - copied));
                display.append(u'\n');
                copied = d++->at;
            }
        }
        display.append(from.sliced(copied));
    }

    for (const AttributedText::Run& run : runs) {
        if (!run.color || run.length <= 0)
            continue;
        const QColor color = QColor::fromRgbF(float(run.color->red), float(run.color->green),
                                              float(run.color->blue));
        prepared.m_runs.push_back({prepared.toDocument(run.start),
                                   prepared.toDocument(run.start + run.length), color.rgb()});
    }
    return prepared;
}

CodeEditor::Prepared CodeEditor::Prepared::withSyntax(const QString& text, const QString& syntax) {
    if (syntax == u"shell" || syntax == u"python")
        return make(syntaxColoredCode(text, syntax));
    return make(text);
}

qsizetype CodeEditor::Prepared::toDocument(qsizetype index) const {
    // A merged "\r" counts from the index after it; a display break from its own index (the
    // text from there on stands after the inserted line break).
    const auto merged = std::lower_bound(m_mergedBreaks.begin(), m_mergedBreaks.end(), index) -
                        m_mergedBreaks.begin();
    const auto broken =
        std::partition_point(m_displayBreaks.begin(), m_displayBreaks.end(),
                             [&](const Prepared::DisplayBreak& b) { return b.at <= index; }) -
        m_displayBreaks.begin();
    return index - merged + broken;
}

qsizetype CodeEditor::Prepared::fromDocument(qsizetype position) const {
    // The first index at or after the position: the end of a display line stands for the
    // start of the next one, the place between "\r" and "\n" for the place before them.
    qsizetype lo = 0;
    qsizetype hi = m_code.size();
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (toDocument(mid) < position)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// ---- Editor

// Colours the document from runs given in document positions. It is attached to the
// document only while there are runs, so plain text costs no pass over the blocks.
class CodeEditor::RunHighlighter : public QSyntaxHighlighter {
public:
    using Run = Prepared::Run;
    using QSyntaxHighlighter::QSyntaxHighlighter;

    bool isAttached() const { return document() != nullptr; }
    void setRuns(std::vector<Run> runs) { m_runs = std::move(runs); }
    bool hasRuns() const { return !m_runs.empty(); }

protected:
    void highlightBlock(const QString& text) override {
        const qsizetype blockStart = currentBlock().position();
        const qsizetype blockEnd = blockStart + text.size();
        auto run = std::partition_point(m_runs.begin(), m_runs.end(),
                                        [&](const Run& r) { return r.end <= blockStart; });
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

    std::vector<Run> m_runs;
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
    setPrepared(Prepared::withSyntax(text, syntax));
}

void CodeEditor::setAttributedText(const AttributedText& text) {
    setPrepared(Prepared::make(text));
}

void CodeEditor::clearCode() {
    setPrepared(Prepared::make(QString()));
}

void CodeEditor::setPrepared(Prepared prepared) {
    if (!prepared.m_code.isEmpty() && prepared.m_code == m_shown.m_code) {
        // The same text in new colours: the document and its layout stay.
        m_shown.m_runs = std::move(prepared.m_runs);
        applyRuns();
        return;
    }
    // Empty the document while the highlighter (if any) is attached: it then reformats one
    // empty block instead of clearing the formats of every old block.
    document()->clear();
    m_highlighter->setDocument(nullptr);
    m_highlighter->setRuns({});

    m_shown = std::move(prepared);
    // The document keeps its own copy of the display form.
    const QString display = std::exchange(m_shown.m_display, QString());
    // With runs, attach before the text goes in so the insertion colours it in one pass.
    applyRuns();
    QTextCursor(document()).insertText(display);
    setTextCursor(QTextCursor(document()));
    Q_EMIT statusTextChanged(statusText());
}

void CodeEditor::applyRuns() {
    const bool wasAttached = m_highlighter->isAttached();
    m_highlighter->setRuns(std::exchange(m_shown.m_runs, {}));
    if (!m_highlighter->hasRuns()) {
        m_highlighter->setDocument(nullptr); // clears the colours it gave
        return;
    }
    if (wasAttached)
        m_highlighter->rehighlight();
    else
        m_highlighter->setDocument(document()); // colours a filled document on the next turn
}

std::optional<CodeEditor::RowColumn> CodeEditor::rowAndColumn(qsizetype index) const {
    if (index < 0 || index > code().size())
        return std::nullopt;
    const qsizetype position = m_shown.toDocument(index);
    const QTextBlock block = document()->findBlock(int(position));
    if (!block.isValid())
        return std::nullopt;
    // Each display break at or before the index started a block of its own.
    const auto& breaks = m_shown.m_displayBreaks;
    const auto after =
        std::partition_point(breaks.begin(), breaks.end(),
                             [&](const Prepared::DisplayBreak& b) { return b.at <= index; });
    const qsizetype row = block.blockNumber() - (after - breaks.begin());
    if (after != breaks.begin()) {
        const Prepared::DisplayBreak& last = *(after - 1);
        if (m_shown.toDocument(last.at) == block.position()) {
            // On a display line: count from the start of the given line, less the breaks
            // inserted since.
            const auto first =
                std::partition_point(breaks.begin(), after, [&](const Prepared::DisplayBreak& b) {
                    return b.at <= last.lineStart;
                });
            return RowColumn{row, position - m_shown.toDocument(last.lineStart) - (after - first)};
        }
    }
    return RowColumn{row, position - block.position()};
}

CodeEditor::Range CodeEditor::selectedRange() const {
    const QTextCursor cursor = textCursor();
    const qsizetype start = m_shown.fromDocument(cursor.selectionStart());
    const qsizetype end = m_shown.fromDocument(cursor.selectionEnd());
    return {start, end - start};
}

void CodeEditor::setSelectedRange(Range range) {
    QTextCursor cursor = textCursor();
    cursor.setPosition(int(m_shown.toDocument(range.start)));
    cursor.setPosition(int(m_shown.toDocument(range.start + range.length)),
                       QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

QString CodeEditor::selectedCode() const {
    const Range range = selectedRange();
    return code().mid(range.start, range.length);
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
