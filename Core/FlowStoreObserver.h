#pragma once

#include <QList>

#include <memory>

namespace wendax {

class Flow;

// Told by the store, on the main thread, about kept flows. Both operations are optional.
class FlowStoreObserver {
public:
    virtual ~FlowStoreObserver() = default;
    // After each applied update of a kept flow; `isNew` for the update that added it.
    virtual void flowUpdated(const std::shared_ptr<Flow>& flow, bool isNew) {
        Q_UNUSED(flow);
        Q_UNUSED(isNew);
    }
    // After each removal, with the flows the caller asked to remove.
    virtual void flowsRemoved(const QList<std::shared_ptr<Flow>>& flows) { Q_UNUSED(flows); }
};

} // namespace wendax
