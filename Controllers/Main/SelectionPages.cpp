/*
 * Builds the two placeholder pages of the detail pane. Each page is a large centred label over a
 * button. Each button triggers a window action by name through the ActionRouter found from its
 * page. The multi-selection page keeps the selected flows and names their count.
 */
#include "Controllers/Main/SelectionPages.h"

#include "app/window/ActionRouter.h"
#include "app/window/Controls.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace wendax {

namespace {

// A large label over a button, centred in the page.
QWidget* makePage(QLabel* label, QPushButton* button) {
    QFont font = label->font();
    font.setPointSizeF(24);
    label->setFont(font);
    label->setForegroundRole(QPalette::WindowText);
    label->setAlignment(Qt::AlignHCenter);

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

// Window actions answered by controllers this page does not know.
void triggerNamedAction(QWidget* from, const QString& name) {
    // When no router is found from the widget, the click does nothing.
    if (ActionRouter* router = ActionRouter::of(from))
        router->trigger(name);
}

} // namespace

void MultiSelectionViewController::setFlows(QList<std::shared_ptr<Flow>> flows) {
    m_flows = std::move(flows);
    // The count is stored apart from the list, so releaseFlows can shrink m_flows without changing
    // the number on the label.
    m_count = m_flows.size();
    updateLabel();
}

void MultiSelectionViewController::releaseFlows(const std::function<bool(const Flow&)>& gone) {
    m_flows.removeIf([&](const std::shared_ptr<Flow>& flow) { return gone(*flow); });
}

void MultiSelectionViewController::updateLabel() {
    // The label is null until makeView has run, because setFlows may come before the view exists.
    if (m_label)
        m_label->setText(QString::number(m_count) + QStringLiteral(" Flows Selected"));
}

QWidget* MultiSelectionViewController::makeView() {
    m_label = makeLabel(QString());
    m_button = makePushButton(QStringLiteral("Show performance statistics"), nullptr);
    QWidget* page = makePage(m_label, m_button);
    // The page is the connection's context, so the connection ends with the page.
    connect(m_button, &QPushButton::clicked, page,
            [page] { triggerNamedAction(page, QStringLiteral("toggleStatisticsPopover")); });
    // Shows a count set before the view was built.
    updateLabel();
    return page;
}

QWidget* NoSelectionViewController::makeView() {
    m_label = makeLabel(QStringLiteral("No Flow Selected"));
    m_button = makePushButton(QStringLiteral("Get started by configuring proxy settings"), nullptr);
    QWidget* page = makePage(m_label, m_button);
    connect(m_button, &QPushButton::clicked, page,
            [page] { triggerNamedAction(page, QStringLiteral("showProxyConfigurationHelp")); });
    return page;
}

} // namespace wendax
