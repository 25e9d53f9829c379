/*
 * Shows one flow's summary line: a protocol icon, the request URL coloured by component and a
 * bordered status box. setFlow sets both the URL and the status, while flowUpdated recomputes only
 * the status and only for the changes in statusChanges. statusOf picks the state from the flow,
 * and showStatus turns it into text, colour, border and a tooltip with the error. Until makeView
 * has built the widgets the display steps return early, and makeView then shows whatever was set
 * before.
 */
#include "Controllers/Main/Single/SummaryViewController.h"

#include "Controllers/Main/Single/FormattedLineView.h"
#include "app/window/Appearance.h"
#include "app/window/Controls.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace wendax {

namespace {

const QColor& baseColor() {
    static const QColor color = QColor::fromRgbF(0.40f, 0.49f, 0.54f, 1.0f);
    return color;
}

QColor secondaryLabelColor() {
    return QApplication::palette().color(QPalette::PlaceholderText);
}

// The changes that can move statusOf from one state to another.
constexpr FlowChanges statusChanges = FlowChanges(FlowChange::Error) | FlowChange::Response |
                                      FlowChange::ResponseBody | FlowChange::RequestBody;

} // namespace

SummaryViewController::SummaryViewController(QObject* parent) : ViewController(parent) {}

SummaryViewController::~SummaryViewController() = default;

// Made once, on first use, at 12.5/13 of the application font's point size: 13 points gives 12.5.
// A pixel-sized font reports no point size, so 10 is used, which gives about 9.6.
QFont SummaryViewController::urlFont() {
    static const QFont font = [] {
        QFont f = QApplication::font();
        const qreal base = f.pointSizeF() > 0 ? f.pointSizeF() : 10;
        f.setPointSizeF(base * 12.5 / 13);
        return f;
    }();
    return font;
}

// Moves each channel a fifth of the way towards 1 and keeps alpha: a red of 0.5 becomes 0.6, and a
// green of 0 becomes 0.2.
QColor SummaryViewController::lightened(const QColor& color) {
    const QColor rgb = color.toRgb();
    constexpr float level = 0.2f;
    return QColor::fromRgbF(rgb.redF() + (1 - rgb.redF()) * level,
                            rgb.greenF() + (1 - rgb.greenF()) * level,
                            rgb.blueF() + (1 - rgb.blueF()) * level, rgb.alphaF());
}

// A range over the whole string in the base colour comes first, then one per parsed component;
// without a parsed URL only the base range is returned.
QList<QTextLayout::FormatRange> SummaryViewController::urlFormats(const FlowHttpRequest& request) {
    const qsizetype length = request.urlString().size();
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat base;
    base.setForeground(baseColor());
    formats.append({0, int(length), base});
    const auto& url = request.url();
    if (!url)
        return formats;

    static const QColor scheme = QColor::fromRgbF(0.36f, 0.62f, 0.32f, 1.0f);
    static const QColor host = QColor::fromRgbF(0.26f, 0.60f, 0.87f, 1.0f);
    static const QColor port = QColor::fromRgbF(0.69f, 0.43f, 0.76f, 1.0f);
    static const QColor path = QColor::fromRgbF(0.38f, 0.38f, 0.38f, 1.0f);
    static const QColor query = QColor::fromRgbF(0.22f, 0.53f, 0.48f, 1.0f);
    const std::pair<std::optional<URLComponents::Range>, QColor> parts[] = {
        {url->schemeRange(), scheme}, {url->hostRange(), host},   {url->portRange(), port},
        {url->pathRange(), path},     {url->queryRange(), query},
    };
    for (const auto& [range, color] : parts) {
        // Components that are absent, empty or outside the string are skipped: in a 20-character
        // URL, a range starting at 15 with length 8 ends at 23 and is dropped.
        if (!range || range->length <= 0 || range->start < 0 ||
            range->start + range->length > length)
            continue;
        QTextCharFormat format;
        format.setForeground(color);
        formats.append({int(range->start), int(range->length), format});
    }
    return formats;
}

// The checks run in this order: any error wins, then a request without its body is still sending,
// and a response counts as done only once its body is there; a response without a body is still
// Responding.
SummaryViewController::Status SummaryViewController::statusOf(const Flow& flow) {
    if (flow.error())
        return {Status::Error{}};
    if (!flow.request()->body())
        return {Status::Requesting{}};
    if (const auto& response = flow.response(); response && response->body())
        return {Status::StatusCode{response->statusCode(), response->reason()}};
    return {Status::Responding{}};
}

