#pragma once

#include "Core/PredicateFilter.h"
#include "Core/WendaxSession.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace wendax {

class FlowStore;

// One saved filter of the sidebar: a name and its predicate filter. Editing renames it in
// place or gives it a new filter.
class PredicateFilterItem final : public QObject {
    Q_OBJECT
public:
    PredicateFilterItem(const std::shared_ptr<FlowStore>& store, const QString& name,
                        CompoundPredicate predicate);
    PredicateFilterItem(const QString& name, std::shared_ptr<PredicateFilter> filter);

    const QString& name() const { return m_name; }
    void setName(const QString& name);
    const std::shared_ptr<PredicateFilter>& filter() const { return m_filter; }
    void setFilter(std::shared_ptr<PredicateFilter> filter);

    // Same name, and a clone of the filter (which judges the stored flows afresh).
    std::shared_ptr<PredicateFilterItem> duplicate() const;

Q_SIGNALS:
    void nameChanged();
    void filterChanged();

private:
    QString m_name;
    std::shared_ptr<PredicateFilter> m_filter;
};

// The sidebar's list of saved filters, read from and written into the core's saved session
// record (its `filters`).
class PredicateFilterContainer final : public QObject {
    Q_OBJECT
public:
    using Items = QList<std::shared_ptr<PredicateFilterItem>>;

    // Items for the record's saved filters in order; entries whose predicate data does not
    // decode are dropped. With no entries at all, the "Browsers" and "Non-browsers" defaults.
    static std::shared_ptr<PredicateFilterContainer>
    loadFilters(const std::shared_ptr<FlowStore>& store, const WendaxSession& flowlessSession);

    explicit PredicateFilterContainer(Items children) : m_children(std::move(children)) {}

    const Items& children() const { return m_children; }
    void setChildren(Items children);

    // Writes the items into the record: same version, no flows, one filter entry per item
    // (an empty list when there are none).
    void saveFilters(WendaxSession& flowlessSession) const;

Q_SIGNALS:
    void childrenChanged();

private:
    Items m_children;
};

} // namespace wendax
