#include "Controllers/Main/Single/FormattedLineView.h"

#include "app/window/Accessibility.h"

#include <QEvent>
#include <QPainter>

namespace wendax {

FormattedLineView::FormattedLineView(QWidget* parent) : QWidget(parent) {
    exposeAsStaticText(this);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    relayout();
}

FormattedLineView::~FormattedLineView() = default;

void FormattedLineView::setText(const QString& text,
                                const QList<QTextLayout::FormatRange>& formats) {
    m_text = text;
    m_formats = formats;
    setAccessibleName(text);
    relayout();
    update();
}

QSize FormattedLineView::sizeHint() const {
    return {200, fontMetrics().height() + 4};
}

QSize FormattedLineView::minimumSizeHint() const {
    return {20, fontMetrics().height() + 4};
}

void FormattedLineView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        relayout();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void FormattedLineView::relayout() {
    // A line break in recorded text must not start a second line; same length, so the
    // ranges still fit.
    // Only the start of a very long text can be on screen; laying out all of it would stall.
    constexpr qsizetype shownLength = 4096;
    QString line = m_text.left(shownLength);
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    m_layout = std::make_unique<QTextLayout>(line, font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    m_layout->setTextOption(option);
    m_layout->setFormats(m_formats);
    m_layout->beginLayout();
    QTextLine textLine = m_layout->createLine();
    if (textLine.isValid())
        textLine.setLineWidth(1e7);
    m_layout->endLayout();
}

void FormattedLineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setClipRect(rect());
    const qreal top = (height() - m_layout->boundingRect().height()) / 2;
    m_layout->draw(&painter, QPointF(0, top));
}

} // namespace wendax
