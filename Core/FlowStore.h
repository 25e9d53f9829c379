#pragma once

#include "Core/AtomicInteger.h"
#include "Core/Flow.h"
#include "Core/FlowFilter.h"
#include "Core/FlowStoreObserver.h"
#include "Core/FlowUpdateQueue.h"
#include "Core/ProxyServerDelegate.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <map>
#include <memory>
#include <optional>

namespace wendax {

// Owner of every recorded flow. Engine reports (any one engine thread) are turned into
// update steps that run on the main thread in report order, in batches; everything else
// here is main-thread only. The engine holds the store as a weak ProxyServerDelegate, so
// create it with std::make_shared.
//
// List announcements: appends to a list are announced after the fact with `flowsAppended`
// (once per batch of update steps, or per addFlows call), so a view keeps its own row
// count; removals and resets come with "about to" signals while the list is still intact.
// Announcements of pending appends are always made before any removal or reset.
class FlowStore : public QObject, public ProxyServerDelegate {
    Q_OBJECT
public:
    enum class FilterRegionKey {
        searchTextField,
        filterBarProtocol,
        filterBarFileType,
        filterBarIsImported,
        sidebar,
    };
    static std::optional<FilterRegionKey> filterRegionKey(QStringView rawValue);
    static QString rawValue(FilterRegionKey key);

    using FilterList = QList<std::shared_ptr<FlowFilter>>;
    using SelectedFilters = std::map<FilterRegionKey, FilterList>;
    using FlowList = QList<std::shared_ptr<Flow>>;

    enum class List { flows, filteredFlows };
    Q_ENUM(List)

    explicit FlowStore(int updateIntervalMs = FlowUpdateQueue::defaultIntervalMs);
    ~FlowStore() override;

    const FlowList& flows() const { return m_flows; }
    const FlowList& filteredFlows() const { return m_filteredFlows; }
    const QSet<qint64>& filteredIds() const { return m_filteredIds; }
    // The kept flow with this id, or null.
    std::shared_ptr<Flow> flow(qint64 id) const { return m_flowTable.value(id); }
    // The last id handed out.
    qint64 lastFlowId() const { return m_idCounter.value(); }

    bool recording() const { return m_recording; }
    void setRecording(bool recording);

    // Observers are held weakly and called in the order they were added.
    void addObserver(const std::shared_ptr<FlowStoreObserver>& observer);
    // For an observer that lives as long as `lifetime`, a QObject (usually itself).
    void addObserver(FlowStoreObserver* observer, QObject* lifetime);

    const SelectedFilters& selectedFilters() const { return m_selectedFilters; }
    // Changing the selection takes effect at the next updateFilteredFlows().
    void setSelectedFilters(FilterRegionKey region, FilterList filters);
    void removeSelectedFilters(FilterRegionKey region);
    virtual void updateFilteredFlows();

    // Removes these flows (all flows when none are given) and tells the observers.
    void removeFlows(const std::optional<FlowList>& flows = std::nullopt);
    // Keeps flows read from a file or restored at start, with fresh ids.
    void addFlows(const FlowList& flows, const Flow::Origin& origin);
    // Tells the observers about one flow, then admits it to filteredFlows when it passes.
    void notifyFlowUpdated(const std::shared_ptr<Flow>& flow, bool isNew);

    // Announces, with flowChanged, what was changed on a kept flow outside the update steps
    // (an error set at stop, a saved body path).
    void announceChanges(const std::shared_ptr<Flow>& flow);

    // Applies every pending update step now (stop, quit). Returns the number applied.
    qsizetype applyPendingUpdates();

    // Engine thread: drops the working copies of exchanges that can no longer report
    // (call once the server that made them is gone).
    void discardProcessingFlows();

    // ProxyServerDelegate (engine thread).
    qint64 requestHeadReceived(const HTTPRequestHead& head) override;
    std::optional<InterceptedResponse> requestCompleted(QByteArray& body, HTTPRequestHead& head,
                                                        qint64 id) override;
    void requestBodySent(qint64 sent, qint64 expected, qint64 id) override;
    void responseBodyReceived(qint64 received, qint64 expected, qint64 id) override;
    void responseHeadReceived(const HTTPResponseHead& head, bool isWebSocket, qint64 id) override;
    void responseStreamingStarted(qint64 id) override;
    void responseCompleted(QByteArray& body, HTTPResponseHead& head, qint64 id) override;
    void responseStreamEnded(qint64 id) override;
    void flowFailed(QString error, qint64 id) override;
    void webSocketMessageReceived(Flow::WebSocket::Sender sender,
                                  const Flow::WebSocket::Message::Content& content,
                                  qint64 id) override;
    void webSocketClosed(Flow::WebSocket::Sender sender,
                         const Flow::WebSocket::CloseMessage::Content& content, qint64 id) override;

Q_SIGNALS:
    // A kept flow changed; `changes` names the parts.
    void flowChanged(const std::shared_ptr<Flow>& flow, wendax::FlowChanges changes);
    void flowsAppended(FlowStore::List list, qsizetype first, qsizetype count);
    // Ascending rows of the list as it is before / was before the removal.
    void flowsAboutToBeRemoved(FlowStore::List list, const QList<qsizetype>& rows);
    void flowsRemoved(FlowStore::List list, const QList<qsizetype>& rows);
    void flowsAboutToBeReset(FlowStore::List list);
    void flowsReset(FlowStore::List list);
    void recordingChanged(bool recording);
    // After each batch of update steps (or import) has been applied and announced: views
    // that summarise many flows refresh once here instead of once per flow.
    void batchApplied();

private:
    struct Observer {
        std::weak_ptr<FlowStoreObserver> shared;
        FlowStoreObserver* plain = nullptr;
        QPointer<QObject> lifetime;
    };
    using Step = FlowUpdateQueue::Step;

    FlowList& list(List which) { return which == List::flows ? m_flows : m_filteredFlows; }
    std::optional<qsizetype>& pendingAppend(List which) {
        return m_pendingAppend[which == List::flows ? 0 : 1];
    }
    void append(List which, const std::shared_ptr<Flow>& flow);
    void announcePendingAppends();
    void beginBatch();
    void endBatch();
    bool passesSelectedFilters(qint64 id) const;
    template <typename Call> void forEachObserver(Call call);

    // Engine side.
    void hand(Step step) { m_updates.enqueue(std::move(step)); }
    std::shared_ptr<Flow> processingFlow(qint64 id) const { return m_processingFlows.value(id); }
    std::shared_ptr<Flow> takeProcessingFlow(qint64 id) { return m_processingFlows.take(id); }

    // Main-thread steps.
    void insertNewFlow(const std::shared_ptr<Flow>& flow);
    // Runs `change` on the kept flow with this id, if any, then announces what it reports.
    template <typename Change> void updateFlow(qint64 id, bool tellObservers, Change change);

    AtomicInteger m_idCounter;
    std::vector<Observer> m_observers;
    QHash<qint64, std::shared_ptr<Flow>> m_flowTable;
    QHash<qint64, std::shared_ptr<Flow>> m_processingFlows; // engine thread only
    QSet<qint64> m_filteredIds;
    FlowList m_filteredFlows;
    FlowList m_flows;
    bool m_recording = false;
    SelectedFilters m_selectedFilters;
    FlowUpdateQueue m_updates;
    int m_batchDepth = 0;
    int m_observerCallDepth = 0;
    std::optional<qsizetype> m_pendingAppend[2];
};

} // namespace wendax

Q_DECLARE_METATYPE(wendax::FlowStore::List)
