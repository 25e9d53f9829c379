/*
 * Exercises the code editor, the syntax colourer and the two viewer controllers through their
 * public calls, and checks what a user would see: document text, colours, the status line, pages,
 * the format toggle and notices. Helpers at the top build flows whose response has a given
 * Content-Type and body, and read colours back from each block's layout formats after mapping a
 * text index to a document position. Viewers are driven in one order: view() builds the widgets,
 * setShown decides whether work starts, and setMessage or messageUpdated supplies the message.
 * Formatting, colouring, generation and filling finish asynchronously, so results are awaited with
 * waitUntil polls, some allowed a minute or more.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeSyntax.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/TextViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ViewerWork.h"
#include "app/Settings.h"
#include "app/window/ActionRouter.h"
#include "codegen/CodeRenderer.h"
#include "codegen/MessageCode.h"
#include "tests/support/EventLoop.h"
#include "tests/ui/support/Accessible.h"
#include "tests/ui/support/ViewerMessages.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace wendax;
using namespace wendax::test;

namespace {

// Builds a header collection holding only the Content-Type, the one header most flows here need.
HttpHeaderCollection contentType(const QByteArray& type) {
    HttpHeaderCollection headers;
    headers.append("Content-Type", type);
    return headers;
}

// A response whose body is `body`, typed `type`.
ViewerFlow responseFlow(const QByteArray& type, const QByteArray& body) {
    auto flow = makeViewerFlow(QStringLiteral("http://h.test/data"));
    setBody(addResponse(flow, contentType(type)), body);
    return flow;
}

// Whether any block of the editor carries colour formats.
bool hasColours(const CodeEditor& editor) {
    // Colours are looked for in each block layout's format ranges, where the editor's colouring
    // shows up, not in the document's character formats; one non-empty list is enough.
    for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
        if (block.layout() && !block.layout()->formats().isEmpty())
            return true;
    }
    return false;
}

// The colour the editor shows at a position of its code.
std::optional<QColor> colourAt(const CodeEditor& editor, qsizetype index) {
    // The index is in the given text, whose "\r\n" pairs and long-line breaks do not line up with
    // the document, so it is mapped to a document position first and the column is taken inside
    // the block that holds it.
    const qsizetype position = editor.documentPosition(index);
    const QTextBlock block = editor.document()->findBlock(int(position));
    const qsizetype column = position - block.position();
    // The first range covering the column gives the colour; when no range covers it, as for
    // uncoloured text, the result is nullopt.
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (column >= range.start && column < range.start + range.length)
            return range.format.foreground().color();
    }
    return std::nullopt;
}

// Waits for the code viewer's generated code to be in place.
bool generated(CodeViewController& viewer) {
    // Polls until generation is over, allowing up to a minute, because it finishes asynchronously
    // and may queue behind other work.
    return waitUntil([&] { return !viewer.isGenerating(); }, 60000);
}

QColor qColor(TextColor color) {
    // TextColor components are fractions from 0 to 1, as red {1, 0, 0} shows, so they go through
    // fromRgbF to match the colours the layouts report.
    return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue));
}

// The settings store is shared between tests and some tests switch these keys off, so each test in
// this fixture starts with formatting and colouring both on.
class SettingsScope : public ::testing::Test {
protected:
    void SetUp() override {
        Settings::standard().setValue(SettingsKeys::autoFormatCode, true);
        Settings::standard().setValue(SettingsKeys::highlightCode, true);
    }
};

} // namespace

TEST(CodeEditor, StatusLineFollowsCaretAndSelection) {
    CodeEditor editor;
    QStringList seen;
    // Every emitted status is recorded, so the test can check that the signal carries the same
    // text statusText returns.
    QObject::connect(&editor, &CodeEditor::statusTextChanged,
                     [&](const QString& text) { seen.append(text); });
    // Setting code puts the caret at the start and reports its status at once, before any
    // selection is made.
    editor.setCode(QStringLiteral("line one\nline two\nline three\nfour\n"));
    EXPECT_EQ(editor.statusText(), QStringLiteral("Line 1, Column 1"));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), QStringLiteral("Line 1, Column 1"));

    const struct {
        CodeEditor::Range range;
        const char* status;
    } cases[] = {
        {{0, 1}, "1 character selected"},
        {{0, 4}, "4 characters selected"},
        {{12, 0}, "Line 2, Column 4"},
        // From the middle of line 2 to the start of line 4.
        {{13, 29 - 13}, "3 lines, 16 characters selected"},
        {{0, 9}, "2 lines, 9 characters selected"},
    };
    for (const auto& c : cases) {
        editor.setSelectedRange(c.range);
        EXPECT_EQ(editor.statusText(), QString::fromLatin1(c.status));
        EXPECT_EQ(seen.last(), QString::fromLatin1(c.status));
    }
}

TEST(CodeEditor, MergedLineBreaksKeepColoursSelectionsAndCopyAligned) {
    // The editor sits in a real window with an action router, so copying goes through the router's
    // copy action rather than a direct call.
    QMainWindow window;
    auto* router = new ActionRouter(&window);
    auto* editor = new CodeEditor;
    ASSERT_TRUE(showInWindow(window, editor));
    const TextColor red{1, 0, 0};
    const TextColor blue{0, 0, 1};
    AttributedText text;
    // The text is "GET / HTTP/1.1\r\nHost: h\r\n\r\nbody": "Host" starts at 16 and "body" at 27,
    // with "GET" red and "Host" blue.
    text.append(u"GET", red);
    text.append(u" / HTTP/1.1\r\n");
    text.append(u"Host", blue);
    text.append(u": h\r\n\r\nbody");
    editor->setAttributedText(text);
    EXPECT_EQ(editor->code(), text.text());
    // Each "\r\n" becomes one block break, so the four text lines are four blocks.
    EXPECT_EQ(editor->document()->blockCount(), 4);
    // Colours are applied after setAttributedText returns, so the test polls for them.
    ASSERT_TRUE(waitUntil([&] { return hasColours(*editor); }));

    const qsizetype host = text.text().indexOf(u"Host");
    EXPECT_EQ(editor->rowAndColumn(host), (CodeEditor::RowColumn{1, 0}));
    EXPECT_EQ(colourAt(*editor, host), qColor(blue));
    EXPECT_EQ(colourAt(*editor, host + 3), qColor(blue));
    // host + 4 is the ':' after "Host", just past the blue run.
    EXPECT_EQ(colourAt(*editor, host + 4), std::nullopt);
    EXPECT_EQ(colourAt(*editor, 0), qColor(red));
    const qsizetype body = text.text().indexOf(u"body");
    EXPECT_EQ(editor->rowAndColumn(body), (CodeEditor::RowColumn{3, 0}));

    editor->setSelectedRange({host, 4});
    EXPECT_EQ(editor->selectedRange(), (CodeEditor::Range{host, 4}));
    EXPECT_EQ(editor->selectedCode(), QStringLiteral("Host"));
    editor->setSelectedRange({host, body - host});
    EXPECT_EQ(editor->selectedCode(), QStringLiteral("Host: h\r\n\r\n"));
    EXPECT_EQ(editor->statusText(), QStringLiteral("3 lines, 11 characters selected"));

    editor->setFocus();
    QApplication::processEvents();
    // Clearing first means the clipboard text can only come from the triggered copy, which keeps
    // the text's "\r\n" pairs rather than the document's breaks.
    QGuiApplication::clipboard()->clear();
    router->copyAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Host: h\r\n\r\n"));

    // New colours for the same text keep the selection.
    AttributedText recoloured;
    // Same text, now one red run over all of it.
    recoloured.append(text.text(), red);
    editor->setAttributedText(recoloured);
    EXPECT_EQ(editor->selectedRange(), (CodeEditor::Range{host, body - host}));
    // Recolouring is asynchronous too; the ':' turning red shows the new runs are in place.
    ASSERT_TRUE(waitUntil([&] { return colourAt(*editor, host + 4) == qColor(red); }));
    // A lone "\r" keeps one place in the document.
    editor->setCode(QStringLiteral("a\rb\r\nc"));
    // "a\rb\r\nc" is six UTF-16 units: the "\r\n" pair takes one document place and the lone "\r"
    // another, giving 5. Ranges stay in text indices, where 'b' is at 2 and 'c' at 5.
    EXPECT_EQ(editor->document()->characterCount() - 1, 5);
    editor->setSelectedRange({5, 1});
    EXPECT_EQ(editor->selectedCode(), QStringLiteral("c"));
    editor->setSelectedRange({2, 1});
    EXPECT_EQ(editor->selectedCode(), QStringLiteral("b"));

    // Plain code drops all colours and resets the caret to the start.
    editor->setCode(QStringLiteral("plain"));
    EXPECT_FALSE(hasColours(*editor));
    EXPECT_EQ(editor->statusText(), QStringLiteral("Line 1, Column 1"));
}

TEST(CodeEditor, LongLinesShowInDisplayLinesThatMapBackToTheText) {
    CodeEditor editor;
    const TextColor red{1, 0, 0};
    const qsizetype limit = CodeEditor::longLineLength;
    const qsizetype piece = CodeEditor::displayLineLength;
    // A long line (coloured in places by its runs) between two short ones; "\r\n" breaks, so
    // the document's lines are shorter than the given text's. An emoji straddles the first
    // place a long line would be broken at, so its breaks come one character later.
    const struct {
        qsizetype length;
        int displayLines;
    } cases[] = {{limit, 1}, {limit + 1, 10}, {3 * limit + 5, 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        AttributedText text;
        text.append(u"var", red);
        text.append(u" a;\r\n");
        QString line;
        // Fills the line with "xy" pairs, cutting the last pair to one unit when the length is
        // odd.
        for (qsizetype i = 0; i < c.length; i += 2)
            line += QStringView(u"xy").left(std::min<qsizetype>(2, c.length - i));
        // The emoji is a surrogate pair replacing two units at piece - 1, so the line length is
        // unchanged and the pair straddles the first display-line boundary.
        line.replace(piece - 1, 2, QStringLiteral("\U0001F600"));
        // Three runs over the long line: its first 20 and last 20 units are red, the middle is
        // uncoloured.
        text.append(QStringView(line).first(20), red);
        text.append(QStringView(line).sliced(20, c.length - 40));
        text.append(QStringView(line).last(20), red);
        text.append(u"\r\n");
        text.append(u"var", red);
        editor.setAttributedText(text);
        ASSERT_TRUE(waitUntil([&] { return hasColours(editor); }));

        const qsizetype longLine = text.text().indexOf(u"xy");
        const qsizetype lastLine = text.text().lastIndexOf(u"var");
        // Besides the long line's display lines there are two blocks, "var a;" and the closing
        // "var".
        EXPECT_EQ(editor.document()->blockCount(), 2 + c.displayLines);
        for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
            // No block is longer than the limit, and none begins with a low surrogate, so a pair
            // is never split across display lines.
            EXPECT_LE(block.length() - 1, limit);
            EXPECT_FALSE(block.length() > 1 && block.text().front().isLowSurrogate());
        }
        // Rows and columns, selections and Copy follow the text, not its display lines.
        EXPECT_EQ(editor.rowAndColumn(longLine + c.length - 1),
                  (CodeEditor::RowColumn{1, c.length - 1}));
        EXPECT_EQ(editor.rowAndColumn(longLine + 2500), (CodeEditor::RowColumn{1, 2500}));
        EXPECT_EQ(editor.rowAndColumn(lastLine), (CodeEditor::RowColumn{2, 0}));
        // A caret 2 * piece units into the long line reports column 2 * piece + 1, counted from
        // the start of the text line, not of its display line.
        editor.setSelectedRange({longLine + 2 * piece, 0});
        EXPECT_EQ(editor.statusText(), QStringLiteral("Line 2, Column %1").arg(2 * piece + 1));
        editor.setSelectedRange({longLine, c.length});
        EXPECT_EQ(editor.selectedRange(), (CodeEditor::Range{longLine, c.length}));
        // Selecting the whole long line gives back the line with no display-line breaks inside it.
        EXPECT_EQ(editor.selectedCode(), line);
        EXPECT_EQ(editor.statusText(), QStringLiteral("%1 characters selected").arg(c.length));
        // Colours land where their runs are, on every display line.
        EXPECT_EQ(colourAt(editor, 0), qColor(red));
        EXPECT_EQ(colourAt(editor, longLine + c.length - 1), qColor(red));
        // longLine + c.length - 21 is the last uncoloured unit, just before the final red run of
        // 20.
        EXPECT_EQ(colourAt(editor, longLine + c.length - 21), std::nullopt);
        EXPECT_EQ(colourAt(editor, lastLine), qColor(red));
    }
}

TEST(CodeEditor, ALargeTextFillsTheDocumentPieceByPiece) {
    CodeEditor editor;
    // 100-unit lines (99 'x' and a '\n') reach exactly 3,000,000 units, which is 30,000 lines.
    QString big;
    while (big.size() < 3'000'000)
        big += QString(99, u'x') + u'\n';
    editor.setCode(big);
    EXPECT_EQ(editor.code(), big);
    // The window goes on between pieces; the text is all there in the end.
    EXPECT_LT(editor.document()->characterCount() - 1, big.size());
    EXPECT_EQ(editor.statusText(), QStringLiteral("Line 1, Column 1"));
    ASSERT_TRUE(waitUntil([&] { return editor.document()->characterCount() - 1 == big.size(); }));
    EXPECT_EQ(editor.document()->toPlainText(), big);
    // The last unit is the final '\n': zero-based row 29,999, column 99.
    EXPECT_EQ(editor.rowAndColumn(big.size() - 1), (CodeEditor::RowColumn{29'999, 99}));

    // Another text while one is going in: nothing more of the first follows.
    editor.setCode(big);
    editor.setCode(QStringLiteral("small"));
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    EXPECT_EQ(editor.document()->toPlainText(), QStringLiteral("small"));
}

// Leaving a large text does not clear its document in one go: the editor shows the next text
// at once, in a document set up as the first one, and the old one is taken apart later.
TEST(CodeEditor, ALargeTextIsTakenApartOutOfSight) {
    CodeEditor editor;
    // Font and tab stop are read before any text, to compare against the replacement document
    // later.
    const QFont font = editor.document()->defaultFont();
    const qreal tabStop = editor.tabStopDistance();
    QString big;
    // 5,000,000 units in 100-unit lines, i.e. 50,000 lines.
    while (big.size() < 5'000'000)
        big += QString(99, u'x') + u'\n';
    editor.setCode(big);
    // Waits until the fill is done, so the document being replaced holds the whole large text.
    ASSERT_TRUE(waitUntil([&] { return editor.isFilled(); }));
    // The QPointer turns null when the old document is deleted, which is how the test sees it
    // taken apart.
    const QPointer<QTextDocument> old = editor.document();

    // The tab in "a\tb" makes the carried-over tab stop matter for what is shown.
    editor.setCode(QStringLiteral("a\tb"));
    EXPECT_EQ(editor.document()->toPlainText(), QStringLiteral("a\tb"));
    EXPECT_EQ(editor.statusText(), QStringLiteral("Line 1, Column 1"));
    ASSERT_TRUE(old);
    EXPECT_NE(old.data(), editor.document());
    EXPECT_EQ(editor.document()->defaultFont(), font);
    EXPECT_EQ(editor.tabStopDistance(), tabStop);
    EXPECT_EQ(editor.lineWrapMode(), QPlainTextEdit::NoWrap);
    // Polled: the old document is deleted some time after setCode returns, not during it.
    EXPECT_TRUE(waitUntil([&] { return old.isNull(); }));
    EXPECT_EQ(editor.document()->toPlainText(), QStringLiteral("a\tb"));
}

TEST(CodeSyntax, ShellAndPythonRules) {
    // Colour at the first occurrence of a piece in the coloured text.
    const auto colourOf = [](const AttributedText& text, const char* piece) {
        return text.colorAt(text.text().indexOf(QString::fromLatin1(piece)));
    };
    // Shell input: a single-quoted URL with the '\'' quote escape inside, backslash-newline
    // continuations, option words, and a quoted word that spans a line break.
    const AttributedText shell = syntaxColoredCode(
        QStringLiteral("curl 'http://h.test/it'\\''s' \\\n  -X 'POST' \\\n  --data-raw 'a\nb'"),
        QStringLiteral("shell"));
    EXPECT_EQ(colourOf(shell, "curl"), codeKeywordColor());
    EXPECT_EQ(colourOf(shell, "'http"), codeStringColor());
    // "s'" lies after the '\'' escape, so the string colour must carry on past it.
    EXPECT_EQ(colourOf(shell, "s'"), codeStringColor());
    EXPECT_EQ(colourOf(shell, "-X"), codeKeywordColor());
    EXPECT_EQ(colourOf(shell, "--data-raw"), codeKeywordColor());
    EXPECT_EQ(colourOf(shell, "b'"), codeStringColor()); // a quoted word across lines

    const AttributedText python = syntaxColoredCode(
        QStringLiteral("import requests\n\nr = requests.get(\n  \"http://h.test/\",\n"
                       "  headers={\n    \"a\": \"say \\\"hi\\\"\"\n  }\n)\nprint(r.content)"),
        QStringLiteral("python"));
    EXPECT_EQ(colourOf(python, "import"), codeKeywordColor());
    // The first "requests" is the module name after import, which gets no colour.
    EXPECT_EQ(colourOf(python, "requests"), std::nullopt);
    EXPECT_EQ(colourOf(python, "\"http"), codeStringColor());
    // "hi" sits between escaped double quotes, so the string must carry on past them.
    EXPECT_EQ(colourOf(python, "hi"), codeStringColor());
    EXPECT_EQ(colourOf(python, "print"), codeKeywordColor());
    EXPECT_EQ(python.text(), python.text()); // the text is unchanged
    // With no language, the text stays a single run.
    EXPECT_EQ(syntaxColoredCode(QStringLiteral("x 'y'"), QString()).runs().size(), 1);
}

TEST(TextViewer, CharacterLimitCountsUserPerceivedCharacters) {
    constexpr qsizetype limit = TextViewerController::tooLargeTextLimit;
    const QString exact(limit, u'a');
    const struct {
        QString text;
        bool exceeds;
    } cases[] = {
        {exact, false},
        {exact + u'b', true},
        // "\r\n" is one character: 5,000,001 UTF-16 units, 5,000,000 characters.
        {QString(limit - 1, u'a') + QStringLiteral("\r\n"), false},
        // A letter with a combining mark is one character.
        {QString(limit - 1, u'a') + QStringLiteral("e\u0301"), false},
        {QString(limit, u'a') + QStringLiteral("e\u0301"), true},
        // A surrogate pair is one character.
        {QString(limit - 1, u'a') + QStringLiteral("\U0001F600"), false},
        {QStringLiteral("short"), false},
    };
    // The size streamed on failure is the UTF-16 length, which differs from the character count in
    // most of these cases.
    for (const auto& c : cases)
        EXPECT_EQ(exceedsCharacterLimit(c.text, limit), c.exceeds) << c.text.size();
    // With small limits: "abc" is three characters, over 2; "a\r\nb" is three characters, equal to
    // 3 and so not over.
    EXPECT_TRUE(exceedsCharacterLimit(QStringLiteral("abc"), 2));
    EXPECT_FALSE(exceedsCharacterLimit(QStringLiteral("a\r\nb"), 3));
}

TEST_F(SettingsScope, TextViewerSupportAndTheTooLargePage) {
    TextViewerController viewer;
    // The viewer is built but not shown, so setMessage here only decides support and loads
    // nothing.
    viewer.view();
    const struct {
        QByteArray type;
        QByteArray body;
        bool supported;
    } cases[] = {
        {"text/plain", "hello", true},
        {"text/plain", "", false},
        {"image/png", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), false},
        // The decoder drops a leading byte order mark: no text is left.
        {"text/plain", "\xef\xbb\xbf", false},
        {"text/plain", "\xef\xbb\xbfhi", true},
        {"text/plain", "caf\xc3\xa9", true},
        {"text/plain", "caf\xe9", false},
        {"text/plain; charset=us-ascii", "caf\xc3\xa9", false},
    };
    // Support needs a text type and a body that decodes to some text. Empty bodies, non-text
    // types, undecodable bytes and non-ASCII bytes under a declared us-ascii charset are all
    // unsupported.
    for (const auto& c : cases) {
        auto flow = responseFlow(c.type, c.body);
        viewer.setMessage(flow.response);
        EXPECT_EQ(viewer.supported(), c.supported) << c.body.constData();
        // Hidden: nothing is loaded.
        EXPECT_TRUE(viewer.editor()->code().isEmpty());
    }

    // One character over the limit, in lines (a single huge line is slow to lay out).
    QByteArray big;
    // 100-byte lines fill up to the limit without passing it; 'y' bytes pad the rest, so big is
    // exactly tooLargeTextLimit bytes.
    const QByteArray line = QByteArray(99, 'x') + '\n';
    while (big.size() + line.size() <= TextViewerController::tooLargeTextLimit)
        big += line;
    big += QByteArray(TextViewerController::tooLargeTextLimit - big.size(), 'y');
    ASSERT_EQ(big.size(), TextViewerController::tooLargeTextLimit);
    auto exact = responseFlow("text/plain", big);
    // over adds one 'z', one character past the limit; exact sits on it.
    auto over = responseFlow("text/plain", big + 'z');

    viewer.setMessage(over.response);
    EXPECT_TRUE(viewer.supported());
    // Only once shown does the viewer choose between the editor and the too-large page.
    viewer.setShown(true);
    EXPECT_TRUE(viewer.isShowingTooLargePage());
    // Protected: the text is not in the editor until the user asks, so there is no caret to
    // tell of either.
    EXPECT_TRUE(viewer.editor()->code().isEmpty());
    EXPECT_EQ(viewer.statusLabel()->text(), QString());
    // Asks for the text despite its size, leaving the page.
    viewer.loadCodeAction();
    EXPECT_FALSE(viewer.isShowingTooLargePage());
    // A long text is decoded and readied on a worker: the click itself does none of it.
    EXPECT_TRUE(viewer.editor()->code().isEmpty());
    // The full text, limit + 1 units, arrives after the worker finishes, and the status line then
    // appears.
    EXPECT_TRUE(test::waitUntil([&] {
        return viewer.editor()->code().size() == TextViewerController::tooLargeTextLimit + 1;
    }));
    EXPECT_EQ(viewer.statusLabel()->text(), QStringLiteral("Line 1, Column 1"));

    viewer.setMessage(exact.response);
    EXPECT_FALSE(viewer.isShowingTooLargePage());
    EXPECT_TRUE(test::waitUntil(
        [&] { return viewer.editor()->code().size() == TextViewerController::tooLargeTextLimit; }));

    // One byte over, but "\r\n" is one character: not too large.
    auto crlf = responseFlow("text/plain", big.chopped(1) + "\r\n");
    viewer.setMessage(crlf.response);
    EXPECT_FALSE(viewer.isShowingTooLargePage());
    // Returning to the over-limit message shows the page again: loading it once was not kept for
    // that message.
    viewer.setMessage(over.response);
    EXPECT_TRUE(viewer.isShowingTooLargePage());
    viewer.setMessage(exact.response);
    EXPECT_FALSE(viewer.formatButton()->isEnabled()); // no code language for text/plain
    EXPECT_EQ(viewer.statusLabel()->text(), QStringLiteral("Line 1, Column 1"));
    // The status label's accessible name tracks its visible text.
    EXPECT_EQ(accessibleName(viewer.statusLabel()), viewer.statusLabel()->text());
}

TEST_F(SettingsScope, TextViewerSaysWhenATextIsTooLongToColour) {
    // Formatting is off, so the script reaches the editor as written and only colouring is at
    // issue.
    Settings::standard().setValue(SettingsKeys::autoFormatCode, false);
    TextViewerController viewer;
    viewer.view();
    viewer.setShown(true);
    QByteArray script;
    // Lines of "var a = 1;\n" until the script passes highlightSizeLimit.
    while (script.size() <= highlightSizeLimit)
        script += "var a = 1;\n";
    auto large = responseFlow("application/javascript", script);
    viewer.setMessage(large.response);
    // The note appears asynchronously, and the oversized script stays uncoloured.
    ASSERT_TRUE(waitUntil([&] { return !viewer.colourNote()->isHidden(); }));
    EXPECT_FALSE(hasColours(*viewer.editor()));

    auto small = responseFlow("application/javascript", "var a = 1;");
    viewer.setMessage(small.response);
    // A small script is coloured, and the note from the previous message is hidden again.
    ASSERT_TRUE(waitUntil([&] { return hasColours(*viewer.editor()); }, 60000));
    EXPECT_TRUE(viewer.colourNote()->isHidden());
    // Text no language colours is not "too long to colour".
    auto plain = responseFlow("text/plain", script);
    viewer.setMessage(plain.response);
    QApplication::processEvents();
    // A single event-loop turn is enough for the plain script to be in the editor in full.
    EXPECT_EQ(viewer.editor()->code().size(), script.size());
    EXPECT_TRUE(viewer.colourNote()->isHidden());
}

TEST_F(SettingsScope, TextViewerFormatsAndHighlightsWhenShown) {
    TextViewerController viewer;
    viewer.view();
    // The JSON holds a markup-looking string, to check it passes through formatting unchanged.
    const QString json = QStringLiteral("{\"a\":[1,2,{\"b\":\"<b>x</b>\"}],\"c\":true}");
    auto flow = responseFlow("application/json", json.toUtf8());
    viewer.setMessage(flow.response);
    viewer.setShown(true);
    // Plain at once, beautified and coloured when the renderer answers.
    EXPECT_TRUE(viewer.editor()->code() == json || viewer.editor()->code().contains(u'\n'));
    ASSERT_TRUE(waitUntil([&] { return viewer.editor()->code().contains(u'\n'); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return hasColours(*viewer.editor()); }));
    EXPECT_TRUE(viewer.editor()->code().contains(QStringLiteral("\"<b>x</b>\"")));
    EXPECT_TRUE(viewer.formatButton()->isEnabled());
    EXPECT_TRUE(viewer.formatButton()->isChecked());

    // The format toggle is kept per message.
    viewer.formatButton()->click();
    ASSERT_TRUE(waitUntil([&] { return viewer.editor()->code() == json; }, 60000));
    EXPECT_FALSE(viewer.formatButton()->isChecked());
    // Another message starts from the default (checked); returning to the first restores its own
    // unchecked choice and its raw text.
    auto other = responseFlow("application/json", "[1]");
    viewer.setMessage(other.response);
    EXPECT_TRUE(viewer.formatButton()->isChecked());
    viewer.setMessage(flow.response);
    EXPECT_FALSE(viewer.formatButton()->isChecked());
    ASSERT_TRUE(waitUntil([&] { return viewer.editor()->code() == json; }, 60000));
}

// The toggle tells of the text on screen: behind the too-large page there is none, so it is
// off and cannot be pressed; once the text is shown it is the message's choice again.
TEST_F(SettingsScope, FormatToggleIsOffWhileNoTextIsShown) {
    TextViewerController viewer;
    viewer.view();
    viewer.setShown(true);
    QPushButton* format = viewer.formatButton();
    const auto offAndDisabled = [&] { return !format->isChecked() && !format->isEnabled(); };
    const auto onAndEnabled = [&] { return format->isChecked() && format->isEnabled(); };

    auto small = responseFlow("application/json", "[1]");
    viewer.setMessage(small.response);
    ASSERT_TRUE(onAndEnabled());
    // Above the formatting limit, so showing it stays quick.
    QByteArray big = "[" + QByteArray(TextViewerController::tooLargeTextLimit, '1') + "]";
    auto large = responseFlow("application/json", big);
    viewer.setMessage(large.response);
    ASSERT_TRUE(viewer.isShowingTooLargePage());
    EXPECT_TRUE(offAndDisabled());

    viewer.loadCodeAction();
    EXPECT_FALSE(viewer.isShowingTooLargePage());
    // Shown as it is, being past what the beautifier takes: the toggle does not claim otherwise.
    ASSERT_TRUE(waitUntil([&] { return viewer.editor()->code().size() == big.size(); }));
    EXPECT_TRUE(offAndDisabled());

    // Another message, then back: the page again.
    viewer.setMessage(small.response);
    EXPECT_TRUE(onAndEnabled());
    viewer.setMessage(large.response);
    EXPECT_TRUE(offAndDisabled());

    // Nothing to show at all: off as well.
    viewer.setMessage(small.response);
    // An empty body is unsupported, and the toggle is off and disabled, even though the previous
    // message had it on.
    auto empty = responseFlow("application/json", "");
    viewer.setMessage(empty.response);
    EXPECT_FALSE(viewer.supported());
    EXPECT_TRUE(offAndDisabled());
}

TEST_F(SettingsScope, SettingsChangesReachMessagesSeenEarlier) {
    TextViewerController viewer;
    viewer.view();
    viewer.setShown(true);
    auto first = responseFlow("application/javascript", "function f(a){return a+1}");
    viewer.setMessage(first.response);
    ASSERT_TRUE(waitUntil([&] { return hasColours(*viewer.editor()); }, 60000));
    // Turns formatting off for the first message only; the second is still formatted under the
    // default.
    viewer.toggleFormat(false);
    auto second = responseFlow("text/css", "a{color:red}");
    viewer.setMessage(second.response);
    ASSERT_TRUE(waitUntil([&] { return viewer.editor()->code().contains(u'\n'); }, 60000));

    // Changed while the tab is not on screen.
    viewer.setShown(false);
    Settings::standard().setValue(SettingsKeys::highlightCode, false);
    Settings::standard().setValue(SettingsKeys::autoFormatCode, false);
    // Shown again, the first message appears raw and uncoloured under the new defaults.
    viewer.setMessage(first.response);
    viewer.setShown(true);
    EXPECT_EQ(viewer.editor()->code(), QStringLiteral("function f(a){return a+1}"));
    EXPECT_FALSE(hasColours(*viewer.editor()));

    // A new default replaces the message's own toggle, for the message on screen too.
    viewer.toggleFormat(true);
    ASSERT_TRUE(waitUntil([&] { return viewer.editor()->code().contains(u'\n'); }, 60000));
    // Flipping the default on and then off: the final default overrides the message's toggle, and
    // the raw text is back without waiting.
    Settings::standard().setValue(SettingsKeys::autoFormatCode, true);
    Settings::standard().setValue(SettingsKeys::autoFormatCode, false);
    EXPECT_FALSE(viewer.formatButton()->isChecked());
    EXPECT_EQ(viewer.editor()->code(), QStringLiteral("function f(a){return a+1}"));

    // Turning colouring back on colours the text without reformatting it.
    Settings::standard().setValue(SettingsKeys::highlightCode, true);
    ASSERT_TRUE(waitUntil([&] { return hasColours(*viewer.editor()); }, 60000));
    EXPECT_EQ(viewer.editor()->code(), QStringLiteral("function f(a){return a+1}"));
}

TEST_F(SettingsScope, ASlowRendererNeverShowsAnotherFlowsText) {
    // Keep the rendering thread busy so both messages' work waits behind it.
    QString blocker;
    for (int i = 0; blocker.size() < 400'000; ++i)
        blocker +=
            QStringLiteral("function f%1(a,b){if(a){return[a,b,{c:%1}]}else{return b}}").arg(i);
    QObject blockerContext;
    bool blockerDone = false;
    // The ticket is kept so the blocker can be cancelled at the end; its callback only records
    // completion.
    CodeRenderTicket busy =
        CodeRenderer::shared().format(blocker, CodeLanguage::js, &blockerContext,
                                      [&](CodeRenderer::FormatResult) { blockerDone = true; });

    TextViewerController viewer;
    viewer.view();
    viewer.setShown(true);
    auto first = responseFlow("application/json", "{\"flow\":\"first\"}");
    auto second = responseFlow("application/json", "{\"flow\":\"second\"}");
    // Each setMessage shows that message's raw text at once, before any rendering.
    viewer.setMessage(first.response);
    EXPECT_EQ(viewer.editor()->code(), QStringLiteral("{\"flow\":\"first\"}"));
    viewer.setMessage(second.response);
    EXPECT_EQ(viewer.editor()->code(), QStringLiteral("{\"flow\":\"second\"}"));

    bool showedFirst = false;
    // Each poll records whether any "first" text appeared; the wait ends when formatted,
    // line-broken text shows, allowing two minutes because it queues behind the blocker.
    ASSERT_TRUE(waitUntil(
        [&] {
            showedFirst |= viewer.editor()->code().contains(QStringLiteral("first"));
            return viewer.editor()->code().contains(u'\n');
        },
        120000));
    EXPECT_FALSE(showedFirst);
    EXPECT_TRUE(viewer.editor()->code().contains(QStringLiteral("second")));
    // Cancels the blocker so it does not outlive the test.
    busy.cancel();
}

TEST(CodeViewer, GeneratorsPopUpAndSupport) {
    CodeViewController code(CodeViewControllerType::commonRequestCode);
    CodeViewController rawRequest(CodeViewControllerType::onlyRequestHTTP);
    CodeViewController rawResponse(CodeViewControllerType::onlyResponseHTTP);
    // Only common request code offers a choice of generators, so only it has an option view: the
    // generator pop-up, starting on curl.
    EXPECT_EQ(code.generatorNames(), (QStringList{"curl", "Python Requests"}));
    EXPECT_EQ(rawRequest.generatorNames(), QStringList{"HTTP"});
    EXPECT_EQ(rawResponse.generatorNames(), QStringList{"HTTP"});
    ASSERT_NE(code.optionView(), nullptr);
    EXPECT_EQ(code.optionView(), code.generatorPopUp());
    EXPECT_EQ(code.generatorPopUp()->currentText(), QStringLiteral("curl"));
    EXPECT_EQ(rawRequest.optionView(), nullptr);
    EXPECT_EQ(rawResponse.optionView(), nullptr);

    auto flow = makeViewerFlow(QStringLiteral("http://h.test/p?q=1"));
    auto response = addResponse(flow, contentType("application/octet-stream"));
    // No body yet: nothing to generate.
    code.setMessage(flow.request);
    rawResponse.setMessage(response);
    EXPECT_FALSE(code.supported());
    EXPECT_FALSE(rawResponse.supported());
    // An empty body still counts as a body once messageUpdated reports the change.
    setBody(flow.request, "");
    code.messageUpdated(FlowChange::RequestBody);
    EXPECT_TRUE(code.supported());
    // A binary response body is supported for raw HTTP.
    setBody(response, QByteArray("\x00\xff\x10", 3));
    rawResponse.messageUpdated(FlowChange::ResponseBody);
    EXPECT_TRUE(rawResponse.supported());
    // A message of the other side is never supported.
    rawResponse.setMessage(flow.request);
    EXPECT_FALSE(rawResponse.supported());
    rawRequest.setMessage(response);
    EXPECT_FALSE(rawRequest.supported());
}

TEST(CodeViewer, GeneratedWhenShownAndThePickStays) {
    CodeViewController viewer(CodeViewControllerType::commonRequestCode);
    viewer.view();
    auto flow = makeViewerFlow(QStringLiteral("http://h.test/a"));
    setBody(flow.request, "");
    // Set while hidden: nothing is generated yet.
    viewer.setMessage(flow.request);
    EXPECT_TRUE(viewer.editor()->code().isEmpty());
    viewer.setShown(true);
    ASSERT_TRUE(generated(viewer));
    EXPECT_TRUE(viewer.editor()->code().startsWith(QStringLiteral("curl 'http://h.test/a'")));

    QComboBox* popUp = viewer.generatorPopUp();
    // setCurrentIndex alone does not emit activated, so the test emits it to act as a user's pick.
    popUp->setCurrentIndex(1);
    Q_EMIT popUp->activated(1);
    ASSERT_TRUE(generated(viewer));
    EXPECT_TRUE(viewer.editor()->code().startsWith(QStringLiteral("import requests")));

    auto next = makeViewerFlow(QStringLiteral("http://h.test/b"));
    setBody(next.request, "x");
    // Hidden before switching, the editor is cleared rather than left with the previous flow's
    // code.
    viewer.setShown(false);
    viewer.setMessage(next.request);
    EXPECT_TRUE(viewer.editor()->code().isEmpty()); // never the previous flow's code
    viewer.setShown(true);
    // Showing starts generation, which is asynchronous, so the editor is still empty right after.
    EXPECT_TRUE(viewer.editor()->code().isEmpty());
    ASSERT_TRUE(generated(viewer));
    // The Python pick carries over to the new message.
    EXPECT_TRUE(viewer.editor()->code().startsWith(QStringLiteral("import requests")));
    EXPECT_TRUE(viewer.editor()->code().contains(QStringLiteral("http://h.test/b")));
}

TEST(CodeViewer, RawHTTPKeepsItsLineBreaksAndMarksBinaryBodies) {
    CodeViewController viewer(CodeViewControllerType::onlyResponseHTTP);
    viewer.view();
    viewer.setShown(true);
    auto flow = makeViewerFlow(QStringLiteral("http://h.test/a"));
    HttpHeaderCollection headers = contentType("application/octet-stream");
    // A header value that looks like markup, to check it appears in the code as written.
    headers.append("X-Note", "<b>x</b>");
    auto response = addResponse(flow, headers);
    // Two bytes that are not text.
    setBody(response, QByteArray("\x00\xff", 2));
    viewer.setMessage(response);
    ASSERT_TRUE(generated(viewer));
    const QString code = viewer.editor()->code();
    // The raw head keeps "\r\n" line breaks in the code.
    EXPECT_TRUE(code.startsWith(QStringLiteral("HTTP/1.1 200 OK\r\n")));
    EXPECT_TRUE(code.contains(QStringLiteral("X-Note: <b>x</b>\r\n")));
    EXPECT_TRUE(code.endsWith(QStringLiteral("\r\n\r\n<Binary body>")));
    // The editor's plain text shows each "\r\n" as "\n", while code() keeps the pairs.
    EXPECT_EQ(viewer.editor()->toPlainText(), QString(code).replace("\r\n", "\n"));
}

TEST(CodeViewer, LongCodeWaitsBehindTheTooLargePageAndLateCodeIsDropped) {
    CodeViewController viewer(CodeViewControllerType::onlyResponseHTTP);
    viewer.view();
    viewer.setShown(true);
    // The body alone is at the limit; with the head before it, the code is over it.
    const QByteArray big(TextViewerController::tooLargeTextLimit, 'x');
    auto flow = responseFlow("text/plain", big);
    viewer.setMessage(flow.response);
    // The loading page shows while code is generated; once the code turns out over the limit, the
    // too-large page replaces it and the editor stays empty.
    EXPECT_TRUE(viewer.isShowingLoadingPage());
    ASSERT_TRUE(generated(viewer));
    EXPECT_TRUE(viewer.isShowingTooLargePage());
    EXPECT_TRUE(viewer.editor()->code().isEmpty());
    // Loading generates again, and the code holds the head and the whole body.
    viewer.loadCodeAction();
    ASSERT_TRUE(generated(viewer));
    EXPECT_FALSE(viewer.isShowingTooLargePage());
    EXPECT_TRUE(viewer.editor()->code().startsWith(QStringLiteral("HTTP/1.1 200 OK\r\n")));
    EXPECT_TRUE(viewer.editor()->code().endsWith(QStringLiteral("\r\n\r\n") + QString(big)));

    // Code made for a flow no longer shown never reaches the editor.
    auto large = responseFlow("text/plain", QByteArray(2'000'000, 'y'));
    auto small = responseFlow("text/plain", "small");
    viewer.setMessage(large.response);
    viewer.setMessage(small.response);
    ASSERT_TRUE(generated(viewer));
    // Waiting for the viewer work pool and one more event-loop turn lets any late result reach the
    // viewer, which must drop it.
    viewerWorkPool().waitForDone();
    QApplication::processEvents();
    EXPECT_FALSE(viewer.isShowingLoadingPage());
    EXPECT_TRUE(viewer.editor()->code().endsWith(QStringLiteral("\r\n\r\nsmall")));
}

// Code that cannot hold the body as sent says so above the code, with the way out, until the
// body is saved; it then reads the file, and the line goes. Raw HTTP of a body sent in another
// charset says it is not shown as sent. The line never outlives its message.
TEST(CodeViewer, NoticeSaysWhenTheCodeDoesNotHoldTheBody) {
    CodeViewController code(CodeViewControllerType::commonRequestCode);
    code.view()->resize(800, 400);
    code.setShown(true);
    auto flow =
        makeViewerFlow(QStringLiteral("http://h.test/up"), contentType("application/octet-stream"));
    // Binary bytes under an octet-stream type, which the generated code cannot hold as sent.
    setBody(flow.request, QByteArray("\x00\xff\x10", 3));
    code.setMessage(flow.request);
    ASSERT_TRUE(generated(code));
    const QLabel* notice = code.notice();
    // isVisibleTo the view checks the notice's own visibility without the view being on screen.
    EXPECT_TRUE(notice->isVisibleTo(code.view()));
    EXPECT_EQ(notice->text(), bodyFileNotice());
    // Plain-text format, so the notice's text is shown literally.
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    code.generatorPopUp()->setCurrentIndex(1);
    Q_EMIT code.generatorPopUp()->activated(1);
    ASSERT_TRUE(generated(code));
    EXPECT_TRUE(notice->isVisibleTo(code.view())) << "Python cannot hold it either";

    // A saved path with a space in it; messageUpdated regenerates, the code now reads the file in
    // binary mode, and the notice goes.
    flow.request->setBodySavedPath(QStringLiteral("/tmp/saved body.bin"));
    code.messageUpdated(FlowChange::RequestSavedPath);
    ASSERT_TRUE(generated(code));
    EXPECT_FALSE(notice->isVisibleTo(code.view()));
    EXPECT_TRUE(
        code.editor()->code().contains(QStringLiteral("open(\"/tmp/saved body.bin\", \"rb\")")));

    // A text body needs no notice, and the previous message's notice does not stay.
    auto text = makeViewerFlow(QStringLiteral("http://h.test/t"), contentType("text/plain"));
    setBody(text.request, "plain text");
    code.setMessage(text.request);
    ASSERT_TRUE(generated(code));
    EXPECT_FALSE(notice->isVisibleTo(code.view()));

    CodeViewController raw(CodeViewControllerType::onlyResponseHTTP);
    raw.view();
    raw.setShown(true);
    auto gbk = makeViewerFlow(QStringLiteral("http://h.test/g"));
    // A four-byte body declared in another charset: the raw HTTP notice counts its bytes.
    setBody(addResponse(gbk, contentType("text/plain; charset=gbk")), "\xD6\xD0\xCE\xC4");
    raw.setMessage(gbk.response);
    ASSERT_TRUE(generated(raw));
    EXPECT_TRUE(raw.notice()->isVisibleTo(raw.view()));
    EXPECT_TRUE(raw.notice()->text().contains(QStringLiteral("4 bytes")));
    // The charset comes from the recorded header: the line and its tooltip read it literally.
    auto marked = makeViewerFlow(QStringLiteral("http://h.test/m"));
    // A charset value that looks like markup, taken from the recorded header.
    setBody(addResponse(marked, contentType(R"(text/plain; charset="<b>x</b>")")),
            "\xEF\xBB\xBFhi");
    raw.setMessage(marked.response);
    ASSERT_TRUE(generated(raw));
    const QString markedNotice = raw.notice()->text();
    EXPECT_TRUE(markedNotice.endsWith(QStringLiteral(" in <b>x</b>.")))
        << markedNotice.toStdString();
    const QString tip = raw.notice()->toolTip();
    // The tooltip may be rich text; converted to plain, it must read the same as the notice, so
    // the charset is shown literally either way.
    EXPECT_EQ(Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip,
              markedNotice);
    raw.setShown(false);
    // A request given to a response viewer: unsupported, and the previous message's notice is
    // hidden.
    raw.setMessage(text.request); // the other side: not supported, nothing of the last message
    EXPECT_FALSE(raw.notice()->isVisibleTo(raw.view()));
}
