/*
 * Builds the statistics panel's labels in three sections and keeps the figures in m_sums, an
 * accumulator over the flows in scope. When the scope's flows are replaced, flowsReplaced either
 * adds just the appended flows or resets the sums. While the panel is shown, it also follows the
 * store's flow changes, updating single flows and marking the figures dirty. Dirty figures are
 * redrawn once at the end of a store batch, or for changes outside a batch, on the next event-loop
 * pass. Observing starts in viewDidAppear and stops when the popover closes and in the destructor.
 */
#include "Toolbar/StatisticsPanelController.h"

#include "Core/FlowStatistics.h"
#include "Core/FlowStore.h"
#include "app/DorvaneCore.h"
#include "app/window/Controls.h"
#include "app/window/Popover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace wendax {

namespace {

// What the figures read of a flow.
constexpr FlowChanges statisticsChanges =
    FlowChange::Response | FlowChange::RequestBody | FlowChange::RequestStartDate |
    FlowChange::RequestEndDate | FlowChange::RequestTransmittedBytes | FlowChange::ResponseBody |
    FlowChange::ResponseHeadDate | FlowChange::ResponseEndDate |
    FlowChange::ResponseTransmittedBytes;

// The body is 240 wide; titles take a fixed 112, and values take what remains after the 10 of row
// spacing.
constexpr int titleWidth = 240 - 128;

// The text colour of titles and hints: the label colour, half strength.
void setSecondaryTextColor(QLabel* label) {
    QPalette palette = label->palette();
    QColor color = palette.color(QPalette::WindowText);
    // Keeps the palette's text colour but at 55% opacity, so it follows light and dark palettes.
    color.setAlphaF(0.55f);
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* makeValueLabel(ControlSize size, const char* name) {
    // "-" shows until the first updateUI fills in the figures.
    QLabel* label = makeLabel(QStringLiteral("-"), size);
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QWidget* makeRow(const QString& title, QLabel* value, ControlSize size) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QLabel* titleLabel = makeLabel(title, size);
    titleLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    titleLabel->setFixedWidth(titleWidth);
    setSecondaryTextColor(titleLabel);
    // The title lives in a separate label, so it is attached to the value as its accessible
    // description.
    value->setAccessibleDescription(title);
    layout->addWidget(titleLabel);
    // Stretch factor 1 gives the value label the rest of the row's width.
    layout->addWidget(value, 1, Qt::AlignVCenter);
    return row;
}

QWidget* makeSection(const char* name, std::initializer_list<QWidget*> rows) {
    auto* section = new QWidget;
    section->setObjectName(QLatin1String(name));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (QWidget* row : rows)
        layout->addWidget(row);
    return section;
}

} // namespace

StatisticsPanelController::StatisticsPanelController(DorvaneCore& core, QObject* parent)
    : FlowScopedPanelController(core, parent) {
    // Every replacement of the scope's flows (scope switch, selection or list change) goes through
    // flowsReplaced.
    connect(this, &FlowScopedPanelController::flowsChanged, this,
            &StatisticsPanelController::flowsReplaced);
}

StatisticsPanelController::~StatisticsPanelController() {
    // Disconnects from the store before the controller goes away.
    stopObservingFlows();
}

QString StatisticsPanelController::panelTitle() const {
    return tr("Statistics");
}

QWidget* StatisticsPanelController::makeContentView() {
    const auto small = ControlSize::small;
    const auto mini = ControlSize::mini;
    // A non-null m_labels.requestTime later tells updateUI that the content exists.
    Labels& l = m_labels;
    l.requestTime = makeValueLabel(small, "requestTimeIntervalLabel");
    l.responseTime = makeValueLabel(small, "responseTimeIntervalLabel");
    l.totalTime = makeValueLabel(small, "totalTimeIntervalLabel");
    l.bytesSent = makeValueLabel(small, "bytesSentLabel");
    l.requestHeaderSize = makeValueLabel(mini, "requestHeaderSizeLabel");
    l.requestBodySize = makeValueLabel(mini, "requestBodySizeLabel");
    l.bytesReceived = makeValueLabel(small, "bytesReceivedLabel");
    l.responseHeaderSize = makeValueLabel(mini, "responseHeaderSizeLabel");
    l.responseBodySize = makeValueLabel(mini, "responseBodySizeLabel");
    l.totalBytes = makeValueLabel(small, "totalBytesLabel");
    l.requestStarted = makeValueLabel(small, "requestStartedDateLabel");
    l.requestFinished = makeValueLabel(small, "requestFinishedDateLabel");
    l.responseHeaderReceived = makeValueLabel(small, "responseHeaderReceivedDateLabel");
    l.responseBodyReceived = makeValueLabel(small, "responseBodyReceivedDateLabel");

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("statisticsPanelBody"));
    body->setFixedWidth(240);
    auto* layout = new QVBoxLayout(body);
    // The tip sits in the room below the sections, 8 above the bottom.
    layout->setContentsMargins(0, 5, 0, 8);
    // 24 between sections, 2 between rows inside a section.
    layout->setSpacing(24);
    layout->addWidget(
        makeSection("timeIntervalSection", {makeRow(tr("Request Time"), l.requestTime, small),
                                            makeRow(tr("Response Time"), l.responseTime, small),
                                            makeRow(tr("Total Time"), l.totalTime, small)}));
    layout->addWidget(
        makeSection("sizeSection", {makeRow(tr("Bytes Sent"), l.bytesSent, small),
                                    makeRow(tr("Headers"), l.requestHeaderSize, mini),
                                    makeRow(tr("Body"), l.requestBodySize, mini),
                                    makeRow(tr("Bytes Received"), l.bytesReceived, small),
                                    makeRow(tr("Headers"), l.responseHeaderSize, mini),
                                    makeRow(tr("Body"), l.responseBodySize, mini),
                                    makeRow(tr("Total Bytes"), l.totalBytes, small)}));
    layout->addWidget(makeSection("timestampView",
                                  {makeRow(tr("Request Started"), l.requestStarted, small),
                                   makeRow(tr("Request Sent"), l.requestFinished, small),
                                   makeRow(tr("Headers Received"), l.responseHeaderReceived, small),
                                   makeRow(tr("Body Received"), l.responseBodyReceived, small)}));

