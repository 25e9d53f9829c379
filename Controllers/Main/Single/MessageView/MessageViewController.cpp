/*
 * Keeps one side of a flow, its request or its response, in a set of content viewers and shows the
 * viewers that report themselves supported as tabs over a stack of their widgets. A new message
 * object goes to every viewer through updateMessage. Supported changes lead to tabChanged, which
 * lists the supported names, and reloadTabBar then picks the name remembered for that message or
 * the first one. showSelectedTab switches the stack, borrows the selected viewer's option view
 * into the header and tells the viewers which one is shown. The flow may be set before the view is
 * made, so the steps that touch widgets check for them first.
 */
#include "Controllers/Main/Single/MessageView/MessageViewController.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/ContentViewerController.h"
#include "app/window/Appearance.h"
#include "app/window/Controls.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace wendax {

namespace {

// Keeps the order of messageTabOrder and takes each factory from the registry; a name with no
// entry stops the program with qFatal when the controller is made.
QList<MessageViewController::TabFactory> registeredTabs(MessageViewType type) {
    const auto& registry = messageTabRegistry(type);
    QList<MessageViewController::TabFactory> tabs;
    for (const QString& name : messageTabOrder(type)) {
        const auto found = registry.constFind(name);
        if (found == registry.constEnd())
            qFatal("Tab %s has no viewer", qUtf8Printable(name));
        tabs.append({name, *found});
    }
    return tabs;
}

// Tabs with half the style's padding beside their label: a request's eight tabs fit beside its
// name in the detail pane of a window of the default size, as a segmented control's do.
class CompactTabStyle final : public QProxyStyle {
public:
    // Halves only the horizontal space of a tab, with integer division: a metric of 13 becomes 6.
    // Every other metric passes through unchanged.
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_TabBarTabHSpace ? value / 2 : value;
    }
};

} // namespace

MessageViewController::MessageViewController(Type type, QObject* parent)
    : MessageViewController(type, registeredTabs(type), parent) {}

MessageViewController::MessageViewController(Type type, const QList<TabFactory>& tabs,
                                             QObject* parent)
    : ViewController(parent), m_messageType(type) {
    for (const auto& tab : tabs) {
        ContentViewerController* controller = tab.make(this);
        // Whatever parent the factory gave, the viewer ends up a child of this controller; the
        // destructor deletes it explicitly.
        controller->setParent(this);
        m_contentViewControllers.append({tab.name, controller});
        connect(controller, &ContentViewerController::supportedChanged, this,
                &MessageViewController::viewerSupportedChanged);
    }
    // Fills m_supportedTabs before any message or view exists; with no tab bar yet, reloadTabBar
    // only picks the selected name.
    tabChanged();
}

MessageViewController::~MessageViewController() {
    // The borrowed option view goes back under its own parent first, before the viewers and their
    // widgets are deleted.
    returnOptionView();
    if (m_root)
        m_root->removeEventFilter(this);
    if (m_header)
        m_header->removeEventFilter(this);
    // The viewers go before the view that holds theirs, so none outlives its widgets.
    for (const auto& tab : std::as_const(m_contentViewControllers)) {
        // Disconnected first, so nothing a viewer sends while it is destroyed reaches this
        // half-destroyed controller.
        disconnect(tab.controller, nullptr, this, nullptr);
        delete tab.controller;
    }
    m_contentViewControllers.clear();
}

// A selected name that matches no viewer also falls back to the first viewer; null comes only from
// an empty viewer list.
ContentViewerController* MessageViewController::selectedController() const {
    if (m_contentViewControllers.isEmpty())
        return nullptr;
    if (m_selectedTab)
        for (const auto& tab : m_contentViewControllers)
            if (tab.name == *m_selectedTab)
                return tab.controller;
    return m_contentViewControllers.first().controller;
}

