/*
 * Keeps a filter's admitted flow ids in step with the store. Stored flows are judged once when the
 * filter is built, live flows as they update, and removed flows leave the set with at most one
 * signal per call.
 */
#include "Core/CommonFlowFilter.h"

namespace wendax {

void CommonFlowFilter::judgeStoredFlows(const QList<std::shared_ptr<Flow>>& flows) {
    const Flow::Status active = activeStatus();
    for (const auto& flow : flows) {
        if (flow->status() >= active && filter(*flow))
            m_flowIds.insert(flow->id());
    }
}

void CommonFlowFilter::flowUpdated(const std::shared_ptr<Flow>& flow, bool isNew) {
    Q_UNUSED(isNew);
    // A live flow is judged only in the update where its status equals the active one, so a later
    // update never judges it again; a flow with an origin is judged at every update.
    if (!flow->origin() && flow->status() != activeStatus())
        return;
    // An id already admitted is skipped here, so repeated updates of a passing flow send no
    // further signal.
    if (!filter(*flow) || m_flowIds.contains(flow->id()))
        return;
    m_flowIds.insert(flow->id());
    Q_EMIT flowIdsChanged();
}

void CommonFlowFilter::flowsRemoved(const QList<std::shared_ptr<Flow>>& flows) {
    // In place, one announcement per call: removing many flows stays linear.
    bool changed = false;
    for (const auto& flow : flows)
        changed |= m_flowIds.remove(flow->id());
    if (changed)
        Q_EMIT flowIdsChanged();
}

} // namespace wendax
