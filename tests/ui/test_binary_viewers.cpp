/*
 * Tests the body viewers for binary content: the hex viewer controller and its HexView widget, the
 * image probing and decoding functions with ImageViewController, and the tabs they produce in
 * MessageViewController. The helpers build responses with a Content-Type, read image fixtures from
 * the source tree and assemble a PNG by hand. A test creates a flow with makeViewerFlow, fills it
 * with addResponse and setBody, and hands the message to a viewer with setMessage. Later edits
 * reach the viewer as the changes returned by takeChanges, passed to messageUpdated or
 * flowUpdated. Widget tests show HexView in a window and process events before reading its
 * geometry. The image viewer decodes only after setShown(true) and finishes later, so those tests
 * wait with qWaitFor.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexView.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/ImageDecoding.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/ImageViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeFont.h"
#include "Controllers/Main/Single/MessageView/MessageViewController.h"
#include "app/window/ActionRouter.h"
#include "tests/ui/support/ViewerMessages.h"

#include <QAccessible>
#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>

#include <gtest/gtest.h>

using namespace wendax;
using namespace wendax::test;

namespace {

// Builds the headers for a test message; a null type leaves them empty, which is how a response
// "without a type" is made.
HttpHeaderCollection contentType(const char* type) {
    HttpHeaderCollection headers;
    if (type)
        headers.append("Content-Type", type);
    return headers;
}

// Adds a response to the flow with the given body and Content-Type and returns it, so a test can
// keep changing it or hand it to a viewer.
std::shared_ptr<FlowHttpResponse> responseWith(ViewerFlow& flow, const QByteArray& body,
                                               const char* type) {
    auto response = addResponse(flow, contentType(type));
    setBody(response, body);
    return response;
}

// Collects the tab titles in order, so tests can ask whether "Image", "Hex" or "WebSocket" is
// offered.
QStringList tabLabels(const MessageViewController& view) {
    QStringList labels;
    for (int i = 0; i < view.tabBar()->count(); ++i)
        labels.append(view.tabBar()->tabText(i));
    return labels;
}

// Small images written for these tests (encoding them here would load every image plugin).
QByteArray imageFixture(const char* name) {
    // The path is fixed at build time from the source directory; a missing or unreadable file
    // gives an empty array, which the format test catches with its "missing fixture" assertion.
    QFile file(QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/images/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint32 crc32(const QByteArray& bytes) {
    // Computes the checksum that ends each PNG chunk, one bit at a time over every byte, starting
    // from all ones and inverting the result at the end.
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian(quint32 value) {
    // Most significant byte first: 50000, for example, becomes the bytes 00 00 c3 50; each char
    // cast keeps only the low eight bits of its shift.
    const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    // A chunk is its data length, its type, its data, then the checksum over type and data only;
    // an empty IEND chunk, for example, is four zero bytes, the type and the checksum of the type
    // alone.
    return bigEndian(quint32(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A few hundred bytes that declare a 50000 x 50000 RGB image: zero rows compress to almost
// nothing, so decoding it blindly would want 7.5 GB.
QByteArray decompressionBombPNG() {
    // Width and height are 50000 each; at three bytes a pixel that is 50000 × 50000 × 3 = 7.5e9
    // bytes.
    const QByteArray header =
        bigEndian(50000) + bigEndian(50000) + QByteArray("\x08\x02\x00\x00\x00", 5);
    // zlib data: qCompress puts a 4-byte length before it.
    const QByteArray zeros(1 << 20, '\0');
    // One MiB of zeros at level 9 compresses to very little, which is why the whole file passes
    // the under-20000-bytes check in the bomb test.
    const QByteArray idat = qCompress(zeros, 9).mid(4);
    // Signature first, then the header, data and end chunks in that order.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat) +
           pngChunk("IEND", {});
}

} // namespace

// --- Hex -----------------------------------------------------------------------------------

TEST(HexViewer, SupportAndPageFollowTheBodyAndStreaming) {
    HexViewerController viewer;
    // Builds the widget before any message is set, as each viewer test here does.
    viewer.view();
    auto flow = makeViewerFlow(QStringLiteral("http://127.0.0.1/a"));

    // A request without a body: no tab; a later non-empty body shows the hex page.
    viewer.setMessage(flow.request);
    // A request with no body yet offers no hex tab.
    EXPECT_FALSE(viewer.supported());
    setBody(flow.request, QByteArray("\x00\x01\xfe\xff", 4));
    // takeChanges hands over what changed since the last call, here the new body, and
    // messageUpdated decides support again from it.
    viewer.messageUpdated(flow.flow->takeChanges());
    EXPECT_TRUE(viewer.supported());
    EXPECT_EQ(viewer.currentPage(), HexViewerController::hexPage);
    EXPECT_EQ(viewer.hexView()->data(), QByteArray("\x00\x01\xfe\xff", 4));

    // Empty and upgraded bodies: no tab, and the previous bytes are gone.
    auto empty = addResponse(flow);
    // An explicitly empty body; showing it must also clear the four bytes left from the request.
    setBody(empty, {});
    viewer.setMessage(empty);
    EXPECT_FALSE(viewer.supported());
    EXPECT_TRUE(viewer.hexView()->data().isEmpty());
    // Status 101 with the upgraded-body marker, as after a protocol switch.
    auto upgraded = addResponse(flow, {}, 101);
    upgraded->setBody(FlowBody::upgradedBody());
    viewer.setMessage(upgraded);
    EXPECT_FALSE(viewer.supported());

    // A streamed response shows the streamed page, while streaming and after the stream ended.
    auto streamed = addResponse(flow);
    // Drains the changes queued by addResponse, so the next takeChanges carries only the streaming
    // flag.
    flow.flow->takeChanges();
    viewer.setMessage(streamed);
    // Neither streaming nor holding a body yet, so still no tab.
    EXPECT_FALSE(viewer.supported());
    streamed->setStreaming(true);
    viewer.messageUpdated(flow.flow->takeChanges());
    EXPECT_TRUE(viewer.supported());
    EXPECT_EQ(viewer.currentPage(), HexViewerController::streamPage);
    // The stream ended: the body becomes the streamed-body marker, and the page must stay on the
    // explanation instead of falling back to an empty hex page.
    streamed->setBody(FlowBody::streamedBody());
    viewer.messageUpdated(flow.flow->takeChanges());
    EXPECT_TRUE(viewer.supported());
    EXPECT_EQ(viewer.currentPage(), HexViewerController::streamPage);
}

TEST(HexViewer, StreamedPageExplainsWhy) {
    HexViewerController viewer;
    // streamPage is an index into the stacked widget's pages; every label on that page is read, in
    // findChildren order.
    const auto* page =
        qobject_cast<QStackedWidget*>(viewer.view())->widget(HexViewerController::streamPage);
    QStringList texts;
    for (const QLabel* label : page->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_EQ(texts, QStringList({QStringLiteral("Streamed Body"),
                                  QStringLiteral("Wendax streams a HTTP body when it's too large "
                                                 "to save into the memory or it's a video or "
                                                 "audio")}));
}

TEST(HexViewer, ShowDataSelectsTheHexPageAndLeavesSupportAlone) {
    HexViewerController viewer;
    viewer.view();
    auto flow = makeViewerFlow(QStringLiteral("http://127.0.0.1/a"));
    auto streamed = addResponse(flow);
    streamed->setStreaming(true);
    viewer.setMessage(streamed);
    ASSERT_TRUE(viewer.supported());
    ASSERT_EQ(viewer.currentPage(), HexViewerController::streamPage);

    // Empty data still switches to the hex page, while supported() keeps the value the streamed
    // message gave it.
    viewer.showData({});
    EXPECT_EQ(viewer.currentPage(), HexViewerController::hexPage);
    EXPECT_TRUE(viewer.hexView()->data().isEmpty());
    EXPECT_EQ(viewer.hexView()->rowCount(), 0);
    EXPECT_TRUE(viewer.supported());

    // Nothing to paint is still a page that paints.
    viewer.view()->resize(400, 200);
    // grab() gives a null pixmap when nothing could be rendered, so a non-null one shows the empty
    // page painted at 400×200.
    EXPECT_FALSE(viewer.view()->grab().isNull());
}

TEST(HexView, TextsOfRowsAndSelections) {
    // Each byte is two lowercase hex digits, separated by single spaces with no trailing space; no
    // bytes give an empty string.
    EXPECT_EQ(HexView::hexText(QByteArray("\x00\x0f\xa0\xff", 4)), QStringLiteral("00 0f a0 ff"));
    EXPECT_EQ(HexView::hexText({}), QString());
    // Printable ASCII stays as it is, while 0x00, 0x7f and 0x80 each become a dot; the trailing
    // space is kept.
    EXPECT_EQ(HexView::characterText(QByteArray("a\x00~\x7f\x80 ", 6)), QStringLiteral("a.~.. "));
    EXPECT_EQ(HexView::offsetText(0), QStringLiteral("0"));
    // 50 × 1024 × 1024 − 16 = 52428784 = 0x31ffff0, the start of the last row of a 50 MiB body:
    // seven digits with no leading zeros, as the "0" case also shows.
    EXPECT_EQ(HexView::offsetText(50 * 1024 * 1024 - 16), QStringLiteral("31ffff0"));
}

namespace {

// How many pixel rows of the band from `top` carry ink: anything plainly darker than the
// band's first pixel, its background.
int inkHeight(const QImage& image, int top, int height) {
    // The band's top-left pixel is taken as background; only a gray drop of more than 60 counts as
    // ink, so faint antialiasing is ignored.
    const int background = qGray(image.pixel(0, top));
    int rows = 0;
    // Stops at the image bottom, so a band taller than the grab never reads out of range.
    for (int y = top; y < top + height && y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (background - qGray(image.pixel(x, y)) > 60) {
                // A row counts once, however many dark pixels it has.
                ++rows;
                break;
            }
        }
    }
    return rows;
}

} // namespace

// Offsets are drawn as large as the rows beside them, however large the body: the column
// widens when its largest offset needs it, and keeps its width otherwise.
TEST(HexView, OffsetsReadAsLargeAsTheRows) {
    QMainWindow window;
    auto* view = new HexView;
    ASSERT_TRUE(showInWindow(window, view));
    // One line of the code font tall, the height of one row band.
    const int band = QFontMetrics(codeFont()).height();
    // 32 bytes, 1 MiB and 50 MiB have last offsets 1f, fffff and 31fffff, so only the last needs
    // seven digits.
    for (const qsizetype size : {qsizetype(32), qsizetype(1) << 20, qsizetype(50) << 20}) {
        const QByteArray bytes(size, 'x');
        view->setData(bytes);
        // Lets the view lay out its columns for the new data before any width is read.
        QApplication::processEvents();
        const QString widest = HexView::offsetText(size - 1);
        EXPECT_GE(view->lineNumberColumn()->width(),
                  QFontMetrics(codeFont()).horizontalAdvance(widest))
            << size;
        // 1 << 24 is the first value that needs seven hex digits, so below it the column must keep
        // its fixed width.
        if (size < (1 << 24)) { // up to six hex digits
            EXPECT_EQ(view->lineNumberColumn()->width(), HexView::lineNumberColumnWidth) << size;
        }
        // Compares the ink height of the first offset with that of the first row's bytes; equal
        // heights mean the offset was not drawn smaller to fit the column.
        const int offsetInk = inkHeight(view->lineNumberColumn()->grab().toImage(), 0, band);
        EXPECT_GT(offsetInk, 0) << size;
        EXPECT_EQ(offsetInk, inkHeight(view->viewport()->grab().toImage(), 0, band)) << size;
    }
}

// A view too narrow for both columns of 16 bytes shows fewer bytes a row, never half a row,
// and keeps the first byte on screen where it was.
TEST(HexView, NarrowViewsShowShorterRowsWhole) {
    QMainWindow window;
    auto* view = new HexView;
    ASSERT_TRUE(showInWindow(window, view));
    // 64 KiB of one repeated byte.
    const QByteArray bytes(64 * 1024, 'x');
    view->setData(bytes);
    // Wide enough for full 16-byte rows, as the next assertion requires.
    window.resize(900, 400);
    QApplication::processEvents();
    ASSERT_EQ(view->bytesPerRow(), HexView::maxBytesPerRow);
    // Row 100 at 16 bytes a row starts at byte 1600, which must stay first on screen as the rows
    // shrink.
    view->scrollToRow(100);
    int previous = view->bytesPerRow();
    for (const int width : {500, 330, 220}) {
        window.resize(width, 400);
        QApplication::processEvents();
        // A maximum of zero means nothing scrolls sideways: the shorter rows fit the width.
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << width;
        EXPECT_LE(view->bytesPerRow(), previous) << width;
        // This holds only if the row width divides 1600, and the row count below is exact only if
        // it divides 65536; at 8 bytes a row, for example, the first row becomes 200 and the count
        // 8192.
        EXPECT_EQ(view->firstVisibleRow() * view->bytesPerRow(), 100 * HexView::maxBytesPerRow)
            << width;
        EXPECT_EQ(view->rowCount(), bytes.size() / view->bytesPerRow()) << width;
        previous = view->bytesPerRow();
    }
    EXPECT_LT(view->bytesPerRow(), HexView::maxBytesPerRow);
    // A click at the right end of a row lands on its last character.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      QPoint(view->viewport()->width() - 12, 3));
    // start modulo the row width is the byte's column, so the last byte of a row is at bytesPerRow
    // − 1.
    EXPECT_EQ(view->selection().start % view->bytesPerRow(), view->bytesPerRow() - 1);
}

TEST(HexView, RowsScrollAndCopyThroughTheWindow) {
    QMainWindow window;
    auto* view = new HexView;
    // The router on the window supplies the Copy action that ActionRouter::of(view) finds below.
    new ActionRouter(&window);
    ASSERT_TRUE(showInWindow(window, view));

    // 50 MB: one scroll step per row, nothing built per row.
    const QByteArray big(50 * 1024 * 1024, 'x');
    view->setData(big);
    // 52428800 / 16 = 3276800 rows; with one scroll step per row, the scroll bar's range is
    // counted in rows.
    EXPECT_EQ(view->rowCount(), 50 * 1024 * 1024 / HexView::maxBytesPerRow);
    // Asking for a row past the end clamps the bar to its maximum.
    view->scrollToRow(view->rowCount());
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    // The last screen of rows is shown, and fewer than 100 rows fit on it.
    EXPECT_GT(view->firstVisibleRow(), view->rowCount() - 100);
    // The same data pointer shows that setData kept the QByteArray's shared buffer and did not
    // duplicate the 50 MiB.
    EXPECT_EQ(view->data().constData(), big.constData()); // shared, not copied

    // Bytes 1 to 5 selected, then the window's Copy.
    const QByteArray bytes("\x10\x11\x12\x13\x14\x15\x16\x17 abcdefg", 16);
    // Two copies of the 16 bytes give 32 bytes, two full rows at 16 a row.
    view->setData(bytes + bytes);
    view->setFocus();
    // A selection is a start and a length: bytes 1 to 5, values 0x11 to 0x15, read back as hex.
    view->setSelection({1, 5});
    EXPECT_EQ(view->selectedText(), QStringLiteral("11 12 13 14 15"));
    ActionRouter::of(view)->copyAction()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("11 12 13 14 15"));
    // With the second argument true, bytes 8 to 11 read back as characters: a space, then abc.
    view->setSelection({8, 4}, true);
    EXPECT_EQ(view->selectedText(), QStringLiteral(" abc"));

    // Select-all from the keyboard takes every byte.
    QTest::keySequence(view, QKeySequence::SelectAll);
    // Keyboard select-all covers all 32 bytes from offset 0.
    EXPECT_EQ(view->selection(), (HexView::Selection{0, 32}));

    // The offset column keeps its width whatever the view's.
    window.resize(300, 200);
    QApplication::processEvents();
    EXPECT_EQ(view->lineNumberColumn()->width(), HexView::lineNumberColumnWidth);
    window.resize(1200, 700);
    QApplication::processEvents();
    EXPECT_EQ(view->lineNumberColumn()->width(), HexView::lineNumberColumnWidth);
}

// A screen reader reads the rows on screen, each as its offset, its hex and its characters,
// and reads on as the view scrolls.
TEST(HexView, RowsOnScreenReadAsLinesOfText) {
    QMainWindow window;
    auto* view = new HexView;
    ASSERT_TRUE(showInWindow(window, view));
    QByteArray bytes;
    // 16000 bytes cycling through every value from 0 to 255, so the rows mix printable and
    // nonprintable bytes.
    for (int i = 0; i < 16 * 1000; ++i)
        bytes.append(char(i % 256));
    view->setData(bytes);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    // The rows can only be read as text through a text interface.
    ASSERT_TRUE(accessible && accessible->textInterface());
    EXPECT_TRUE(accessible->state().readOnly);
    QAccessibleTextInterface* text = accessible->textInterface();
    // The whole accessible text, split on newlines into one element per row.
    const auto lines = [&] { return text->text(0, text->characterCount()).split(u'\n'); };
    // The expected line for a row: offset, two spaces, hex, two spaces, characters, all built with
    // HexView's own static helpers.
    const auto line = [&](qint64 row) {
        const QByteArray shown = bytes.mid(row * 16, 16);
        return HexView::offsetText(row * 16) + "  " + HexView::hexText(shown) + "  " +
               HexView::characterText(shown);
    };
    ASSERT_EQ(view->bytesPerRow(), 16);
    // One line for each row a page step covers, so only the rows on screen are read, not all 1000.
    EXPECT_EQ(lines().size(), view->verticalScrollBar()->pageStep());
    EXPECT_EQ(lines().first(), line(0));
    // After scrolling, the text starts at row 10 and ends at the last row of that page.
    view->scrollToRow(10);
    EXPECT_EQ(lines().first(), line(10));
    EXPECT_EQ(lines().last(), line(10 + view->verticalScrollBar()->pageStep() - 1));
}

TEST(HexView, MouseDragSelectsBytesInEitherColumn) {
    // A bare HexView shown as its own window; the drag below expects 16 bytes a row at this width.
    HexView view;
    view.resize(700, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QByteArray bytes;
    for (int i = 0; i < 64; ++i)
        bytes.append(char('A' + i % 26));
    view.setData(bytes);

    // Find the points of bytes by probing the viewport from the left edge.
    QWidget* port = view.viewport();
    const int y = 3;
    int firstHexX = -1;
    // Clicks at x = 0, 1, 2, ... along the first row until one selects a single byte; the {0, 1}
    // expected next confirms that this point is on byte 0.
    for (int x = 0; x < port->width() && firstHexX < 0; ++x) {
        QTest::mousePress(port, Qt::LeftButton, {}, QPoint(x, y));
        QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(x, y));
        if (view.selection().length == 1)
            firstHexX = x;
    }
    ASSERT_GE(firstHexX, 0);
    EXPECT_EQ(view.selection(), (HexView::Selection{0, 1}));

    // Dragging down one row selects the 17 bytes from the first to the one below it.
    const int rowHeight = view.fontMetrics().height();
    QTest::mousePress(port, Qt::LeftButton, {}, QPoint(firstHexX, y));
    // Built by hand so that the event's buttons show the left button held, which a drag needs.
    QMouseEvent move(QEvent::MouseMove, QPointF(firstHexX, y + rowHeight + 2),
                     port->mapToGlobal(QPointF(firstHexX, y + rowHeight + 2)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &move);
    QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(firstHexX, y + rowHeight + 2));
    // Byte 0 through byte 16, the first byte of the second row: 16 + 1 = 17 bytes.
    EXPECT_EQ(view.selection(), (HexView::Selection{0, 17}));

    // A click at the right end of the first row lands in the character column.
    QTest::mouseClick(port, Qt::LeftButton, {}, QPoint(port->width() - 5, y));
    EXPECT_EQ(view.selection().length, 1);
    EXPECT_EQ(view.selectedText().size(), 1);
}

// --- Image ---------------------------------------------------------------------------------

TEST(ImageDecoding, ReadsFormatsByTheirSignature) {
    // Each case gives its bytes, the format that sniffing should report (empty for none) and the
    // decoded size.
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray format;
        QSize size;
    };
    const QList<Case> cases = {
        {"png", imageFixture("seven-by-five.png"), "png", QSize(7, 5)},
        {"jpeg", imageFixture("seven-by-five.jpeg"), "jpeg", QSize(7, 5)},
        {"gif", imageFixture("one-pixel.gif"), "gif", QSize(1, 1)},
        {"webp (format plugin)", imageFixture("seven-by-five.webp"), "webp", QSize(7, 5)},
        {"tiff (format plugin)", imageFixture("seven-by-five.tiff"), "tiff", QSize(7, 5)},
        {"bmp", imageFixture("seven-by-five.bmp"), "bmp", QSize(7, 5)},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"20\"/>", "svg",
         QSize(10, 20)},
        {"text", "not an image at all", "", {}},
        {"xml that is not svg", "<?xml version=\"1.0\"?><html/>", "", {}},
        {"empty", "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only image cases need a fixture; an empty array there means the file was not found,
        // which would otherwise look like the "empty" case.
        if (!c.format.isEmpty()) {
            ASSERT_FALSE(c.bytes.isEmpty()) << "missing fixture";
        }
        // The format comes from the leading bytes, not from the case name or any file extension.
        EXPECT_EQ(sniffImageFormat(c.bytes), c.format);
        const auto probe = probeImage(c.bytes);
        // A probe exists exactly when a format is recognised.
        EXPECT_EQ(probe.has_value(), !c.format.isEmpty());
        if (probe) {
            // An SVG's size is known once it is parsed, with its decoding.
            EXPECT_EQ(probe->size, c.format == "svg" ? QSize() : c.size);
            // Decoding with the probe gives the expected size, SVG included.
            EXPECT_EQ(decodeImage(c.bytes, *probe).size(), c.size);
        }
    }
}

TEST(ImageDecoding, SVGIsDrawnAtItsSizeWithinTheCapAndHostileDocumentsGiveNothing) {
    const QByteArray ns = "xmlns=\"http://www.w3.org/2000/svg\"";
    // Entity a is ten characters; each later entity holds four references to the one before it.
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\">";
    for (int level = 1; level < 10; ++level)
        laughs += QByteArray("<!ENTITY ") + char('a' + level) + " \"" + QByteArray("&") +
                  char('a' + level - 1) + ";" + QByteArray("&") + char('a' + level - 1) + ";" +
                  QByteArray("&") + char('a' + level - 1) + ";" + QByteArray("&") +
                  char('a' + level - 1) + ";\">";
    // &j; is nine levels above a, so it would expand to 10 × 4^9 = 2621440 characters inside a
    // 10×10 document.
    laughs += "]>\n<svg " + ns + " width=\"10\" height=\"10\"><text>&j;</text></svg>";
    // Each case must probe as SVG; an empty size means decoding must give no image.
    const struct {
        const char* name;
        QByteArray bytes;
        QSize size; // of the decoded image; empty when nothing is decoded
    } cases[] = {
        {"declared size",
         "<svg " + ns +
             " width=\"120\" height=\"80\"><rect width=\"60\" height=\"40\" fill=\"red\"/></svg>",
         QSize(120, 80)},
        {"size from the view box, after a declaration, comment and byte order mark",
         "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- logo -->\n<svg " + ns +
             " viewBox=\"0 0 30 20\"/>",
         QSize(30, 20)},
        {"larger than the cap", "<svg " + ns + " width=\"100000\" height=\"100000\"/>", QSize()},
        {"entity expansion", laughs, QSize()},
        {"damaged", "<svg " + ns + " width=\"10\" height=\"10\"><rect", QSize()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto probe = probeImage(c.bytes);
        // Every case, hostile or damaged, still probes as SVG; only decoding refuses it.
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->format, QByteArray("svg"));
        const QImage image = decodeImage(c.bytes, *probe);
        // A null QImage has an empty size, so a refusal is checked as null.
        if (c.size.isEmpty())
            EXPECT_TRUE(image.isNull());
        else
            EXPECT_EQ(image.size(), c.size);
    }
    // Red where the rectangle is drawn.
    const QByteArray drawn = cases[0].bytes;
    const QImage image = decodeImage(drawn, *probeImage(drawn));
    // (10,10) lies inside the rectangle; (100,70) lies outside it, where nothing is painted and
    // the pixel stays transparent.
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(100, 70).alpha(), 0);

    // Compressed SVG is not read.
    EXPECT_FALSE(probeImage(QByteArray("\x1f\x8b\x08\x00", 4) + cases[0].bytes));
}

TEST(ImageDecoding, DecompressionBombIsRefusedBeforeAnyPixelIsDecoded) {
    const QByteArray bomb = decompressionBombPNG();
    // The file stays small while it declares 7.5 GB of pixels.
    ASSERT_LT(bomb.size(), 20'000);
    EXPECT_EQ(sniffImageFormat(bomb), QByteArray("png"));
    QElapsedTimer timer;
    timer.start();
    // The probe must refuse from the declared size alone.
    EXPECT_FALSE(probeImage(bomb).has_value());
    // Also when a caller trusts a probe that lies: the allocation limit refuses the pixels.
    EXPECT_TRUE(decodeImage(bomb, ImageProbe{"png", QSize(10, 10)}).isNull());
    // The timer started before the probe, so the five seconds cover both the probe and the decode.
    EXPECT_LT(timer.elapsed(), 5'000) << "refusing the bomb must not decode it";

    // Through the viewer: no tab.
    ImageViewController viewer;
    viewer.view();
    auto flow = makeViewerFlow(QStringLiteral("http://127.0.0.1/bomb.png"));
    viewer.setMessage(responseWith(flow, bomb, "image/png"));
    // Shown, so a decode would start if the body were accepted; the test checks that no tab and no
    // decode follow.
    viewer.setShown(true);
    EXPECT_FALSE(viewer.supported());
    EXPECT_FALSE(viewer.isDecoding());
}

TEST(ImageViewer, SupportByMimeTypeAndHeader) {
    // Each case gives the body, its Content-Type (null for none) and whether the image tab is
    // offered.
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* mime;
        bool supported;
    };
    const QByteArray png = imageFixture("seven-by-five.png");
    // Support needs both an image MIME type and a body that probes as an image: right bytes under
    // the wrong type, or wrong bytes under the right type, give no tab.
    const QList<Case> cases = {
        {"png as image/png", png, "image/png", true},
        {"webp as image/webp", imageFixture("seven-by-five.webp"), "image/webp", true},
        {"png as octet-stream", png, "application/octet-stream", false},
        {"png without a type", png, nullptr, false},
        {"text as image/png", "hello", "image/png", false},
        {"empty as image/png", "", "image/png", false},
        {"svg as image/svg+xml",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", "image/svg+xml",
         true},
        {"svg as text/xml",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", "text/xml",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new viewer and flow for each case, so no earlier body is remembered.
        ImageViewController viewer;
        viewer.view();
        auto flow = makeViewerFlow(QStringLiteral("http://127.0.0.1/file"));
        viewer.setMessage(responseWith(flow, c.bytes, c.mime));
        EXPECT_EQ(viewer.supported(), c.supported);
    }
}

TEST(ImageViewer, SVGIsShownAndOneOverTheCapLosesItsTab) {
    const QByteArray ns = "xmlns=\"http://www.w3.org/2000/svg\"";
    ImageViewController viewer;
    viewer.view();
    auto flow = makeViewerFlow(QStringLiteral("http://127.0.0.1/logo.svg"));
    viewer.setMessage(
        responseWith(flow, "<svg " + ns + " width=\"40\" height=\"30\"/>", "image/svg+xml"));
    // An SVG probe has no size, so the tab is offered before any parsing.
    ASSERT_TRUE(viewer.supported());
    EXPECT_FALSE(viewer.isDecoding()) << "nothing is parsed before the tab is shown";
    viewer.setShown(true);
    // Decoding starts with setShown and finishes later; qWaitFor runs the event loop until the
    // image arrives or the wait times out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.image().isNull(); }));
    EXPECT_EQ(viewer.image().size(), QSize(40, 30));

    auto huge = makeViewerFlow(QStringLiteral("http://127.0.0.1/huge.svg"));
    viewer.setMessage(
        responseWith(huge, "<svg " + ns + " width=\"90000\" height=\"90000\"/>", "image/svg+xml"));
    ASSERT_TRUE(viewer.supported());
    // The tab goes only once the background decode has refused the image.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.supported(); }));
    EXPECT_TRUE(viewer.image().isNull());
}

TEST(ImageViewer, DecodesOnlyWhenShownAndOncePerBody) {
    ImageViewController viewer;
    viewer.view();
    auto flow = makeViewerFlow(QStringLiteral("http://127.0.0.1/a.png"));
    auto response = responseWith(flow, imageFixture("seven-by-five.png"), "image/png");
    viewer.setMessage(response);
    ASSERT_TRUE(viewer.supported());
    // Not shown yet, so no decode has started and there is no image.
    EXPECT_FALSE(viewer.isDecoding());
    EXPECT_TRUE(viewer.image().isNull());

    viewer.setShown(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.image().isNull(); }));
    EXPECT_EQ(viewer.image().size(), QSize(7, 5));

    // Hiding and showing again, or the same body announced again, decodes nothing new.
    const qint64 key = viewer.image().cacheKey();
    viewer.setShown(false);
    viewer.setShown(true);
    // Saving the body to a file changes the message but not its bytes.
    response->setBodySavedPath(QStringLiteral("/tmp/a.png"));
    viewer.messageUpdated(flow.flow->takeChanges());
    EXPECT_FALSE(viewer.isDecoding());
    EXPECT_EQ(viewer.image().cacheKey(), key);

    // Another message without a body: the previous pixels go.
    auto other = makeViewerFlow(QStringLiteral("http://127.0.0.1/b"));
    // A response without a body.
    viewer.setMessage(addResponse(other));
    EXPECT_FALSE(viewer.supported());
    EXPECT_TRUE(viewer.image().isNull());
}

TEST(ImageViewer, BodyWhosePixelsDoNotDecodeLosesItsTab) {
    // A valid header over a damaged image stream.
    QByteArray png = imageFixture("seven-by-five.png");
    // Position of the type of the image data chunk.
    const qsizetype idat = png.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    // Sets the eight bytes after that type to 0x5a, the start of the compressed pixels, and leaves
    // the header chunk before them intact.
    for (qsizetype i = idat + 4; i < idat + 12 && i < png.size(); ++i)
        png[i] = char(0x5a);

    ImageViewController viewer;
    viewer.view();
    auto flow = makeViewerFlow(QStringLiteral("http://127.0.0.1/broken.png"));
    auto response = responseWith(flow, png, "image/png");
    viewer.setMessage(response);
    ASSERT_TRUE(viewer.supported()); // the header reads
    viewer.setShown(true);
    // Support is lost once the background decode fails.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewer.supported(); }));

    // Asked again about the same body: refused at once, not decoded again.
    viewer.setMessage(nullptr);
    viewer.setMessage(response);
    EXPECT_FALSE(viewer.supported());
    EXPECT_FALSE(viewer.isDecoding());
}

// --- In the message view -------------------------------------------------------------------

TEST(BinaryViewersInMessageView, TabsOfImagesStreamsAndUpgrades) {
    // A response-side message view, sized so its tabs have room.
    MessageViewController view(MessageViewType::response);
    view.view()->resize(800, 400);
    auto flow = makeViewerFlow(QStringLiteral("http://127.0.0.1/a"));

    // responseWith attaches the response to the flow; the returned pointer is not needed here.
    responseWith(flow, imageFixture("seven-by-five.png"), "image/png");
    view.setFlow(flow.flow);
    EXPECT_TRUE(tabLabels(view).contains(QStringLiteral("Image")));
    EXPECT_TRUE(tabLabels(view).contains(QStringLiteral("Hex")));

    // A response upgraded to WebSocket has neither.
    auto upgradedFlow = makeViewerFlow(QStringLiteral("http://127.0.0.1/ws"));
    // A 101 response carrying a WebSocket, given the upgraded-body marker after it joins the flow.
    upgradedFlow.response =
        FlowHttpResponse::make(101, {}, QStringLiteral("Switching Protocols"),
                               QStringLiteral("HTTP/1.1"), std::make_shared<FlowWebSocket>());
    upgradedFlow.flow->setResponse(upgradedFlow.response);
    upgradedFlow.response->setBody(FlowBody::upgradedBody());
    view.setFlow(upgradedFlow.flow);
    EXPECT_FALSE(tabLabels(view).contains(QStringLiteral("Hex")));
    EXPECT_FALSE(tabLabels(view).contains(QStringLiteral("Image")));
    // The WebSocket tab is offered where the body tabs would have been.
    EXPECT_TRUE(tabLabels(view).contains(QStringLiteral("WebSocket")));

    // A streamed response keeps its Hex tab after the stream ended.
    auto streamedFlow = makeViewerFlow(QStringLiteral("http://127.0.0.1/video"));
    auto streamed = addResponse(streamedFlow, contentType("video/mp4"));
    streamed->setStreaming(true);
    // Drains the pending changes before the view sees the flow, so the update below carries only
    // the end of the stream.
    streamedFlow.flow->takeChanges();
    view.setFlow(streamedFlow.flow);
    EXPECT_TRUE(tabLabels(view).contains(QStringLiteral("Hex")));
    streamed->setBody(FlowBody::streamedBody());
    // flowUpdated passes the end of the stream on to the view's viewers.
    view.flowUpdated(streamedFlow.flow->takeChanges());
    EXPECT_TRUE(tabLabels(view).contains(QStringLiteral("Hex")));
    // Only Hex remains: the video type does not bring an Image tab.
    EXPECT_FALSE(tabLabels(view).contains(QStringLiteral("Image")));
}
