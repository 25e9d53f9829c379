#pragma once

#include "codegen/AttributedText.h"

#include <QHash>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRgb>
#include <QTextCharFormat>

#include <memory>
#include <optional>
#include <vector>

namespace wendax {

// The read-only code view of the text, code and WebSocket viewers: the code font, no
// wrapping, a caret for keyboard selection, colours from attributed runs or from a small
// syntax of its own, and the caret/selection status line.
//
// Positions in this API are UTF-16 indices of code(), the text as given. The document differs
// from it in two ways, which the editor maps both ways, so colours, selections, the status
// line and Copy all follow the given text: each "\r\n" is one line break in the document
// (Copy gives back the "\r\n"), and a line longer than longLineLength is shown broken into
// display lines of displayLineLength characters (a line is laid out whole for every paint,
// which for a minified body of millions of characters takes seconds and draws glyphs over
// each other). Rows and columns count the given text's lines, not display lines.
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

    static constexpr qsizetype longLineLength = 10'000;
    static constexpr qsizetype displayLineLength = 1'000;

    // A text made ready for the editor: its display form and its colours in document
    // positions. Made on any thread (all the work that grows with the text), so that the
    // interface thread only fills the document.
    class Prepared {
    public:
        // `text` with the colours of `runs`.
        static Prepared make(const QString& text, const QList<AttributedText::Run>& runs = {});
        static Prepared make(const AttributedText& text) { return make(text.text(), text.runs()); }
        // `text` coloured by `syntax` ("shell" or "python"; any other name shows it plain).
        static Prepared withSyntax(const QString& text, const QString& syntax);

        const QString& code() const { return m_code; }

    private:
        friend class CodeEditor;
        struct Run {
            qsizetype start = 0;
            qsizetype end = 0;
            QRgb color = 0;
        };
        struct DisplayBreak {
            qsizetype at = 0;        // the given text's index the display line starts at
            qsizetype lineStart = 0; // where its line of the given text starts
        };

        qsizetype toDocument(qsizetype index) const;
        qsizetype fromDocument(qsizetype position) const;

        QString m_code;
        QString m_display;
        // Indices in m_code of the "\r" of each "\r\n" (ascending).
        std::vector<qsizetype> m_mergedBreaks;
        // Where display lines start inside long lines (ascending).
        std::vector<DisplayBreak> m_displayBreaks;
        std::vector<Run> m_runs;
    };

    explicit CodeEditor(QWidget* parent = nullptr);
    ~CodeEditor() override;

    // Shows `text`, coloured by `syntax` ("shell" or "python"; any other name, or none, shows
    // it plain). The caret goes to the start.
    void setCode(const QString& text, const QString& syntax = {});
    // Shows the text with the colours of its runs. When the text is the one shown already,
    // only the colours change (no new layout, the caret and scroll position stay).
    void setAttributedText(const AttributedText& text);
    // Shows a text prepared elsewhere, as setAttributedText does.
    void setPrepared(Prepared prepared);
    void clearCode();

    const QString& code() const { return m_shown.code(); }
    // The whole text is in the document (a long one goes in a piece per event loop pass).
    bool isFilled() const { return m_unfilled.isEmpty(); }

    // None outside 0...code().size().
    std::optional<RowColumn> rowAndColumn(qsizetype index) const;
    // Where a position of code() stands in the document.
    qsizetype documentPosition(qsizetype index) const { return m_shown.toDocument(index); }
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
    class CopyHandler;

    // Texts longer than this go into the document a piece at a time, one piece per pass of
    // the event loop: filling a document takes about a second per twenty million characters,
    // which the window must not wait for.
    static constexpr qsizetype fillPieceLength = 1'000'000;

    void fillPiece();
    // Goes on with an empty document, and takes the current one apart a piece per pass.
    void replaceDocument();
    void takeApartPiece(QPointer<QTextDocument> document);
    static constexpr qsizetype takeApartPieceLength = 2'000'000;
    // Sets the colours of `runs` on the blocks under them between two document positions, or
    // clears those blocks' colours.
    void colourBlocks(qsizetype from, qsizetype to, const std::vector<Prepared::Run>& runs,
                      bool clear = false);
    const QTextCharFormat& format(QRgb color);

    // The text shown (its display form is dropped once it is in the document).
    Prepared m_shown;
    // The display form still to go into the document, from `m_filled` on.
    QString m_unfilled;
    qsizetype m_filled = 0;
    quint64 m_fillGeneration = 0;
    QHash<QRgb, QTextCharFormat> m_formats;
    std::unique_ptr<CopyHandler> m_copyHandler;
};

} // namespace wendax
