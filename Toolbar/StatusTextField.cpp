/*
 * Draws a rounded frame around one unwrapped line of status text: light weight, with emphasised
 * runs in demi-bold. The line is centred in the area left after the padding and the trailing
 * reserve, which keeps room for widgets laid over the field's end. setRuns and font-change events
 * rebuild the QTextLayout in relayout. sizeHint is taken from that layout, and painting clips the
 * line to the text area.
 */
#include "Toolbar/StatusTextField.h"

#include "app/window/Accessibility.h"
#include "app/window/Appearance.h"

#include <QEvent>
#include <QPainter>
#include <QTextCharFormat>

#include <algorithm>
#include <cmath>

namespace wendax {

namespace {
constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 3;
} // namespace

StatusTextField::StatusTextField(QWidget* parent) : QFrame(parent) {
    exposeAsStaticText(this);
    m_lightFont = controlFont(ControlSize::small);
    m_lightFont.setWeight(QFont::Light);
    m_emphasisFont = controlFont(ControlSize::small);
    m_emphasisFont.setWeight(QFont::DemiBold);
    setFont(m_lightFont);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString StatusTextField::text() const {
    QString text;
    for (const StatusTextRun& run : m_runs)
        text += run.text;
    return text;
}

QFont StatusTextField::fontOfRun(int index) const {
    // value() returns a default run for an out-of-range index, which is not emphasised, so the
    // light font.
    return m_runs.value(index).emphasis ? m_emphasisFont : m_lightFont;
}

void StatusTextField::setRuns(const QList<StatusTextRun>& runs) {
    // Equal runs skip the relayout and the accessible-name update.
    if (runs == m_runs)
        return;
    m_runs = runs;
    setAccessibleName(text());
    relayout();
}

void StatusTextField::relayout() {
    QList<QTextLayout::FormatRange> formats;
    int start = 0;
    for (const StatusTextRun& run : std::as_const(m_runs)) {
        if (run.emphasis) {
            QTextCharFormat format;
            format.setFont(m_emphasisFont);
            // Ranges are character offsets into the joined text: "Port " then an emphasised "8888"
            // gives the range start 5, length 4.
            formats.append({start, int(run.text.size()), format});
        }
        start += int(run.text.size());
    }
    m_layout.clearLayout();
    m_layout.setText(text());
    m_layout.setFont(m_lightFont);
    m_layout.setFormats(formats);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::NoWrap);
    m_layout.setTextOption(option);
    m_layout.beginLayout();
    QTextLine line = m_layout.createLine();
    if (line.isValid())
        line.setLineWidth(1e6);
    m_layout.endLayout();
    // sizeHint depends on the text width, so the layout system is told it changed.
    updateGeometry();
    update();
}

void StatusTextField::setTrailingReserve(int pixels) {
    if (pixels == m_trailingReserve)
        return;
    m_trailingReserve = pixels;
    update();
}

QRectF StatusTextField::textArea() const {
    // The right inset is the larger of padding and reserve: a reserve of 26 insets 26, while a
    // reserve of 0 still insets 10.
    return QRectF(rect()).adjusted(horizontalPadding, 0,
                                   -std::max(horizontalPadding, m_trailingReserve), 0);
}

QRectF StatusTextField::textRect() const {
    if (m_layout.lineCount() == 0)
        return {};
    const QTextLine line = m_layout.lineAt(0);
    const QRectF area = textArea();
    const qreal width = line.naturalTextWidth();
    // Centred when the text fits; wider text starts at the area's left edge and is clipped at the
    // right in paintEvent. Example: an area 346 wide and text 200 wide give left = 10 + 73 = 83.
    const qreal left = area.left() + std::max<qreal>(0, (area.width() - width) / 2);
    return {left, (height() - line.height()) / 2, width, line.height()};
}

QSize StatusTextField::sizeHint() const {
    // The height uses the demi-bold font's metrics so emphasised runs fit: its line height plus 3
    // above and 3 below.
    const QFontMetrics metrics(m_emphasisFont);
    const int lineWidth =
        m_layout.lineCount() > 0 ? int(std::ceil(m_layout.lineAt(0).naturalTextWidth())) : 0;
    return {lineWidth + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
}

QSize StatusTextField::minimumSizeHint() const {
    // The minimum width is only the padding, so the field may shrink below its text, which is then
    // clipped.
    return {2 * horizontalPadding, sizeHint().height()};
}

void StatusTextField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel pen on pixel centres, so the border is drawn crisp
    // inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(frame, 5, 5);
    if (m_layout.lineCount() == 0)
        return;
    painter.setPen(palette().color(QPalette::Text));
    painter.setClipRect(textArea());
    m_layout.draw(&painter, textRect().topLeft());
}

void StatusTextField::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange)
        relayout();
}

} // namespace wendax