QWidget* MessageViewController::makeView() {
    auto* root = new QWidget;
    m_root = root;
    // Show and Hide on the root set m_visible, which decides in updateShown whether the selected
    // viewer is told it is shown.
    root->installEventFilter(this);

    // The tabs have a row of their own: the option area sits at its end only where it fits
    // beside all of them, and under them otherwise, so a tab never moves or scrolls away when
    // the option comes or goes.
    auto* header = new QWidget;
    m_header = header;
    header->setObjectName(QStringLiteral("headerBar"));
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    header->installEventFilter(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(8, 2, 0, 2);
    headerLayout->setSpacing(2);
    m_tabRow = new QHBoxLayout;
    m_tabRow->setSpacing(8);
    m_optionRow = new QHBoxLayout;
    m_optionRow->setSpacing(0);
    headerLayout->addLayout(m_tabRow);
    headerLayout->addLayout(m_optionRow);
    // While the header shrinks back, the tab row stays at its top.
    headerLayout->addStretch(1);

    m_messageTypeText = makeLabel(m_messageType == Type::request ? QStringLiteral("Request")
                                                                 : QStringLiteral("Response"),
                                  ControlSize::small);
    QFont titleFont = m_messageTypeText->font();
    titleFont.setBold(true);
    m_messageTypeText->setFont(titleFont);

    m_tabBar = new QTabBar;
    auto* tabStyle = new CompactTabStyle;
    // QWidget::setStyle does not take ownership, so with the tab bar as its parent the style is
    // deleted with the bar.
    tabStyle->setParent(m_tabBar);
    m_tabBar->setStyle(tabStyle);
    m_tabBar->setDocumentMode(true);
    m_tabBar->setDrawBase(false);
    m_tabBar->setExpanding(false);
    m_tabBar->setUsesScrollButtons(true);
    m_tabBar->setFont(controlFont(ControlSize::small));
    m_tabBar->setAccessibleName(m_messageTypeText->text());
    // Without tabs the bar keeps the height it has with them: the header does not jump.
    m_tabBar->addTab(QStringLiteral("Headers"));
    // The minimum is the measured height of a bar holding one tab; that tab goes again at once,
    // and reloadTabBar adds the real names.
    m_tabBar->setMinimumHeight(m_tabBar->sizeHint().height());
    m_tabBar->removeTab(0);

    m_draggableView = new QWidget;
    m_draggableView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Nor does the row grow when an option taller than the tabs joins it.
    int rowHeight = m_tabBar->minimumHeight();
    // The tallest option of any viewer counts, shown or not: a 22-pixel bar and a 26-pixel option
    // make the row 26 pixels high.
    for (const auto& tab : std::as_const(m_contentViewControllers))
        if (const QWidget* option = tab.controller->optionView())
            rowHeight = std::max(rowHeight, option->sizeHint().height());
    m_draggableView->setMinimumHeight(rowHeight);

    m_optionViewContainer = new QWidget;
    auto* optionLayout = new QHBoxLayout(m_optionViewContainer);
    optionLayout->setContentsMargins(0, 0, 8, 0);
    optionLayout->setSpacing(0);
    m_optionViewContainer->hide();

    m_tabRow->addWidget(m_messageTypeText);
    m_tabRow->addWidget(m_tabBar);
    m_tabRow->addWidget(m_draggableView, 1);
    // The stretch pushes the container to the right end when it sits in the row under the tabs.
    m_optionRow->addStretch(1);
    m_optionRow->addWidget(m_optionViewContainer);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);

    m_tabView = new QStackedWidget;
    // One page per viewer, supported or not, in viewer order; switching tabs only changes the
    // current page.
    for (const auto& tab : std::as_const(m_contentViewControllers))
        m_tabView->addWidget(tab.controller->view());
    if (m_messageType == Type::response) {
        m_errorPage = makeLabel(QString());
        m_errorPage->setObjectName(QStringLiteral("errorPage"));
        m_errorPage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_errorPage->setWordWrap(true);
        m_errorPage->setMargin(10);
        m_errorPage->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_tabView->addWidget(m_errorPage);
    }

    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(line);
    layout->addWidget(m_tabView, 1);

    // Only the user's choices arrive here: rebuilds block the bar's signals.
    connect(m_tabBar, &QTabBar::currentChanged, this, &MessageViewController::switchTab);
    reloadTabBar();
    return root;
}

