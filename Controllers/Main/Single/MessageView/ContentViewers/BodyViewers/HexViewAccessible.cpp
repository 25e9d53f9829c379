/*
 * Builds an accessible object for each hex view through a factory installed once, and answers text
 * queries from the rows currently on screen. Each query rebuilds the text from the view's bytes,
 * row length and scroll position, so no copy has to be kept up to date. Changes to the scroll
 * value or range are announced as changed visible data. Caret, selection and character-geometry
 * calls answer with empty or zero values.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexViewAccessible.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexView.h"

#include <QAccessibleWidget>
#include <QScrollBar>

#include <algorithm>

namespace wendax {

namespace {

// Read-only text, like the code editor's: the rows the view shows whole, made when asked.
class HexViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // The EditableText role, together with readOnly in state, presents the view as a read-only
    // text field.
    explicit HexViewAccessible(HexView* view) : QAccessibleWidget(view, QAccessible::EditableText) {
        // Scrolling or new bytes change what is on screen.
        const auto changed = [view] {
            QAccessibleEvent event(view, QAccessible::VisibleDataChanged);
            QAccessible::updateAccessibility(&event);
        };
        // With the view as the context object, the connections end when the view is destroyed.
        QObject::connect(view->verticalScrollBar(), &QScrollBar::valueChanged, view, changed);
        QObject::connect(view->verticalScrollBar(), &QScrollBar::rangeChanged, view, changed);
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Exposes the text interface; every other interface type is left to the base widget.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        return state;
    }

    QString text(int startOffset, int endOffset) const override {
        // Offsets index the joined rows text; a reversed range gives an empty string.
        return rows().mid(startOffset, std::max(0, endOffset - startOffset));
    }
    // Rebuilt on each call, so the count follows the current scroll position.
    int characterCount() const override { return int(rows().size()); }

    // No caret, selection or geometry of characters: the rows are only read.
    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    QString rows() const {
        const auto* view = static_cast<const HexView*>(widget());
        const int perRow = view->bytesPerRow();
        const qint64 first = view->firstVisibleRow();
        // A page step is the number of whole rows on screen; the end is capped at the last row.
        const qint64 end =
            std::min(view->rowCount(), first + view->verticalScrollBar()->pageStep());
        QStringList lines;
        for (qint64 row = first; row < end; ++row) {
            const QByteArray bytes = view->data().mid(row * perRow, perRow);
            // Each line is the offset, two spaces, the hex pairs, two spaces and the characters,
            // so row 1 at 16 bytes per row starts with "10".
            lines.append(HexView::offsetText(row * perRow) + QStringLiteral("  ") +
                         HexView::hexText(bytes) + QStringLiteral("  ") +
                         HexView::characterText(bytes));
        }
        return lines.join(u'\n');
    }
};

QAccessibleInterface* hexViewAccessible(const QString& key, QObject* object) {
    // Matches the HexView class name only; returning null for any other class leaves it to other
    // factories.
    if (key == QLatin1String(HexView::staticMetaObject.className()))
        return new HexViewAccessible(static_cast<HexView*>(object));
    return nullptr;
}

} // namespace

void installHexViewAccessible() {
    // A function-local static makes the installation run once per process, however many views call
    // this.
    static const bool installed = [] {
        QAccessible::installFactory(hexViewAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace wendax
