/*
 * Colours source text with a small hand-written scanner for shell or Python, and leaves any other
 * syntax name plain. Each scanner walks the text once by index, passing over blanks and comments
 * uncoloured. It hands each span it wants coloured to a Painter, which appends the uncoloured gap
 * before the span and then the span itself to an AttributedText. The scanners hand spans over in
 * ascending order without overlap, so each character of the source goes into the result once, and
 * finish() adds whatever follows the last span.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeSyntax.h"

#include <QSet>

namespace wendax {

TextColor codeStringColor() {
    return {21.0 / 255, 101.0 / 255, 192.0 / 255};
}

TextColor codeKeywordColor() {
    return {170.0 / 255, 119.0 / 255, 209.0 / 255};
}

namespace {

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Builds the coloured text from pieces of the source, in order.
class Painter {
public:
    explicit Painter(const QString& text) : m_text(text) {}

    // m_done is the end of the text already appended; the gap from there to `from` goes in
    // uncoloured, then `from`..`to` in `color`.
    void paint(qsizetype from, qsizetype to, std::optional<TextColor> color) {
        if (from > m_done)
            m_result.append(QStringView(m_text).mid(m_done, from - m_done));
        if (to > from)
            m_result.append(QStringView(m_text).mid(from, to - from), color);
        m_done = std::max(m_done, to);
    }
    AttributedText finish() {
        // An empty span at the very end only appends the tail after the last painted span, e.g.
        // the " x" of "ls x" after "ls" was painted.
        paint(m_text.size(), m_text.size(), std::nullopt);
        return std::move(m_result);
    }

private:
    // Held by reference: the text must outlive the Painter, as it does in both scanners, where the
    // Painter is a local.
    const QString& m_text;
    qsizetype m_done = 0;
    AttributedText m_result;
};

// Shell: single-quoted words (no escapes inside), double-quoted words (backslash escapes),
// the first word of each command and every word that starts with "-".
AttributedText shellColored(const QString& text) {
    Painter painter(text);
    const qsizetype size = text.size();
    // True at the start of the text and after each newline, so the first word of every line is
    // coloured as a command.
    bool commandStart = true;
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text[i];
        if (c == u'\n') {
            commandStart = true;
            ++i;
        } else if (isBlank(c)) {
            ++i;
        } else if (c == u'\\') {
            // A line continuation keeps the command going.
            i += 2;
        } else if (c == u'#') {
            // The comment runs up to the newline, which is left for the next pass so it still
            // resets commandStart.
            while (i < size && text[i] != u'\n')
                ++i;
        } else if (c == u'\'' || c == u'"') {
            const qsizetype start = i++;
            while (i < size && text[i] != c) {
                // Inside double quotes a backslash skips the next character, so in "a\"b" the
                // escaped quote does not end the word.
                if (c == u'"' && text[i] == u'\\')
                    ++i;
                ++i;
            }
            // Steps past the closing quote; an unclosed quote colours to the end of the text, e.g.
            // 'abc of size 4 leaves i at 4 and i + 1 = 5 is cut back to 4.
            i = std::min(size, i + 1);
            painter.paint(start, i, codeStringColor());
            commandStart = false;
        } else {
            const qsizetype start = i;
            // A word ends at a blank or a quote, so --name="x" colours --name= as an option and
            // "x" as a string.
            while (i < size && !isBlank(text[i]) && text[i] != u'\'' && text[i] != u'"')
                ++i;
            // In "curl -X GET url" only "curl" (the command) and "-X" (an option) are coloured;
            // GET and url stay plain.
            if (commandStart || c == u'-')
                painter.paint(start, i, codeKeywordColor());
            commandStart = false;
        }
    }
    return painter.finish();
}

const QSet<QString>& pythonKeywords() {
    static const QSet<QString> keywords = {
        QStringLiteral("False"),  QStringLiteral("None"),     QStringLiteral("True"),
        QStringLiteral("and"),    QStringLiteral("as"),       QStringLiteral("assert"),
        QStringLiteral("async"),  QStringLiteral("await"),    QStringLiteral("break"),
        QStringLiteral("class"),  QStringLiteral("continue"), QStringLiteral("def"),
        QStringLiteral("del"),    QStringLiteral("elif"),     QStringLiteral("else"),
        QStringLiteral("except"), QStringLiteral("finally"),  QStringLiteral("for"),
        QStringLiteral("from"),   QStringLiteral("global"),   QStringLiteral("if"),
        QStringLiteral("import"), QStringLiteral("in"),       QStringLiteral("is"),
        QStringLiteral("lambda"), QStringLiteral("nonlocal"), QStringLiteral("not"),
        QStringLiteral("or"),     QStringLiteral("pass"),     QStringLiteral("raise"),
        QStringLiteral("return"), QStringLiteral("try"),      QStringLiteral("while"),
        QStringLiteral("with"),   QStringLiteral("yield"),    QStringLiteral("print"),
    };
    return keywords;
}

// Only ASCII letters and "_" start a word, so other characters are stepped over one at a time and
// never matched as keywords.
bool isIdentifierStart(QChar c) {
    return c == u'_' || (c.unicode() < 128 && c.isLetter());
}
bool isIdentifierPart(QChar c) {
    return isIdentifierStart(c) || (c.unicode() < 128 && c.isDigit());
}

// Python: string literals (single, double and triple quoted, backslash escapes) and keywords.
AttributedText pythonColored(const QString& text) {
    Painter painter(text);
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text[i];
        if (c == u'#') {
            while (i < size && text[i] != u'\n')
                ++i;
        } else if (c == u'\'' || c == u'"') {
            const qsizetype start = i;
            // Three quotes in a row open a triple-quoted string; the bound check keeps text[i + 2]
            // inside the text.
            const bool triple = i + 2 < size && text[i + 1] == c && text[i + 2] == c;
            i += triple ? 3 : 1;
            while (i < size) {
                // The escaped character is skipped too, even past the end; the min below brings i
                // back to size.
                if (text[i] == u'\\') {
                    i += 2;
                    continue;
                }
                // A one-line string stops before the newline, so an unclosed one colours only to
                // the end of its line.
                if (!triple && text[i] == u'\n')
                    break;
                // A triple-quoted string ends only at three quotes in a row, so the lone quote in
                // """a"b""" does not end it.
                if (text[i] == c &&
                    (!triple || (i + 2 < size && text[i + 1] == c && text[i + 2] == c))) {
                    i += triple ? 3 : 1;
                    break;
                }
                ++i;
            }
            i = std::min(i, size);
            painter.paint(start, i, codeStringColor());
        } else if (isIdentifierStart(c)) {
            const qsizetype start = i;
            while (i < size && isIdentifierPart(text[i]))
                ++i;
            // The whole word is looked up, so "format" is not coloured for its "for"; "print" is
            // in the set as well.
            if (pythonKeywords().contains(text.mid(start, i - start)))
                painter.paint(start, i, codeKeywordColor());
        } else {
            ++i;
        }
    }
    return painter.finish();
}

} // namespace

// The names are matched exactly and case-sensitively; "Shell" gives plain text.
AttributedText syntaxColoredCode(const QString& text, const QString& syntax) {
    if (syntax == u"shell")
        return shellColored(text);
    if (syntax == u"python")
        return pythonColored(text);
    return AttributedText::plain(text);
}

} // namespace wendax
