#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeFont.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeSyntax.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ViewerWork.h"
#include "Core/MemoryTrim.h"
#include "app/window/ActionRouter.h"

#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace wendax {

namespace {

// Texts from this length on leave enough freed pieces behind to be worth handing back.
constexpr qsizetype largeTextLength = 1'000'000;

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

class CodeEditor::CopyHandler : public EditActionHandler {
public:
    explicit CopyHandler(CodeEditor& editor) : m_editor(editor) {}
    bool canCopy() const override { return m_editor.textCursor().hasSelection(); }
    void copy() override { m_editor.QPlainTextEdit::copy(); }

private:
    CodeEditor& m_editor;
};

CodeEditor::CodeEditor(QWidget* parent)
    : QPlainTextEdit(parent), m_copyHandler(std::make_unique<CopyHandler>(*this)) {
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

CodeEditor::~CodeEditor() = default;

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
    if (!prepared.m_code.isEmpty() && prepared.m_code == m_shown.m_code && m_unfilled.isEmpty()) {
        // The same text in new colours: the document and its layout stay.
        colourBlocks(0, document()->characterCount(), m_shown.m_runs, true);
        m_shown.m_runs = std::move(prepared.m_runs);
        colourBlocks(0, document()->characterCount(), m_shown.m_runs);
        return;
    }
    const bool wasLarge = m_shown.m_code.size() >= largeTextLength;
    ++m_fillGeneration;
    m_unfilled.clear();
    if (wasLarge)
        replaceDocument();
    else
        document()->clear();

    m_shown = std::move(prepared);
    // The document keeps its own copy of the display form.
    m_unfilled = std::exchange(m_shown.m_display, QString());
    m_filled = 0;
    fillPiece();
    setTextCursor(QTextCursor(document()));
    Q_EMIT statusTextChanged(statusText());
}

void CodeEditor::replaceDocument() {
    // Clearing a document of fifty million characters takes half a second. The editor goes on
    // with an empty one at once; the old one is taken apart out of sight, a piece per pass.
    QTextDocument* old = document();
    auto* fresh = new QTextDocument(this);
    fresh->setDocumentLayout(new QPlainTextDocumentLayout(fresh));
    fresh->setDefaultFont(old->defaultFont());
    fresh->setDefaultTextOption(old->defaultTextOption());
    fresh->setUndoRedoEnabled(false);
    // Owned by the editor from here on, so that the switch does not delete it there and then.
    old->setParent(this);
    setDocument(fresh);
    takeApartPiece(old);
}

void CodeEditor::takeApartPiece(QPointer<QTextDocument> document) {
    if (!document)
        return;
    const int end = document->characterCount() - 1;
    if (end <= takeApartPieceLength) {
        delete document.data();
        // A large document is many small pieces: give their memory back.
        viewerWorkPool().start(trimFreedMemory);
        return;
    }
    QTextCursor cursor(document);
    cursor.setPosition(int(end - takeApartPieceLength));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    QTimer::singleShot(0, this, [this, document] { takeApartPiece(document); });
}

void CodeEditor::fillPiece() {
    // A piece ends with a line (display lines are short), so no block spans two pieces.
    qsizetype end = m_unfilled.size();
    if (end - m_filled > fillPieceLength) {
        end = m_unfilled.lastIndexOf(u'\n', m_filled + fillPieceLength) + 1;
        if (end <= m_filled)
            end = m_filled + fillPieceLength;
    }
    const qsizetype from = document()->characterCount() - 1;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringView(m_unfilled).sliced(m_filled, end - m_filled).toString());
    colourBlocks(from, document()->characterCount(), m_shown.m_runs);
    m_filled = end;
    if (m_filled < m_unfilled.size()) {
        QTimer::singleShot(0, this, [this, generation = m_fillGeneration] {
            if (generation == m_fillGeneration)
                fillPiece();
        });
    } else {
        m_unfilled.clear();
    }
}

void CodeEditor::colourBlocks(qsizetype from, qsizetype to, const std::vector<Prepared::Run>& runs,
                              bool clear) {
    // Only blocks under a run get a layout and formats: plain text costs no pass over the
    // blocks, and a large body after a coloured head only its head.
    using Run = Prepared::Run;
    auto run =
        std::partition_point(runs.begin(), runs.end(), [&](const Run& r) { return r.end <= from; });
    qsizetype at = from;
    qsizetype dirtyFrom = -1;
    qsizetype dirtyTo = -1;
    while (run != runs.end() && run->start < to) {
        const QTextBlock block = document()->findBlock(int(std::max(run->start, at)));
        if (!block.isValid())
            break;
        const qsizetype blockStart = block.position();
        const qsizetype blockEnd = blockStart + block.length() - 1; // at its line break
        QList<QTextLayout::FormatRange> ranges;
        for (auto each = run; !clear && each != runs.end() && each->start < blockEnd; ++each) {
            const qsizetype start = std::max(each->start, blockStart);
            const qsizetype end = std::min(each->end, blockEnd);
            if (end > start)
                ranges.append({int(start - blockStart), int(end - start), format(each->color)});
        }
        block.layout()->setFormats(ranges);
        if (dirtyFrom < 0)
            dirtyFrom = blockStart;
        dirtyTo = blockEnd + 1;
        at = blockEnd + 1;
        while (run != runs.end() && run->end <= at)
            ++run;
    }
    if (dirtyFrom >= 0)
        document()->markContentsDirty(int(dirtyFrom), int(dirtyTo - dirtyFrom));
}

const QTextCharFormat& CodeEditor::format(QRgb color) {
    auto found = m_formats.find(color);
    if (found == m_formats.end()) {
        QTextCharFormat created;
        created.setForeground(QColor::fromRgb(color));
        found = m_formats.insert(color, created);
    }
    return *found;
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
