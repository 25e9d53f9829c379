/*
 * Gives the splitter one-pixel dividers whose panes cannot be collapsed away. Each handle is a
 * private subclass that paints its whole rect in the view's divider colour, read at paint time, so
 * changing the colour only needs a repaint of the handles.
 */
#include "Controllers/Main/SplitView.h"

#include <QPainter>
#include <QSplitterHandle>

namespace wendax {

namespace {

class SplitViewHandle : public QSplitterHandle {
public:
    SplitViewHandle(Qt::Orientation orientation, SplitView* parent)
        : QSplitterHandle(orientation, parent), m_splitView(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // Reads the colour on every paint, so no handle stores its own copy.
        QPainter(this).fillRect(rect(), m_splitView->dividerColor());
    }

private:
    SplitView* m_splitView;
};

} // namespace

SplitView::SplitView(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {
    setHandleWidth(1);
    setChildrenCollapsible(false);
}

QColor SplitView::dividerColor() const {
    // The grey applies only until a colour is set.
    return m_dividerColor.value_or(QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f));
}

void SplitView::setDividerColor(const QColor& color) {
    m_dividerColor = color;
    // Repaints existing handles so the new colour shows at once.
    for (int i = 0; i < count(); ++i)
        handle(i)->update();
}

QSplitterHandle* SplitView::createHandle() {
    return new SplitViewHandle(orientation(), this);
}

} // namespace wendax