bool MessageViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_root && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        m_visible = event->type() == QEvent::Show;
        updateShown();
    }
    if (watched == m_header && event->type() == QEvent::Resize)
        placeOptionArea();
    return ViewController::eventFilter(watched, event);
}

// When the message object changes, updateMessage already ends in showSelectedTab through
// tabChanged and reloadTabBar.
void MessageViewController::setFlow(std::shared_ptr<Flow> flow) {
    m_flow = std::move(flow);
    // Two flows without a response share the same (no) message, but not their errors.
    if (!updateMessage())
        showSelectedTab();
}

void MessageViewController::flowUpdated(FlowChanges changes) {
    if (!m_flow || !changes)
        return;
    if (updateMessage())
        return;
    if (!m_message) {
        if (changes & FlowChange::Error)
            showSelectedTab();
        return;
    }
    // Viewers get the changes with m_handingOver set, so their supportedChanged signals only mark
    // the bar dirty, and it is rebuilt once at the end, if at all.
    m_handingOver = true;
    m_supportedDirty = false;
    for (const auto& tab : std::as_const(m_contentViewControllers))
        tab.controller->messageUpdated(changes);
    m_handingOver = false;
    if (m_supportedDirty)
        tabChanged();
}

std::optional<QString> MessageViewController::shownError() const {
    // Only a response side with a flow and no response shows the error; a flow without an error
    // gives none, and the viewer's page stays.
    if (m_messageType != Type::response || !m_flow || m_message)
        return std::nullopt;
    return m_flow->error();
}

std::shared_ptr<FlowHttpMessage> MessageViewController::sideMessage() const {
    if (!m_flow)
        return nullptr;
    if (m_messageType == Type::request)
        return m_flow->request();
    return m_flow->response();
}

bool MessageViewController::updateMessage() {
    auto next = sideMessage();
    // Compares the pointers, not the contents: a response arriving turns null into an object and
    // every viewer gets it, while a body arriving for the same object goes through flowUpdated.
    if (next == m_message)
        return false;
    m_message = std::move(next);
    m_handingOver = true;
    for (const auto& tab : std::as_const(m_contentViewControllers))
        tab.controller->setMessage(m_message);
    m_handingOver = false;
    // Reports from the handover need no mark: the tabChanged call below rebuilds the list anyway.
    m_supportedDirty = false;
    tabChanged();
    return true;
}

void MessageViewController::viewerSupportedChanged() {
    if (m_handingOver)
        m_supportedDirty = true;
    else
        tabChanged();
}

void MessageViewController::tabChanged() {
    m_supportedTabs.clear();
    for (const auto& tab : std::as_const(m_contentViewControllers))
        if (tab.controller->supported())
            m_supportedTabs.append(tab.name);
    reloadTabBar();
}

void MessageViewController::reloadTabBar() {
    // The remembered name stays stored even when it is not shown now.
    m_selectedTab.reset();
    // The name remembered for this message wins while it is supported, else the first supported
    // name does: with X and Y supported and Y remembered, Y is selected; once Y drops out, X is,
    // and Y stays stored.
    if (!m_supportedTabs.isEmpty()) {
        m_selectedTab = m_supportedTabs.first();
        if (m_message)
            if (const auto remembered = m_selectedNameAssoc.value(m_message))
                if (m_supportedTabs.contains(*remembered))
                    m_selectedTab = remembered;
    }
    if (m_tabBar) {
        const QSignalBlocker blocker(m_tabBar);
        // The bar is rebuilt only when its labels differ from the supported names, position by
        // position.
        bool same = m_tabBar->count() == m_supportedTabs.size();
        for (int i = 0; same && i < m_tabBar->count(); ++i)
            same = m_tabBar->tabText(i) == m_supportedTabs[i];
        if (!same) {
            while (m_tabBar->count() > 0)
                m_tabBar->removeTab(m_tabBar->count() - 1);
            for (const QString& name : std::as_const(m_supportedTabs))
                m_tabBar->addTab(name);
            // A bar that is not on screen does not tell the header its new size itself.
            m_tabBar->updateGeometry();
        }
    }
    showSelectedTab();
    placeOptionArea();
}

