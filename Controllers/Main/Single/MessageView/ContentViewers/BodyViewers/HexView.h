#pragma once

#include "app/window/ActionRouter.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QFont>
#include <QPointer>

namespace wendax {

// Bytes as rows of hex and their printable characters, with a column of row offsets on the
// left. Rows are painted straight from the bytes as they scroll into view; nothing is built
// up front, so a body of any size costs only the rows on screen. A row holds 16 bytes, or half
// as many (down to one) as often as the view is too narrow for both columns of the row.
// Read-only, with a byte selection that the window's Copy takes as hex (or as characters
// when it was made in the character column).
class HexView : public QAbstractScrollArea, public EditActionHandler {
    Q_OBJECT
public:
    static constexpr int maxBytesPerRow = 16;
    // The offset column's width, unless the body's largest offset needs more.
    static constexpr int lineNumberColumnWidth = 48;

    struct Selection {
        qint64 start = 0;
        qint64 length = 0;
        friend bool operator==(const Selection&, const Selection&) = default;
    };

    explicit HexView(QWidget* parent = nullptr);
    ~HexView() override;

    // Shares the bytes (no copy). Scrolls to the top and clears the selection.
    void setData(const QByteArray& data);
    const QByteArray& data() const { return m_data; }

    // Bytes in a row at the view's present width.
    int bytesPerRow() const { return m_bytesPerRow; }
    qint64 rowCount() const;
    // The first row on screen.
    qint64 firstVisibleRow() const;
    void scrollToRow(qint64 row);

    Selection selection() const { return m_selection; }
    void setSelection(Selection selection, bool inCharacterColumn = false);
    void selectAll();
    // The selection as the window's Copy gives it.
    QString selectedText() const;

    // The offset column beside the rows.
    QWidget* lineNumberColumn() const;
    // "1f0": the offset text of a row, in hex.
    static QString offsetText(qint64 offset);
    // "de ad be ef": bytes as space-separated hex pairs.
    static QString hexText(const QByteArray& bytes);
    // Printable ASCII as it is, every other byte as ".".
    static QString characterText(const QByteArray& bytes);

    // EditActionHandler
    bool canCopy() const override;
    void copy() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    class LineNumberColumn;

    struct Hit {
        qint64 offset = -1;
        bool inCharacterColumn = false;
    };

    void updateScrollBars();
    // Fits the row to the width, keeping the first byte on screen in view.
    void updateBytesPerRow();
    void updateLineNumberWidth();
    int rowHeight() const;
    int charWidth() const;
    int hexX(int byteInRow) const;
    int characterX(int byteInRow) const;
    int contentWidth(int bytesInRow) const;
    Hit hitTest(const QPoint& viewportPoint) const;
    void paintLineNumbers(QPainter& painter, const QRect& rect) const;

    QByteArray m_data;
    QFont m_font;
    int m_bytesPerRow = maxBytesPerRow;
    int m_lineNumberWidth = lineNumberColumnWidth;
    Selection m_selection;
    qint64 m_anchor = -1;
    bool m_selectionInCharacterColumn = false;
    QPointer<LineNumberColumn> m_lineNumbers;
};

} // namespace wendax
