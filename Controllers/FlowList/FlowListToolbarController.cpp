/*
 * Builds the strip over the flow list: a checkable "now" button on the left that mirrors the
 * core's stick-to-newest flag, and a right-aligned count label. The button's checked state follows
 * stickToNewestChanged. Clicks go to toggleNow, which either asks for a scroll to the bottom or
 * clears the flag. Counts arrive through flowCountChanged and are formatted by flowCountText.
 */
#include "Controllers/FlowList/FlowListToolbarController.h"

#include "app/DorvaneCore.h"
#include "app/window/Appearance.h"
#include "app/window/Controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace wendax {

namespace {

constexpr int stripHeight = 24;
constexpr int iconSide = 14;

// The toggle's image, and while on the same shape in the tint colour.
QIcon nowToggleIcon() {
    const QIcon source = wendaxIcon(QStringLiteral("FlowListNow"));
    const QPixmap off = source.pixmap(QSize(iconSide, iconSide));
    QIcon icon;
    icon.addPixmap(off, QIcon::Normal, QIcon::Off);
    // The same pixmap, tinted, is shown while the button is checked.
    icon.addPixmap(tintedImage(off, toggleOnTintColor()), QIcon::Normal, QIcon::On);
    return icon;
}

} // namespace

FlowListToolbarController::FlowListToolbarController(DorvaneCore& core, QObject* parent)
    : ViewController(parent), m_core(core) {}

QString FlowListToolbarController::flowCountText(qsizetype listed, qsizetype total) {
    // With a total of 0, the text is "No flows" whatever listed says.
    if (total == 0)
        return tr("No flows");
    // QString::number never groups digits.
    const QString noun = total == 1 ? QStringLiteral("flow") : QStringLiteral("flows");
    if (listed == total)
        return QString::number(listed) + u' ' + noun;
    return QString::number(listed) + QStringLiteral(" of ") + QString::number(total) + u' ' + noun;
}

QToolButton* FlowListToolbarController::nowToggler() {
    // Goes through view() so the strip, and with it this pointer, exists before the pointer is
    // returned.
    view();
    return m_nowToggler;
}

QLabel* FlowListToolbarController::flowCountLabel() {
    view();
    return m_flowCountLabel;
}

QWidget* FlowListToolbarController::makeView() {
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("flowListStrip"));
    strip->setFixedHeight(stripHeight);
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(6, 0, 8, 0);
    layout->setSpacing(6);

    auto* toggle = new QToolButton(strip);
    toggle->setObjectName(QStringLiteral("nowToggler"));
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setText(tr("now"));
    toggle->setAccessibleName(tr("now"));
    toggle->setToolTip(tr("Keep the newest flow in view"));
    toggle->setIcon(nowToggleIcon());
    toggle->setIconSize(QSize(iconSide, iconSide));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setFont(controlFont(ControlSize::small));
    m_nowToggler = toggle;

    auto* label = makeLabel(QString(), ControlSize::small, strip);
    label->setObjectName(QStringLiteral("flowCountLabel"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_flowCountLabel = label;

    layout->addWidget(toggle);
    layout->addStretch(1);
    layout->addWidget(label);

    connect(toggle, &QToolButton::clicked, this, &FlowListToolbarController::toggleNow);
    // Checks the QPointer, which is null once the button has been destroyed.
    const auto showStick = [this](bool stick) {
        if (m_nowToggler)
            m_nowToggler->setChecked(stick);
    };
    connect(&m_core, &DorvaneCore::stickToNewestChanged, this, showStick);
    // Sets the initial state from the core, since the signal only reports later changes.
    showStick(m_core.stickToNewest());
    return strip;
}

void FlowListToolbarController::toggleNow(bool on) {
    if (on) {
        // Shown on only once the list really is at the bottom.
        m_nowToggler->setChecked(false);
        Q_EMIT DorvaneScrollToBottomNotification();
    } else {
        m_core.setStickToNewest(false);
    }
}

void FlowListToolbarController::flowCountChanged(qsizetype listed, qsizetype total) {
    if (m_flowCountLabel)
        m_flowCountLabel->setText(flowCountText(listed, total));
}

} // namespace wendax