void MessageViewController::showSelectedTab() {
    if (m_tabBar && m_selectedTab) {
        const QSignalBlocker blocker(m_tabBar);
        // Signals are blocked so this sync does not come back through switchTab.
        m_tabBar->setCurrentIndex(int(m_supportedTabs.indexOf(*m_selectedTab)));
    }
    ContentViewerController* controller = selectedController();
    // The error page takes the place of whatever viewer is selected.
    if (const auto error = shownError(); error && m_errorPage) {
        m_errorPage->setText(*error);
        m_tabView->setCurrentWidget(m_errorPage);
    } else if (m_tabView && controller) {
        m_tabView->setCurrentWidget(controller->view());
    }

    // With no supported tab nothing is selected, so no option is borrowed, even though
    // selectedController still falls back to the first viewer.
    QWidget* option = m_selectedTab && controller ? controller->optionView() : nullptr;
    if (option != m_optionView) {
        returnOptionView();
        if (option && m_optionViewContainer) {
            m_optionViewHome = option->parentWidget();
            m_optionViewContainer->layout()->addWidget(option);
            option->show();
            m_optionView = option;
        }
        placeOptionArea();
    }
    updateShown();
}

void MessageViewController::switchTab(int index) {
    if (index < 0 || index >= m_supportedTabs.size())
        return;
    const QString name = m_supportedTabs[index];
    if (m_selectedTab == name)
        return;
    m_selectedTab = name;
    showSelectedTab();
    // Only the user's choice is stored per message object; the automatic picks in reloadTabBar
    // never overwrite it.
    if (m_message)
        m_selectedNameAssoc.setValue(m_message, name);
}

// The option view belongs to its viewer: give it back where it was, never delete it.
void MessageViewController::returnOptionView() {
    if (!m_optionView)
        return;
    QWidget* option = m_optionView;
    m_optionView = nullptr;
    if (m_optionViewContainer)
        m_optionViewContainer->layout()->removeWidget(option);
    option->hide();
    option->setParent(m_optionViewHome);
    m_optionViewHome = nullptr;
}

void MessageViewController::placeOptionArea() {
    if (!m_header || !m_optionViewContainer)
        return;
    QWidget* const container = m_optionViewContainer;
    const bool hasOption = m_optionView != nullptr;
    // The tab row with the option at its end: name, tabs, free space and option.
    const QMargins margins = m_header->layout()->contentsMargins();
    // Three spacings sit between the four items of the row. With a left margin of 8, a 60-pixel
    // name, 400-pixel tabs, a 120-pixel option and a spacing of 8, needed is 8+60+400+120+24+0 =
    // 612, so a 600-pixel header puts the option under the tabs.
    const int needed = margins.left() + m_messageTypeText->sizeHint().width() +
                       m_tabBar->sizeHint().width() + container->sizeHint().width() +
                       3 * m_tabRow->spacing() + margins.right();
    const bool inTabRow = m_tabRow->indexOf(container) >= 0;
    const bool fits = needed <= m_header->width();
    // Without an option the container just stays hidden where it is; it only moves when its place
    // disagrees with the fit.
    if (hasOption && fits != inTabRow) {
        (inTabRow ? m_tabRow : m_optionRow)->removeWidget(container);
        (fits ? m_tabRow : m_optionRow)->addWidget(container);
    }
    container->setVisible(hasOption);
}

void MessageViewController::updateShown() {
    ContentViewerController* shown = m_visible ? selectedController() : nullptr;
    // All other viewers hear false before the selected one hears true, so at most one is shown;
    // when the root is hidden, all of them hear false.
    for (const auto& tab : std::as_const(m_contentViewControllers))
        if (tab.controller != shown)
            tab.controller->setShown(false);
    if (shown)
        shown->setShown(true);
}

} // namespace wendax
