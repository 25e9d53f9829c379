/*
 * Keeps the sidebar's named filters and moves them to and from the session record. Loading decodes
 * each saved entry's predicate data into an item that builds its own PredicateFilter over the
 * shared store. Saving encodes each item's current predicate back, in list order. Items and the
 * container emit change signals when their members are replaced.
 */
#include "Core/PredicateFilterContainer.h"

namespace wendax {

PredicateFilterItem::PredicateFilterItem(const std::shared_ptr<FlowStore>& store,
                                         const QString& name, CompoundPredicate predicate)
    : m_name(name), m_filter(PredicateFilter::make(store, std::move(predicate))) {}

PredicateFilterItem::PredicateFilterItem(const QString& name,
                                         std::shared_ptr<PredicateFilter> filter)
    : m_name(name), m_filter(std::move(filter)) {}

// Emits on every call, even when the name is unchanged.
void PredicateFilterItem::setName(const QString& name) {
    m_name = name;
    Q_EMIT nameChanged();
}

void PredicateFilterItem::setFilter(std::shared_ptr<PredicateFilter> filter) {
    m_filter = std::move(filter);
    Q_EMIT filterChanged();
}

std::shared_ptr<PredicateFilterItem> PredicateFilterItem::duplicate() const {
    // clone returns null once the store is gone, and in that case the new item holds no filter.
    return std::make_shared<PredicateFilterItem>(m_name, m_filter->clone());
}

std::shared_ptr<PredicateFilterContainer>
PredicateFilterContainer::loadFilters(const std::shared_ptr<FlowStore>& store,
                                      const WendaxSession& flowlessSession) {
    // The defaults depend on the saved entries, not on how many decode: a list whose every
    // entry is damaged gives an empty group, an empty list the defaults.
    const QList<WendaxSession::Filter> entries =
        flowlessSession.filters.value_or(QList<WendaxSession::Filter>());
    Items items;
    if (entries.isEmpty()) {
        items.append(std::make_shared<PredicateFilterItem>(store, QStringLiteral("Browsers"),
                                                           browserPredicate()));
        // NOT with a single child, the whole browser OR, so it holds exactly when neither browser
        // prefix matches.
        CompoundPredicate nonBrowsers;
        nonBrowsers.type = CompoundPredicate::Type::NOT;
        nonBrowsers.subpredicates.emplace_back(browserPredicate());
        items.append(std::make_shared<PredicateFilterItem>(store, QStringLiteral("Non-browsers"),
                                                           std::move(nonBrowsers)));
    } else {
        for (const WendaxSession::Filter& entry : entries) {
            auto predicate = decodePredicateData(entry.nspredicateData);
            // A failed decode is skipped without a report, so the remaining entries keep their
            // order.
            if (predicate)
                items.append(std::make_shared<PredicateFilterItem>(store, entry.name,
                                                                   std::move(predicate.value())));
        }
    }
    return std::make_shared<PredicateFilterContainer>(std::move(items));
}

void PredicateFilterContainer::setChildren(Items children) {
    m_children = std::move(children);
    Q_EMIT childrenChanged();
}

void PredicateFilterContainer::saveFilters(WendaxSession& flowlessSession) const {
    QList<WendaxSession::Filter> filters;
    filters.reserve(m_children.size());
    for (const auto& item : m_children)
        filters.append({item->name(), encodePredicateData(item->filter()->predicate())});
    // The record's flows are cleared so it carries only filters, and its filters are replaced
    // wholesale rather than merged.
    flowlessSession.flows.reset();
    flowlessSession.filters = std::move(filters);
}

} // namespace wendax
