/*
 * Keeps the store's flow lists and tells views and observers what changed. Flows enter through
 * addFlows, which gives them fresh ids inside a batch, or through update steps whose batches the
 * FlowUpdateQueue brackets with beginBatch and endBatch. Appends inside a batch only record their
 * first row; announcePendingAppends later reports each list's range as a single flowsAppended. The
 * filtered list and m_filteredIds grow one flow at a time in notifyFlowUpdated and are rebuilt
 * from the selected filters in updateFilteredFlows. removeFlows first announces pending appends,
 * so the rows in its removal signals match what views already know.
 */
#include "Core/FlowStore.h"

#include <QThread>

#include <array>

namespace wendax {

namespace {

// Both lookups scan this table, so each region needs an entry here; a missing one would reach
// Q_UNREACHABLE in rawValue.
constexpr std::array<std::pair<FlowStore::FilterRegionKey, QStringView>, 5> regionNames{{
    {FlowStore::FilterRegionKey::searchTextField, u"searchTextField"},
    {FlowStore::FilterRegionKey::filterBarProtocol, u"filterBarProtocol"},
    {FlowStore::FilterRegionKey::filterBarFileType, u"filterBarFileType"},
    {FlowStore::FilterRegionKey::filterBarIsImported, u"filterBarIsImported"},
    {FlowStore::FilterRegionKey::sidebar, u"sidebar"},
}};

} // namespace

// The match is exact; an unknown name gives none.
std::optional<FlowStore::FilterRegionKey> FlowStore::filterRegionKey(QStringView rawValue) {
    for (const auto& [key, name] : regionNames)
        if (name == rawValue)
            return key;
    return std::nullopt;
}

QString FlowStore::rawValue(FilterRegionKey key) {
    for (const auto& [k, name] : regionNames)
        if (k == key)
            return name.toString();
    Q_UNREACHABLE();
}

FlowStore::FlowStore(int updateIntervalMs) : m_updates(updateIntervalMs) {
    // Registering List lets it travel through queued signal connections.
    qRegisterMetaType<FlowStore::List>();
    // These connections bracket each batch of update steps, so the batch's appends are announced
    // at its end.
    connect(&m_updates, &FlowUpdateQueue::batchAboutToRun, this, &FlowStore::beginBatch);
    connect(&m_updates, &FlowUpdateQueue::batchFinished, this, &FlowStore::endBatch);
}

FlowStore::~FlowStore() = default;

void FlowStore::setRecording(bool recording) {
    if (m_recording == recording)
        return;
    m_recording = recording;
    Q_EMIT recordingChanged(recording);
}

void FlowStore::addObserver(const std::shared_ptr<FlowStoreObserver>& observer) {
    if (observer)
        m_observers.push_back(Observer{observer, nullptr, {}});
}

// A plain observer is called only while its lifetime object exists; the QPointer becomes null when
// that object is destroyed.
void FlowStore::addObserver(FlowStoreObserver* observer, QObject* lifetime) {
    if (observer && lifetime)
        m_observers.push_back(Observer{{}, observer, lifetime});
}

template <typename Call> void FlowStore::forEachObserver(Call call) {
    // Gone observers are erased only by the outermost call, because erasing while an outer loop is
    // still indexing would shift its entries.
    ++m_observerCallDepth;
    bool sawGone = false;
    // Indexed: an observer may add observers while being called.
    for (std::size_t i = 0; i < m_observers.size(); ++i) {
        if (m_observers[i].plain) {
            if (m_observers[i].lifetime)
                call(*m_observers[i].plain);
            else
                sawGone = true;
        } else if (const auto observer = m_observers[i].shared.lock()) {
            call(*observer);
        } else {
            sawGone = true;
        }
    }
    if (--m_observerCallDepth == 0 && sawGone)
        std::erase_if(m_observers, [](const Observer& o) {
            return o.plain ? o.lifetime.isNull() : o.shared.expired();
        });
}

void FlowStore::setSelectedFilters(FilterRegionKey region, FilterList filters) {
    m_selectedFilters[region] = std::move(filters);
}

void FlowStore::removeSelectedFilters(FilterRegionKey region) {
    m_selectedFilters.erase(region);
}

// A flow passes when every region has at least one filter listing its id. Example: region A has
// filters {1,2} and {3}, region B has {2,3}; id 2 passes, while id 1 fails at B. With no regions
// selected, every id passes.
bool FlowStore::passesSelectedFilters(qint64 id) const {
    for (const auto& [region, filters] : m_selectedFilters) {
        const bool admitted = std::any_of(filters.cbegin(), filters.cend(), [id](const auto& f) {
            return f && f->flowIds().contains(id);
        });
        if (!admitted)
            return false;
    }
    return true;
}

void FlowStore::append(List which, const std::shared_ptr<Flow>& flow) {
    auto& target = list(which);
    auto& pending = pendingAppend(which);
    // Only the first unannounced row is recorded. Example: a list of 10 rows with three appends in
    // one batch keeps 10 as its pending row and is announced as first 10, count 3.
    if (!pending)
        pending = target.size();
    target.append(flow);
    // Outside a batch, each append is announced at once.
    if (m_batchDepth == 0)
        announcePendingAppends();
}

void FlowStore::announcePendingAppends() {
    for (const List which : {List::flows, List::filteredFlows}) {
        auto& pending = pendingAppend(which);
        if (!pending)
            continue;
        const qsizetype first = *pending;
        pending.reset();
        const qsizetype count = list(which).size() - first;
        // A range that came to nothing is not announced.
        if (count > 0)
            Q_EMIT flowsAppended(which, first, count);
    }
}

void FlowStore::beginBatch() {
    ++m_batchDepth;
}

void FlowStore::endBatch() {
    // With nested batches, only the outermost end announces and emits batchApplied.
    if (--m_batchDepth == 0) {
        announcePendingAppends();
        Q_EMIT batchApplied();
    }
}

void FlowStore::notifyFlowUpdated(const std::shared_ptr<Flow>& flow, bool isNew) {
    // Observers hear about every update, including updates to flows already in the filtered list.
    forEachObserver([&](FlowStoreObserver& observer) { observer.flowUpdated(flow, isNew); });
    const qint64 id = flow->id();
    // A shown flow is not appended twice; one that stops passing stays shown until
    // updateFilteredFlows.
    if (m_filteredIds.contains(id))
        return;
    // An observer may have removed it meanwhile; only kept flows can be shown.
    if (m_flowTable.value(id) != flow)
        return;
    if (!passesSelectedFilters(id))
        return;
    m_filteredIds.insert(id);
    append(List::filteredFlows, flow);
}

void FlowStore::updateFilteredFlows() {
    // Pending appends are announced first, so views hold the old row count when the reset begins.
    announcePendingAppends();
    QSet<qint64> ids;
    FlowList filtered;
    if (m_selectedFilters.empty()) {
        ids.reserve(m_flowTable.size());
        for (auto it = m_flowTable.cbegin(); it != m_flowTable.cend(); ++it)
            ids.insert(it.key());
        filtered = m_flows;
    } else {
        bool first = true;
        // The ids start as the first region's union and are intersected with each later region's;
        // once they are empty, no further region can admit anything.
        for (const auto& [region, filters] : m_selectedFilters) {
            QSet<qint64> admitted;
            for (const auto& filter : filters)
                if (filter)
                    admitted.unite(filter->flowIds());
            if (first)
                ids = std::move(admitted);
            else
                ids.intersect(admitted);
            first = false;
            if (ids.isEmpty())
                break;
        }
        filtered.reserve(ids.size());
        // The filtered list follows the order of m_flows, not the order of the filters' ids.
        for (const auto& flow : std::as_const(m_flows))
            if (ids.contains(flow->id()))
                filtered.append(flow);
        // Ids of flows that are no longer kept match nothing.
        if (ids.size() != filtered.size()) {
            // Example: filters list ids {4, 9} but only 4 is kept; the ids become {4}, so
            // m_filteredIds names kept flows only.
            QSet<qint64> kept;
            kept.reserve(filtered.size());
            for (const auto& flow : std::as_const(filtered))
                kept.insert(flow->id());
            ids = std::move(kept);
        }
    }
    Q_EMIT flowsAboutToBeReset(List::filteredFlows);
    m_filteredIds = std::move(ids);
    m_filteredFlows = std::move(filtered);
    Q_EMIT flowsReset(List::filteredFlows);
}

void FlowStore::removeFlows(const std::optional<FlowList>& flows) {
    // With no list given, the whole list is copied, so removal works on a snapshot while m_flows
    // is replaced.
    const FlowList toRemove = flows ? *flows : m_flows;
    if (toRemove.isEmpty())
        return;
    announcePendingAppends();

    QSet<qint64> removed;
    // Only the flow kept under its id is removed; null entries, flows no longer kept and
    // duplicates add nothing.
    for (const auto& flow : toRemove)
        if (flow && m_flowTable.value(flow->id()) == flow)
            removed.insert(flow->id());

    if (!removed.isEmpty()) {
        QList<qsizetype> rows;
        FlowList remaining;
        remaining.reserve(m_flows.size() - removed.size());
        for (qsizetype row = 0; row < m_flows.size(); ++row) {
            if (removed.contains(m_flows[row]->id()))
                rows.append(row);
            else
                remaining.append(m_flows[row]);
        }

        // The filtered list takes the order of `flows` again; when that moves a row, the
        // change is a reset rather than a removal.
        QList<qsizetype> filteredRows;
        FlowList filteredRemaining;
        for (qsizetype row = 0; row < m_filteredFlows.size(); ++row) {
            if (removed.contains(m_filteredFlows[row]->id()))
                filteredRows.append(row);
            else
                filteredRemaining.append(m_filteredFlows[row]);
        }
        FlowList filteredInOrder;
        filteredInOrder.reserve(filteredRemaining.size());
        for (const auto& flow : std::as_const(remaining))
            if (m_filteredIds.contains(flow->id()))
                filteredInOrder.append(flow);
        // Example: flows [1,2,3] with filtered [3,1], because 3 passed first; removing 2 leaves
        // filtered [1,3] in order, which differs from [3,1], so a reset is announced.
        const bool reorders = filteredInOrder != filteredRemaining;

        Q_EMIT flowsAboutToBeRemoved(List::flows, rows);
        if (reorders)
            Q_EMIT flowsAboutToBeReset(List::filteredFlows);
        else if (!filteredRows.isEmpty())
            Q_EMIT flowsAboutToBeRemoved(List::filteredFlows, filteredRows);

        // The state changes only between the "about to" signals and the done signals.
        for (const qint64 id : std::as_const(removed)) {
            m_flowTable.remove(id);
            m_filteredIds.remove(id);
        }
        m_flows = std::move(remaining);
        m_filteredFlows = std::move(filteredInOrder);

        Q_EMIT flowsRemoved(List::flows, rows);
        if (reorders)
            Q_EMIT flowsReset(List::filteredFlows);
        else if (!filteredRows.isEmpty())
            Q_EMIT flowsRemoved(List::filteredFlows, filteredRows);
    }

    // Observers get the whole requested list, even flows that were not kept, and even when nothing
    // was removed.
    forEachObserver([&](FlowStoreObserver& observer) { observer.flowsRemoved(toRemove); });
}

void FlowStore::addFlows(const FlowList& flows, const Flow::Origin& origin) {
    if (flows.isEmpty())
        return;
    // Ids run upward from base + 1; a base of 41 with three flows gives 42, 43 and 44.
    const qint64 base = m_idCounter.reserve(flows.size());
    // The batch turns all the appends below into one flowsAppended per list.
    beginBatch();
    for (qsizetype i = 0; i < flows.size(); ++i) {
        const auto& flow = flows[i];
        flow->setId(base + 1 + i);
        // A flow that already has an origin keeps it.
        if (!flow->origin())
            flow->setOrigin(origin);
        append(List::flows, flow);
        // The table entry must exist before notifyFlowUpdated, which shows only flows the table
        // holds.
        m_flowTable.insert(flow->id(), flow);
        notifyFlowUpdated(flow, true);
    }
    endBatch();
}

void FlowStore::announceChanges(const std::shared_ptr<Flow>& flow) {
    // Nothing is emitted when the flow reports no changes.
    if (const FlowChanges changes = flow->takeChanges())
        Q_EMIT flowChanged(flow, changes);
}

qsizetype FlowStore::applyPendingUpdates() {
    return m_updates.flush();
}

} // namespace wendax