    // In the room the bottom margin keeps free, not one of the sections.
    m_detachTipLabel = makeLabel(tr("Drag away to detach."), mini, body);
    m_detachTipLabel->setObjectName(QStringLiteral("detachTipLabel"));
    setSecondaryTextColor(m_detachTipLabel);
    auto* tipLayout = new QHBoxLayout;
    tipLayout->addStretch();
    tipLayout->addWidget(m_detachTipLabel);
    tipLayout->addStretch();
    layout->addLayout(tipLayout);
    // The tip's visibility depends on whether the popover is detached; updateUI replaces the "-"
    // placeholders.
    updateDetachTip();
    updateUI();
    return body;
}

void StatisticsPanelController::flowsReplaced() {
    const auto& append = lastAppend();
    // Flows added at the end of the list as it was: only they are new to the sums.
    if (append && append->first == m_sums.size() &&
        append->first + append->count == flows().size()) {
        for (qsizetype row = append->first; row < flows().size(); ++row)
            m_sums.add(flows().at(row));
    } else {
        m_sums.reset(flows());
    }
    updateUI();
}

void StatisticsPanelController::updateUI() {
    m_dirty = false;
    // Before makeContentView there are no labels to set; the dirty flag is still cleared.
    if (!m_labels.requestTime)
        return;
    const auto& shown = flows();
    const FlowStatisticsTexts texts =
        flowStatisticsTexts(m_sums.statistics(shown.size() == 1 ? shown.first() : nullptr));
    const Labels& l = m_labels;
    l.requestTime->setText(texts.requestTime);
    l.responseTime->setText(texts.responseTime);
    l.totalTime->setText(texts.totalTime);
    l.bytesSent->setText(texts.bytesSent);
    l.requestHeaderSize->setText(texts.requestHeaderBytes);
    l.requestBodySize->setText(texts.requestBodyBytes);
    l.bytesReceived->setText(texts.bytesReceived);
    l.responseHeaderSize->setText(texts.responseHeaderBytes);
    l.responseBodySize->setText(texts.responseBodyBytes);
    l.totalBytes->setText(texts.totalBytes);
    l.requestStarted->setText(texts.requestStarted);
    l.requestFinished->setText(texts.requestSent);
    l.responseHeaderReceived->setText(texts.headersReceived);
    l.responseBodyReceived->setText(texts.bodyReceived);
    Q_EMIT figuresUpdated();
}

