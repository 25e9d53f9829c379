/*
 * Builds the toolbar's status view: a status text field filling it, an error icon and an address
 * button laid over the field's right end, and two popovers owned by the view. Proxy-status
 * notifications and recording changes both lead to applyStatus. It renders proxyStatusText into
 * the field, shows exactly one of the icon and the button, and then reserves room for that one at
 * the field's end. The public show and title methods call view() first, so they work even before
 * the view has been built.
 */
#include "Toolbar/ProxyStatusViewController.h"

#include "Toolbar/ProxyStatusText.h"
#include "Toolbar/StatusTextField.h"
#include "app/DorvaneCore.h"
#include "app/window/Appearance.h"
#include "app/window/Popover.h"

#include <QToolButton>

namespace wendax {

namespace {
constexpr int viewWidth = 380;
constexpr int fieldInset = 2;
constexpr int trailingInset = 8;
constexpr int errorIconSize = 14;
// Between the status text and the icon or button at the field's end.
constexpr int textGap = 6;
} // namespace

ProxyStatusViewController::ProxyStatusViewController(DorvaneCore& core, QObject* parent)
    : ViewController(parent), m_core(core) {}

ProxyStatusViewController::~ProxyStatusViewController() = default;

QWidget* ProxyStatusViewController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("status"));

    m_statusTextField = new StatusTextField(view);
    m_statusTextField->setObjectName(QStringLiteral("statusTextField"));

    m_errorIcon = new QToolButton(view);
    m_errorIcon->setObjectName(QStringLiteral("errorIcon"));
    m_errorIcon->setIcon(wendaxIcon(QStringLiteral("Error")));
    m_errorIcon->setIconSize(QSize(errorIconSize, errorIconSize));
    m_errorIcon->setFixedSize(errorIconSize, errorIconSize);
    m_errorIcon->setAutoRaise(true);
    m_errorIcon->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    m_errorIcon->setCursor(Qt::PointingHandCursor);
    m_errorIcon->setToolTip(tr("Show the error"));
    m_errorIcon->setAccessibleName(tr("Show the error"));
    // Clicking the icon toggles the error popover, which holds the error controller's label.
    connect(m_errorIcon, &QToolButton::clicked, this, &ProxyStatusViewController::showError);

    QFont ipFont = controlFont(ControlSize::mini);
    ipFont.setWeight(QFont::Bold);
    m_ipButton = new QToolButton(view);
    m_ipButton->setObjectName(QStringLiteral("ipButton"));
    m_ipButton->setFont(ipFont);
    m_ipButton->setAutoRaise(true);
    m_ipButton->setCursor(Qt::PointingHandCursor);
    m_ipButton->setToolTip(tr("This machine's addresses"));
    connect(m_ipButton, &QToolButton::clicked, this, &ProxyStatusViewController::showIpAddressList);

    // The popovers belong to the status view; Qt::Popup makes them windows of their own.
    m_errorPopover = new Popover(view);
    m_errorPopover->setObjectName(QStringLiteral("errorPopover"));
    // Both child controllers build their views here. The address popover's willShow runs the
    // address list's popoverWillShow before each opening.
    m_errorPopover->setContent(m_proxyErrorController.view());
    m_ipPopover = new Popover(view);
    m_ipPopover->setObjectName(QStringLiteral("ipPopover"));
    m_ipPopover->setContent(m_ipListController.view());
    connect(m_ipPopover, &Popover::willShow, &m_ipListController,
            &IPListController::popoverWillShow);

    // Text field inset by 2 on every side; icon and button over its trailing end.
    m_statusTextField->setRuns({{QStringLiteral("Running Dorvane : Dorvane"), false}});
    // The placeholder runs exist only so sizeHint gives the field's height; applyStatus replaces
    // them before makeView returns. The view height is that height plus 2 on top and 2 below.
    const int height = m_statusTextField->sizeHint().height() + 2 * fieldInset;
    view->setFixedSize(viewWidth, height);
    m_statusTextField->setGeometry(fieldInset, fieldInset, viewWidth - 2 * fieldInset,
                                   height - 2 * fieldInset);
    // The icon is right-aligned 8 from the view's edge: x = 380 - 8 - 14 = 358, centred
    // vertically.
    m_errorIcon->move(viewWidth - trailingInset - errorIconSize, (height - errorIconSize) / 2);

    // Placing the button reads the container's size, so this must come after setFixedSize above.
    applyIpButtonTitle();
    // The view is the connection context, so these updates end when the view is destroyed.
    connect(&m_core, &DorvaneCore::DorvaneCoreProxyStatusNotification, view,
            [this] { updateUI(); });
    connect(m_core.store().get(), &FlowStore::recordingChanged, view, [this] { updateUI(); });
    // Runs last because keepTextClearOfButtons reads the icon's and the button's positions set
    // above.
    applyStatus();
    return view;
}

void ProxyStatusViewController::updateUI() {
    // Notifications before the view exists are skipped; makeView applies the status current at
    // that moment itself.
    if (isViewLoaded())
        applyStatus();
}

void ProxyStatusViewController::applyStatus() {
    const ProxyStatusText status =
        proxyStatusText(m_core.proxyStatus(), m_core.store()->recording());
    m_statusTextField->setRuns(status.runs);
    // Without a message the error controller keeps its previous text, but the icon that opens it
    // is hidden.
    if (status.errorMessage)
        m_proxyErrorController.setError(*status.errorMessage);
    m_errorIcon->setVisible(status.errorMessage.has_value());
    m_ipButton->setVisible(!status.errorMessage.has_value());
    keepTextClearOfButtons();
}

// The icon and the address button sit over the field's end; the text stays left of the one
// shown.
void ProxyStatusViewController::keepTextClearOfButtons() {
    const QWidget* shown =
        m_errorIcon->isVisibleTo(m_errorIcon->parentWidget()) ? m_errorIcon : m_ipButton;
    // right() is the last pixel, hence +1: a field at x 2 and 376 wide ends at 378. With the icon
    // at 358, the reserve is 378 - 358 + 6 = 26.
    const int fieldEnd = m_statusTextField->geometry().right() + 1;
    m_statusTextField->setTrailingReserve(fieldEnd - shown->x() + textGap);
}

void ProxyStatusViewController::showError() {
    view();
    m_errorPopover->toggle(m_errorIcon);
}

void ProxyStatusViewController::showIpAddressList() {
    view();
    // The title is re-read before toggling, so the button shows the current first address as the
    // list opens.
    updateIpButtonTitle();
    m_ipPopover->toggle(m_ipButton);
}

void ProxyStatusViewController::updateIpButtonTitle() {
    view();
    applyIpButtonTitle();
}

void ProxyStatusViewController::applyIpButtonTitle() {
    // Interfaces are read anew on each call.
    const QList<NetworkServiceIP> list = NetworkServiceIP::list();
    m_ipButton->setText(list.isEmpty() ? QStringLiteral("No IP Address") : list.first().ip);
    // adjustSize fits the button to the new text, so its width and hence its position change. It
    // is then right-aligned 8 from the edge and the text reserve is recomputed.
    m_ipButton->adjustSize();
    QWidget* container = m_ipButton->parentWidget();
    m_ipButton->move(container->width() - trailingInset - m_ipButton->width(),
                     (container->height() - m_ipButton->height()) / 2);
    keepTextClearOfButtons();
}

} // namespace wendax
