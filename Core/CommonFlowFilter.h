#pragma once

#include "Core/Flow.h"
#include "Core/FlowFilter.h"
#include "Core/FlowStore.h"
#include "Core/FlowStoreObserver.h"

#include <QObject>
#include <QSet>

#include <memory>

namespace wendax {

// Base of every flow filter: keeps `flowIds`, the flows it admits, current as a store
// observer. A subclass gives the progress at which a live flow is judged and the test.
// Filters are built with `make`, which judges the stored flows once the subclass is fully
// constructed (a base constructor cannot reach the subclass's overrides) and then registers
// the filter; the store holds it weakly, so it lives as long as its owner keeps it.
class CommonFlowFilter : public QObject, public FlowFilter, public FlowStoreObserver {
    Q_OBJECT

protected:
    // Only `make` can build a filter, so none escapes unjudged and unregistered.
    class Key {
        friend class CommonFlowFilter;
        Key() = default;
    };

public:
    template <typename Filter, typename... Args>
    static std::shared_ptr<Filter> make(FlowStore& store, Args&&... args) {
        auto filter = std::make_shared<Filter>(Key{}, std::forward<Args>(args)...);
        filter->judgeStoredFlows(store.flows());
        store.addObserver(std::static_pointer_cast<FlowStoreObserver>(filter));
        return filter;
    }

    const QSet<qint64>& flowIds() const final { return m_flowIds; }

    // The progress at which a live flow is judged.
    virtual Flow::Status activeStatus() const = 0;
    virtual bool filter(const Flow& flow) const = 0;

    // A live flow is judged only when its status is exactly activeStatus; a flow from a file
    // at every update. Never removes an id.
    void flowUpdated(const std::shared_ptr<Flow>& flow, bool isNew) override;
    void flowsRemoved(const QList<std::shared_ptr<Flow>>& flows) override;

Q_SIGNALS:
    // After flowIds changed (at most once per store call).
    void flowIdsChanged();

protected:
    explicit CommonFlowFilter(Key) {}

private:
    void judgeStoredFlows(const QList<std::shared_ptr<Flow>>& flows);

    QSet<qint64> m_flowIds;
};

} // namespace wendax
