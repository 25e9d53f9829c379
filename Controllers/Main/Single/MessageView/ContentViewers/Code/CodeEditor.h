#pragma once

#include "codegen/AttributedText.h"

#include <QPlainTextEdit>

#include <memory>
#include <optional>
#include <vector>

namespace wendax {

// The read-only code view of the text, code and WebSocket viewers: the code font, no
// wrapping (a long single line lays out fast), a caret for keyboard selection, colours from
// attributed runs or from a small syntax of its own, and the caret/selection status line.
//
// Positions in this API are UTF-16 indices of code(), the text as given. The document merges
// each "\r\n" into one line break; the editor maps between the two, so colours, selections,
// the status line and Copy all follow the given text (Copy gives back the "\r\n").
class CodeEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    // A position in the text: 0-based line and column (the column counted in the document,
    // where a line's "\r\n" is not part of the line).
    struct RowColumn {
        qsizetype row = 0;
        qsizetype column = 0;
        friend bool operator==(const RowColumn&, const RowColumn&) = default;
    };
    struct Range {
        qsizetype start = 0;
        qsizetype length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    // Lines longer than this stay uncoloured, as in code editors: a line is laid out and
    // shaped whole on every paint, and with thousands of colour runs on it (a minified
    // script) that takes seconds. Beautified text has short lines and keeps its colours.
    static constexpr qsizetype colouredLineLimit = 10'000;

    explicit CodeEditor(QWidget* parent = nullptr);
    ~CodeEditor() override;

    // Shows `text`, coloured by `syntax` ("shell" or "python"; any other name, or none, shows
    // it plain; lines over colouredLineLimit stay plain). The caret goes to the start.
    void setCode(const QString& text, const QString& syntax = {});
    // Shows the text with the colours of its runs. When the text is the one shown already,
    // only the colours change (no new layout, the caret and scroll position stay).
    void setAttributedText(const AttributedText& text);
    void clearCode();

    const QString& code() const { return m_code; }

    // None outside 0...code().size().
    std::optional<RowColumn> rowAndColumn(qsizetype index) const;
    Range selectedRange() const;
    void setSelectedRange(Range range);
    // The selected part of code(), line breaks as given.
    QString selectedCode() const;

    // "Line 3, Column 7"; "12 characters selected"; "2 lines, 5 characters selected".
    QString statusText() const;

Q_SIGNALS:
    // After every caret or selection move and every new text.
    void statusTextChanged(const QString& text);

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    class RunHighlighter;
    class CopyHandler;

    void show(const QString& text, QList<AttributedText::Run> runs);
    void applyRuns(QList<AttributedText::Run> runs);
    qsizetype toDocument(qsizetype index) const;
    qsizetype fromDocument(qsizetype position) const;

    QString m_code;
    // Indices in m_code of the "\r" of each "\r\n" (ascending).
    std::vector<qsizetype> m_mergedBreaks;
    std::unique_ptr<RunHighlighter> m_highlighter;
    std::unique_ptr<CopyHandler> m_copyHandler;
};

} // namespace wendax
