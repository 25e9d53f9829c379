#pragma once

#include "Core/CommonFlowFilter.h"
#include "Core/Predicate.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace wendax {

// The key paths a saved filter can read, in editor order, with the progress at which each
// value is final.
const QList<std::pair<QString, Flow::Status>>& keyPathStatusTable();
std::optional<Flow::Status> statusForKeyPath(const QString& keyPath);

// A saved filter's test: a compound predicate over the flow's key paths. A live flow is
// judged once every key path the predicate reads has its final value.
class PredicateFilter final : public CommonFlowFilter {
    Q_OBJECT
public:
    static std::shared_ptr<PredicateFilter> make(const std::shared_ptr<FlowStore>& store,
                                                 CompoundPredicate predicate);
    PredicateFilter(Key key, const std::shared_ptr<FlowStore>& store, CompoundPredicate predicate);

    // The latest status of the table's key paths the predicate reads; responseEnd when it
    // reads none of them.
    static Flow::Status activeStatusFor(const CompoundPredicate& predicate);

    Flow::Status activeStatus() const override { return m_activeStatus; }
    bool filter(const Flow& flow) const override { return m_compiled.evaluate(flow); }
    const CompoundPredicate& predicate() const { return m_predicate; }

    // A new filter with the same predicate over the same store, judging its flows afresh;
    // null once the store is gone.
    std::shared_ptr<PredicateFilter> clone() const;

private:
    // Weak: the store holds selected filters strongly, and a strong pointer back would keep
    // both alive forever.
    const std::weak_ptr<FlowStore> m_store;
    const CompoundPredicate m_predicate;
    const Flow::Status m_activeStatus;
    const CompiledPredicate m_compiled;
};

// OR of ANY request header line beginning, ignoring case, with "User-Agent: Mozilla/" or
// "User-Agent: Opera/". A new predicate on each call.
CompoundPredicate browserPredicate();

} // namespace wendax
