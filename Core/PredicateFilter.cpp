/*
 * Ties saved predicates to flow filtering. A fixed table gives the flow status at which each known
 * key path is final, and PredicateFilter uses the latest such status over the paths its predicate
 * reads. It then evaluates a predicate compiled once at construction. It also builds the default
 * browser-detecting predicate.
 */
#include "Core/PredicateFilter.h"

namespace wendax {

const QList<std::pair<QString, Flow::Status>>& keyPathStatusTable() {
    using S = Flow::Status;
    // A function-local static, built once on the first call and shared by every caller.
    static const QList<std::pair<QString, Flow::Status>> table{
        {QStringLiteral("request.urlString"), S::requestHeaders},
        {QStringLiteral("request.url.scheme"), S::requestHeaders},
        {QStringLiteral("request.url.host"), S::requestHeaders},
        {QStringLiteral("request.url.path"), S::requestHeaders},
        {QStringLiteral("isImportedBoolString"), S::requestHeaders},
        {QStringLiteral("request.method"), S::requestHeaders},
        {QStringLiteral("request.body.size"), S::requestEnd},
        {QStringLiteral("request.body.string"), S::requestEnd},
        {QStringLiteral("response.body.size"), S::responseEnd},
        {QStringLiteral("response.body.string"), S::responseEnd},
        {QStringLiteral("response.statusCode"), S::responseHeaders},
        {QStringLiteral("request.headerLines"), S::requestHeaders},
        {QStringLiteral("response.headerLines"), S::responseHeaders},
    };
    return table;
}

std::optional<Flow::Status> statusForKeyPath(const QString& keyPath) {
    // A linear scan of the thirteen entries; a key path not in the table gives nullopt.
    for (const auto& [path, status] : keyPathStatusTable()) {
        if (path == keyPath)
            return status;
    }
    return std::nullopt;
}

Flow::Status PredicateFilter::activeStatusFor(const CompoundPredicate& predicate) {
    std::optional<Flow::Status> latest;
    for (const QString& keyPath : keyPathsOfPredicate(predicate)) {
        const auto status = statusForKeyPath(keyPath);
        // Relies on Status values being ordered by progress. Example: request.method
        // (requestHeaders) together with response.body.size (responseEnd) gives responseEnd; key
        // paths outside the table are ignored.
        if (status && (!latest || *status > *latest))
            latest = status;
    }
    return latest.value_or(Flow::Status::responseEnd);
}

std::shared_ptr<PredicateFilter> PredicateFilter::make(const std::shared_ptr<FlowStore>& store,
                                                       CompoundPredicate predicate) {
    return CommonFlowFilter::make<PredicateFilter>(*store, store, std::move(predicate));
}

PredicateFilter::PredicateFilter(Key key, const std::shared_ptr<FlowStore>& store,
                                 CompoundPredicate predicate)
    : CommonFlowFilter(key), m_store(store), m_predicate(std::move(predicate)),
      m_activeStatus(activeStatusFor(m_predicate)), m_compiled(m_predicate) {}

std::shared_ptr<PredicateFilter> PredicateFilter::clone() const {
    // The store is held weakly, so it is locked first; the copy gets the original predicate and is
    // compiled anew.
    const auto store = m_store.lock();
    return store ? make(store, m_predicate) : nullptr;
}

CompoundPredicate browserPredicate() {
    CompoundPredicate predicate;
    predicate.type = CompoundPredicate::Type::OR;
    // Header lines are compared as whole "Name: value" text, so each prefix includes the field
    // name and its separator.
    for (const char* prefix : {"User-Agent: Mozilla/", "User-Agent: Opera/"}) {
        ComparisonPredicate comparison;
        comparison.keyPath = QStringLiteral("request.headerLines");
        comparison.op = ComparisonPredicate::Operator::beginsWith;
        comparison.modifier = ComparisonPredicate::Modifier::any;
        comparison.caseInsensitive = true;
        comparison.value = QString::fromLatin1(prefix);
        predicate.subpredicates.emplace_back(std::move(comparison));
    }
    return predicate;
}

} // namespace wendax