void StatisticsPanelController::viewDidAppear() {
    // Observation starts before the base class handles the appearance, and it stops after the base
    // class handles the closing.
    startObservingFlows();
    FlowScopedPanelController::viewDidAppear();
}

void StatisticsPanelController::popoverWillClose() {
    FlowScopedPanelController::popoverWillClose();
    stopObservingFlows();
}

void StatisticsPanelController::attachPopover(Popover& popover) {
    FlowScopedPanelController::attachPopover(popover);
    // Once the popover is detached, the "Drag away" tip is hidden, re-checked on each show and on
    // detaching.
    popover.setDetachable(true);
    connect(&popover, &Popover::didShow, this, &StatisticsPanelController::updateDetachTip);
    connect(&popover, &Popover::detached, this, &StatisticsPanelController::updateDetachTip);
}

void StatisticsPanelController::updateDetachTip() {
    if (m_detachTipLabel)
        m_detachTipLabel->setHidden(popover() && popover()->isDetached());
}

void StatisticsPanelController::startObservingFlows() {
    // Already observing: returning keeps a repeated viewDidAppear from connecting twice, which
    // would deliver each change twice.
    if (!m_flowObservations.empty())
        return;
    FlowStore& store = *core().store();
    m_flowObservations.push_back(
        connect(&store, &FlowStore::flowChanged, this, &StatisticsPanelController::flowChanged));
    // Many flows change in one batch: the figures are worked out once, after it.
    m_flowObservations.push_back(connect(&store, &FlowStore::batchApplied, this, [this] {
        // A batch that touched no figure leaves m_dirty false and costs no redraw.
        if (m_dirty)
            updateUI();
    }));
}

void StatisticsPanelController::stopObservingFlows() {
    for (const QMetaObject::Connection& connection : m_flowObservations)
        disconnect(connection);
    m_flowObservations.clear();
    // Clearing the flag also makes an update already scheduled by scheduleUpdate do nothing when
    // it fires.
    m_dirty = false;
}

void StatisticsPanelController::flowChanged(const std::shared_ptr<Flow>& flow,
                                            FlowChanges changes) {
    // Changes to fields the figures do not read, and flows outside the sums, are ignored.
    if (!(changes & statisticsChanges) || !m_sums.contains(*flow))
        return;
    m_sums.update(*flow);
    m_dirty = true;
    // Whichever comes first, the batch end or the scheduled pass, calls updateUI, which clears
    // m_dirty so the other one does nothing.
    scheduleUpdate();
}

// Changes announced outside a batch (a flow changed by hand) have no batch end: they are
// refreshed once the event loop comes round, together.
void StatisticsPanelController::scheduleUpdate() {
    if (m_updateScheduled)
        return;
    // Any number of changes before the event loop comes round share this single zero-delay
    // callback.
    m_updateScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_updateScheduled = false;
        if (m_dirty)
            updateUI();
    });
}

} // namespace wendax
