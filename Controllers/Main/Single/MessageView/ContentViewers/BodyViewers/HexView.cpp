/*
 * Paints a hex dump straight from the shared byte array. The vertical scroll bar's value is the
 * index of the first row, and each paint turns only the rows inside the dirty rectangle into text.
 * Resizing, font or style events and a wider offset column all go through updateBytesPerRow, which
 * picks the row length and then resets the scroll ranges. The offset column is a separate child
 * widget placed in the viewport's left margin; its paintEvent calls back into paintLineNumbers, so
 * both read the same first row and row height. Mouse presses and drags keep an anchor and an
 * inclusive byte selection, which copy turns into hex or character text.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexView.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexViewAccessible.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeFont.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace wendax {

namespace {

// Pixels left of the hex text. contentWidth doubles it, so a row keeps the same space on its
// right.
constexpr int leftMargin = 8;
// Added to the font height for each row; paintEvent puts half of it above the text's ascent.
constexpr int rowPadding = 2;
// Hex pairs are grouped by four bytes, with one extra space between groups.
constexpr int groupSize = 4;
// Character cells the hex text of a row spans: three per byte, plus one per group boundary, less
// one. For 16 bytes that is 48 + 4 - 1 = 51; for one byte it is 3 + 0 - 1 = 2.
constexpr int hexColumns(int bytesInRow) {
    return bytesInRow * 3 + bytesInRow / groupSize - 1;
}
// Blank character cells between the hex text and the character text.
constexpr int columnGap = 2;
// Around an offset in its column: 2 before, 4 after.
constexpr int offsetPadding = 6;

// Function-local statics build each colour once, on first use.
const QColor& evenRowColor() {
    static const QColor color = Qt::white;
    return color;
}
const QColor& oddRowColor() {
    static const QColor color = QColor::fromRgbF(0.93f, 0.96f, 1.0f, 1.0f);
    return color;
}
const QColor& lineNumberBackground() {
    static const QColor color = QColor::fromRgbF(0.97f, 0.97f, 0.97f, 1.0f);
    return color;
}
const QColor& lineNumberBorder() {
    static const QColor color = QColor::fromRgbF(0.92f, 0.92f, 0.92f, 1.0f);
    return color;
}

// Indexed by a nibble (0 to 15), so the high and low halves of any byte map to lowercase digits.
constexpr char hexDigits[] = "0123456789abcdef";

// Space through tilde only; control bytes, DEL and every byte from 0x80 up show as a dot.
bool isPrintable(uchar byte) {
    return byte >= 0x20 && byte < 0x7f;
}

} // namespace

// Painted by the hex view itself, so both always show the same rows.
class HexView::LineNumberColumn : public QWidget {
public:
    // Opaque painting is allowed because paintLineNumbers fills the whole dirty rectangle before
    // it draws anything.
    explicit LineNumberColumn(HexView* view) : QWidget(view), m_view(view) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        m_view->paintLineNumbers(painter, event->rect());
    }

private:
    HexView* m_view;
};

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent), m_font(codeFont()) {
    // Before anything (the name below) makes Qt build and keep an accessible for the view.
    installHexViewAccessible();
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Hex"));
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    m_font.setStyleStrategy(QFont::NoAntialias);
    // Reserves room for the offset column on the left of the viewport. resizeEvent and
    // updateLineNumberWidth place the column itself in that room.
    setViewportMargins(m_lineNumberWidth, 0, 0, 0);
    m_lineNumbers = new LineNumberColumn(this);
    // The scroll value counts rows, so one step moves one row.
    verticalScrollBar()->setSingleStep(1);
    ActionRouter::setHandler(this, this);
    // Sets the ranges while there is no data and rowCount is zero.
    updateScrollBars();
}

HexView::~HexView() = default;

void HexView::setData(const QByteArray& data) {
    m_data = data;
    m_selection = {};
    // Without an anchor, the next shift-click starts a new selection instead of extending one into
    // the old bytes.
    m_anchor = -1;
    // Runs before updateScrollBars because a wider offset column can shorten the rows, and the
    // scroll ranges depend on the row length.
    updateLineNumberWidth();
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    m_lineNumbers->update();
}

qint64 HexView::rowCount() const {
    // Rounds up so a partial last row counts: 33 bytes at 16 per row make 3 rows, and an empty
    // body makes 0.
    return (qint64(m_data.size()) + m_bytesPerRow - 1) / m_bytesPerRow;
}

qint64 HexView::firstVisibleRow() const {
    // The scroll bar's value is a row index, not a pixel offset.
    return verticalScrollBar()->value();
}

void HexView::scrollToRow(qint64 row) {
    // Clamped to the scroll range, so a negative row or a row past the last page stops at the
    // nearest end.
    verticalScrollBar()->setValue(int(std::clamp<qint64>(row, 0, verticalScrollBar()->maximum())));
}

void HexView::setSelection(Selection selection, bool inCharacterColumn) {
    const qint64 size = m_data.size();
    // Start is clamped into 0..size and length to what remains after it. On 10 bytes, {8, 5}
    // becomes {8, 2} and {-3, 4} becomes {0, 4}.
    selection.start = std::clamp<qint64>(selection.start, 0, size);
    selection.length = std::clamp<qint64>(selection.length, 0, size - selection.start);
    m_selection = selection;
    m_selectionInCharacterColumn = inCharacterColumn;
    viewport()->update();
}

void HexView::selectAll() {
    // Keeps the column the last selection was made in, so Copy still gives the same kind of text.
    setSelection({0, m_data.size()}, m_selectionInCharacterColumn);
    m_anchor = 0;
}

QString HexView::selectedText() const {
    // mid reads only the selected bytes, which setSelection has already clamped to the data.
    const QByteArray bytes = m_data.mid(m_selection.start, m_selection.length);
    return m_selectionInCharacterColumn ? characterText(bytes) : hexText(bytes);
}

QWidget* HexView::lineNumberColumn() const {
    return m_lineNumbers;
}

QString HexView::offsetText(qint64 offset) {
    // Unpadded, so the text grows with the offset; updateLineNumberWidth sizes the column for the
    // largest offset.
    return QString::number(offset, 16);
}

QString HexView::hexText(const QByteArray& bytes) {
    QString text;
    if (bytes.isEmpty())
        return text;
    // Sized once for n pairs and n - 1 separating spaces (4 bytes give 11 characters); only the
    // digit cells are then written. Unlike the painted rows, the text has no extra space between
    // groups.
    text.resize(bytes.size() * 3 - 1, u' ');
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = uchar(bytes[i]);
        out[i * 3] = QLatin1Char(hexDigits[byte >> 4]);
        out[i * 3 + 1] = QLatin1Char(hexDigits[byte & 0xf]);
    }
    return text;
}

QString HexView::characterText(const QByteArray& bytes) {
    // Starts as all dots and overwrites only the printable bytes, one character per byte.
    QString text(bytes.size(), u'.');
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (isPrintable(uchar(bytes[i])))
            out[i] = QLatin1Char(bytes[i]);
    return text;
}

bool HexView::canCopy() const {
    // Copy is offered only when at least one byte is selected.
    return m_selection.length > 0;
}

void HexView::copy() {
    if (canCopy())
        QApplication::clipboard()->setText(selectedText());
}

int HexView::rowHeight() const {
    // Row pitch in pixels: the font's line height plus rowPadding.
    return QFontMetrics(m_font).height() + rowPadding;
}

int HexView::charWidth() const {
    // At least one pixel, so the divisions by character width in hitTest never divide by zero.
    return std::max(1, QFontMetrics(m_font).horizontalAdvance(QLatin1Char('0')));
}

int HexView::hexX(int byteInRow) const {
    // Left edge of a byte's hex pair: byte 5 sits at column 5 * 3 + 5 / 4 = 16.
    return leftMargin + (byteInRow * 3 + byteInRow / groupSize) * charWidth();
}

int HexView::characterX(int byteInRow) const {
    // The character text starts after a full row's hex cells and the gap, even on a short last
    // row, so the character text starts at the same x on every row.
    return leftMargin + (hexColumns(m_bytesPerRow) + columnGap + byteInRow) * charWidth();
}

int HexView::contentWidth(int bytesInRow) const {
    // Full pixel width of a row of bytesInRow bytes, margins on both sides included. It decides
    // the row length and the horizontal scroll range.
    return 2 * leftMargin + (hexColumns(bytesInRow) + columnGap + bytesInRow) * charWidth();
}

void HexView::updateBytesPerRow() {
    // Halves from 16 to 8, 4, 2 and 1 until a row fits the viewport. A single byte per row is kept
    // even when it does not fit, and the horizontal scroll bar covers the rest.
    int fitting = maxBytesPerRow;
    while (fitting > 1 && contentWidth(fitting) > viewport()->width())
        fitting /= 2;
    if (fitting != m_bytesPerRow) {
        // Keeps the first visible byte on screen: row 10 at 16 per row is byte 160, which is row
        // 20 at 8 per row.
        const qint64 firstByte = firstVisibleRow() * m_bytesPerRow;
        m_bytesPerRow = fitting;
        updateScrollBars();
        scrollToRow(firstByte / m_bytesPerRow);
        viewport()->update();
        m_lineNumbers->update();
        return;
    }
    // The row length is unchanged, but the viewport's size may have changed the page steps and
    // ranges.
    updateScrollBars();
}

// Offsets keep the rows' font: the column widens for a body whose largest offset needs it.
void HexView::updateLineNumberWidth() {
    // The last byte's offset is the widest; an empty body uses offset 0.
    const QString widest = offsetText(std::max<qint64>(0, qint64(m_data.size()) - 1));
    const int width = std::max(lineNumberColumnWidth,
                               QFontMetrics(m_font).horizontalAdvance(widest) + offsetPadding);
    // Nothing to lay out again when the width stays the same.
    if (width == m_lineNumberWidth)
        return;
    m_lineNumberWidth = width;
    setViewportMargins(m_lineNumberWidth, 0, 0, 0);
    // The column covers the content area's full height, in the margin left of the viewport.
    const QRect area = contentsRect();
    m_lineNumbers->setGeometry(area.left(), area.top(), m_lineNumberWidth, area.height());
    // The rows lost or won what the column took or gave.
    updateBytesPerRow();
}

void HexView::updateScrollBars() {
    const int height = rowHeight();
    const int visibleRows = std::max(1, viewport()->height() / height);
    const qint64 rows = rowCount();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setPageStep(visibleRows);
    // Vertical range in rows, ending where the final page is on screen: 100 rows with 30 visible
    // give 0..70.
    vertical->setRange(0, int(std::max<qint64>(0, rows - visibleRows)));
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(charWidth());
    // Horizontal range in pixels; it is non-zero only when a row is wider than the viewport.
    horizontal->setRange(0, std::max(0, contentWidth(m_bytesPerRow) - viewport()->width()));
}

void HexView::resizeEvent(QResizeEvent* event) {
    // Keeps the offset column at the new height beside the viewport, then refits the row length.
    QAbstractScrollArea::resizeEvent(event);
    const QRect area = contentsRect();
    m_lineNumbers->setGeometry(area.left(), area.top(), m_lineNumberWidth, area.height());
    updateBytesPerRow();
}

void HexView::scrollContentsBy(int dx, int dy) {
    Q_UNUSED(dx);
    // No pixels are moved: paintEvent reads the scroll values itself, so a repaint is enough. The
    // offsets change only when dy is non-zero.
    viewport()->update();
    if (dy)
        m_lineNumbers->update();
}

bool HexView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateBytesPerRow();
    return QAbstractScrollArea::viewportEvent(event);
}

void HexView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    // No text antialiasing, matching the NoAntialias strategy the constructor sets on the font.
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(m_font);
    const QRect rect = event->rect();
    const int height = rowHeight();
    const int width = charWidth();
    // Baseline within a row: half of rowPadding sits above the text.
    const int ascent = QFontMetrics(m_font).ascent() + rowPadding / 2;
    const int xOffset = -horizontalScrollBar()->value();
    const qint64 first = firstVisibleRow();
    const qint64 rows = rowCount();
    const int firstOnScreen = rect.top() / height;
    const int lastOnScreen = rect.bottom() / height;
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightedText = palette().color(QPalette::HighlightedText);
    const QColor text = palette().color(QPalette::Text);
    const qint64 selectionEnd = m_selection.start + m_selection.length;

    const int columns = hexColumns(m_bytesPerRow);
    // Stack buffers sized for the widest row (51 hex cells, 16 characters) and reused for every
    // line.
    QChar hexLine[hexColumns(maxBytesPerRow)];
    QChar characterLine[maxBytesPerRow];
    for (int line = firstOnScreen; line <= lastOnScreen; ++line) {
        const qint64 row = first + line;
        const int y = line * height;
        // The background is painted even below the last row, striped by absolute row index so the
        // stripes move with the bytes.
        painter.fillRect(QRect(rect.left(), y, rect.width(), height),
                         row % 2 == 0 ? evenRowColor() : oddRowColor());
        // Past the end of the data, only the background is drawn.
        if (row >= rows)
            continue;
        const qint64 rowStart = row * m_bytesPerRow;
        // The last row may be short: 33 bytes at 16 per row leave a count of 1 on row 2.
        const int count = int(std::min<qint64>(m_bytesPerRow, m_data.size() - rowStart));
        const char* bytes = m_data.constData() + rowStart;
        // Resets the whole line to spaces, so a short row shows no digits left from the previous
        // line.
        std::fill(hexLine, hexLine + columns, QChar(u' '));
        for (int i = 0; i < count; ++i) {
            const auto byte = uchar(bytes[i]);
            // The same cell arithmetic as hexX, counted in characters.
            const int column = i * 3 + i / groupSize;
            hexLine[column] = QLatin1Char(hexDigits[byte >> 4]);
            hexLine[column + 1] = QLatin1Char(hexDigits[byte & 0xf]);
            characterLine[i] = isPrintable(byte) ? QChar(QLatin1Char(char(byte))) : QChar(u'.');
        }
        // Selected bytes of this row: a highlighted run in both columns.
        const qint64 from = std::max(rowStart, m_selection.start);
        // Intersects the row's byte range with the selection; the result is empty when from >= to.
        // A selection of bytes 10 to 19 on row 0 at 16 per row gives a = 10 and b = 16.
        const qint64 to = std::min(rowStart + count, selectionEnd);
        if (from < to) {
            const int a = int(from - rowStart);
            const int b = int(to - rowStart);
            // The hex highlight runs from the first selected pair to the end of the last pair's
            // two digits, leaving out the space after it.
            painter.fillRect(QRect(xOffset + hexX(a), y, hexX(b - 1) + 2 * width - hexX(a), height),
                             highlight);
            // The character highlight spans exactly b - a character cells.
            painter.fillRect(
                QRect(xOffset + characterX(a), y, characterX(b) - characterX(a), height),
                highlight);
        }
        painter.setPen(text);
        // fromRawData wraps the stack buffers without copying them; the buffers outlive each
        // drawText call.
        painter.drawText(xOffset + leftMargin, y + ascent, QString::fromRawData(hexLine, columns));
        painter.drawText(xOffset + characterX(0), y + ascent,
                         QString::fromRawData(characterLine, count));
        if (from < to) {
            // Selected text again over the highlight, in its own colour.
            const int a = int(from - rowStart);
            const int b = int(to - rowStart);
            // save and restore keep the pen and the clip within this row, so the next row draws
            // unclipped in the normal text colour.
            painter.save();
            painter.setPen(highlightedText);
            painter.setClipRect(
                QRect(xOffset + hexX(a), y, hexX(b - 1) + 2 * width - hexX(a), height));
            painter.drawText(xOffset + leftMargin, y + ascent,
                             QString::fromRawData(hexLine, columns));
            painter.setClipRect(
                QRect(xOffset + characterX(a), y, characterX(b) - characterX(a), height));
            painter.drawText(xOffset + characterX(0), y + ascent,
                             QString::fromRawData(characterLine, count));
            painter.restore();
        }
    }
}

void HexView::paintLineNumbers(QPainter& painter, const QRect& rect) const {
    // The background and the right-hand border are drawn even with no data, so the column is never
    // left unpainted.
    painter.fillRect(rect, lineNumberBackground());
    painter.setPen(lineNumberBorder());
    painter.drawLine(m_lineNumberWidth - 1, rect.top(), m_lineNumberWidth - 1, rect.bottom());
    const qint64 rows = rowCount();
    if (rows == 0)
        return;
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(m_font);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const int height = rowHeight();
    const qint64 first = firstVisibleRow();
    // The same row arithmetic as paintEvent, so each offset lines up with the row beside it.
    const int firstOnScreen = rect.top() / height;
    const int lastOnScreen = rect.bottom() / height;
    for (int line = firstOnScreen; line <= lastOnScreen; ++line) {
        const qint64 row = first + line;
        // Rows only increase, so the first row past the end ends the loop.
        if (row >= rows)
            break;
        // Right-aligned 4 pixels short of the border; each line shows the offset of its row's
        // first byte.
        painter.drawText(QRect(0, line * height, m_lineNumberWidth - 4, height),
                         Qt::AlignRight | Qt::AlignVCenter, offsetText(row * m_bytesPerRow));
    }
}

HexView::Hit HexView::hitTest(const QPoint& point) const {
    // Empty data gives offset -1, which the mouse handlers take as no hit.
    if (m_data.isEmpty())
        return {};
    // Converts to content coordinates by adding the horizontal scroll.
    const int x = point.x() + horizontalScrollBar()->value();
    // A point above the viewport counts as its top line, and rows past the end clamp to the last
    // row.
    const qint64 row = std::clamp<qint64>(firstVisibleRow() + std::max(0, point.y()) / rowHeight(),
                                          0, rowCount() - 1);
    Hit hit;
    int byteInRow = 0;
    // The character column also claims the last cell of the gap. Division truncates toward zero
    // there, so that cell gives byte 0.
    if (x >= characterX(0) - charWidth()) {
        hit.inCharacterColumn = true;
        byteInRow = (x - characterX(0)) / charWidth();
    } else {
        const int column = std::max(0, x - leftMargin) / charWidth();
        // Each group of four bytes spans 13 columns (three per byte and the extra space).
        const int group = column / (groupSize * 3 + 1);
        // Each group spans 13 cells. Column 16 is in group 1 at position 3, which gives byte 4 + 1
        // = 5; min maps a group's extra trailing space to the group's last byte.
        byteInRow = group * groupSize + std::min(groupSize - 1, column % (groupSize * 3 + 1) / 3);
    }
    byteInRow = std::clamp(byteInRow, 0, m_bytesPerRow - 1);
    // A click past the end of a short last row selects the last byte.
    hit.offset = std::min<qint64>(row * m_bytesPerRow + byteInRow, m_data.size() - 1);
    return hit;
}

void HexView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const Hit hit = hitTest(event->position().toPoint());
    if (hit.offset < 0)
        return;
    // A plain click sets a new anchor; shift extends from the existing anchor, or sets one when
    // there is none.
    if (!(event->modifiers() & Qt::ShiftModifier) || m_anchor < 0)
        m_anchor = hit.offset;
    const qint64 start = std::min(m_anchor, hit.offset);
    // Inclusive at both ends: anchor 10 and a hit on byte 3 give start 3 and length 8.
    setSelection({start, std::max(m_anchor, hit.offset) - start + 1}, hit.inCharacterColumn);
}

void HexView::mouseMoveEvent(QMouseEvent* event) {
    // Only a left-button drag after a press that set an anchor changes the selection.
    if (!(event->buttons() & Qt::LeftButton) || m_anchor < 0)
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls.
    if (point.y() < 0)
        scrollToRow(firstVisibleRow() - 1);
    else if (point.y() > viewport()->height())
        scrollToRow(firstVisibleRow() + 1);
    // Hit-tested after any scroll, so the selection reaches the newly shown row.
    const Hit hit = hitTest(point);
    if (hit.offset < 0)
        return;
    const qint64 start = std::min(m_anchor, hit.offset);
    // Keeps the column chosen at press time, even if the drag crosses into the other column.
    setSelection({start, std::max(m_anchor, hit.offset) - start + 1}, m_selectionInCharacterColumn);
}

void HexView::keyPressEvent(QKeyEvent* event) {
    // Select All and Copy are matched here while the view has focus; every other key goes to the
    // scroll area.
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

} // namespace wendax