QWidget* SummaryViewController::makeView() {
    auto* root = new QWidget;
    root->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_protocolTextButton = new QToolButton;
    m_protocolTextButton->setAutoRaise(true);
    // The button is a display only: disabled and never focused.
    m_protocolTextButton->setEnabled(false);
    // The icon keeps its full strength although the button is disabled.
    const QPixmap pixmap = wendaxIcon(QStringLiteral("protocol")).pixmap(QSize(16, 16));
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    m_protocolTextButton->setIcon(icon);
    m_protocolTextButton->setAccessibleName(QStringLiteral("Protocol"));
    m_protocolTextButton->setFocusPolicy(Qt::NoFocus);

    m_urlTextField = new FormattedLineView;
    m_urlTextField->setFont(urlFont());

    m_statusBox = new StatusBox;
    m_statusTextField = makeLabel(QString(), ControlSize::small);
    auto* boxLayout = new QHBoxLayout(m_statusBox);
    boxLayout->setContentsMargins(6, 2, 6, 2);
    boxLayout->addWidget(m_statusTextField);

    auto* layout = new QHBoxLayout(root);
    layout->setContentsMargins(6, 4, 8, 4);
    layout->setSpacing(6);
    layout->addWidget(m_protocolTextButton);
    layout->addWidget(m_urlTextField, 1);
    layout->addWidget(m_statusBox);

    // Shows whatever flow and status were set before the view existed.
    updateURL();
    showStatus();
    return root;
}

void SummaryViewController::setFlow(std::shared_ptr<Flow> flow) {
    m_flow = std::move(flow);
    updateURL();
    // A null flow clears the status: empty text and a transparent border.
    if (m_flow)
        updateStatus();
    else
        setStatus(std::nullopt);
}

void SummaryViewController::flowUpdated(FlowChanges changes) {
    // The request body counts too: a sent request waiting for its answer is receiving.
    if (changes & statusChanges)
        updateStatus();
}

void SummaryViewController::updateStatus() {
    if (m_flow)
        setStatus(statusOf(*m_flow));
}

void SummaryViewController::setStatus(std::optional<Status> status) {
    m_status = std::move(status);
    showStatus();
}

void SummaryViewController::showStatus() {
    if (!m_statusTextField || !m_statusBox)
        return;
    QString text;
    std::optional<QColor> textColor;
    QColor border = Qt::transparent;
    if (m_status) {
        std::visit(
            [&](const auto& state) {
                using State = std::decay_t<decltype(state)>;
                if constexpr (std::is_same_v<State, Status::Requesting>) {
                    text = QStringLiteral("Sending Request");
                    textColor = secondaryLabelColor();
                } else if constexpr (std::is_same_v<State, Status::Responding>) {
                    text = QStringLiteral("Receiving Response");
                    textColor = secondaryLabelColor();
                } else if constexpr (std::is_same_v<State, Status::Error>) {
                    text = QStringLiteral("Network Error");
                    // A network error takes the colour that statusColor gives for 502.
                    textColor = border = lightened(statusColor(502));
                } else {
                    text = statusText(state.code, state.reason);
                    textColor = border = lightened(statusColor(state.code));
                }
            },
            m_status->value);
    }
    m_statusTextField->setText(text);
    // A failed flow's own error text is one hover away.
    QString error;
    // The tooltip and the accessible description carry the flow's error only in the error state
    // and are emptied otherwise.
    if (m_flow && m_status && std::holds_alternative<Status::Error>(m_status->value))
        error = m_flow->error().value_or(QString());
    m_statusBox->setToolTip(plainToolTip(error));
    m_statusTextField->setAccessibleDescription(error);
    // The text colour changes only when a state sets one; with no status, the label keeps its
    // previous colour.
    if (textColor) {
        QPalette palette = m_statusTextField->palette();
        palette.setColor(QPalette::WindowText, *textColor);
        m_statusTextField->setPalette(palette);
    }
    m_statusBox->setBorderColor(border);
}

void SummaryViewController::updateURL() {
    if (!m_urlTextField)
        return;
    if (!m_flow) {
        m_urlTextField->setText(QString());
        return;
    }
    const FlowHttpRequest& request = *m_flow->request();
    m_urlTextField->setText(request.urlString(), urlFormats(request));
}

void StatusBox::setBorderColor(const QColor& color) {
    // Repaints only when the colour really changes.
    if (m_borderColor == color)
        return;
    m_borderColor = color;
    update();
}

void StatusBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_borderColor, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the one-pixel stroke on pixel centres inside the widget, with
    // corners of radius 3.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

} // namespace wendax
