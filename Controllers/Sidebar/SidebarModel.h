#pragma once

#include "Core/PredicateFilterContainer.h"

#include <QAbstractItemModel>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace wendax {

class PathList;
class PathSegment;

// How a host or path row shows its entry: hosts lose their scheme behind a server icon;
// path components (and anything with another scheme) are shown whole without one.
struct PathSegmentPresentation {
    QString label;
    std::optional<QString> iconName; // "server" or "secureServer"
    friend bool operator==(const PathSegmentPresentation&,
                           const PathSegmentPresentation&) = default;
};
PathSegmentPresentation presentPathSegment(const QString& value);

// The sidebar's one tree: All Flows, the saved filters under their header, and the hosts
// with their paths under theirs. It follows the filter list and the host list by rows,
// never by a reset, so expansion and selection survive every change.
class SidebarModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class Kind { allFlows, filterHeader, filterItem, hostsHeader, emptyTree, pathSegment };
    enum Role {
        KindRole = Qt::UserRole + 1, // int(Kind)
        CountRole,                   // qint64; absent for rows without a count
    };

    static constexpr int allFlowsRow = 0;
    static constexpr int filterHeaderRow = 1;
    static constexpr int hostsHeaderRow = 2;

    SidebarModel(PredicateFilterContainer& container, PathList& pathList,
                 QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    std::optional<Kind> kind(const QModelIndex& index) const;
    bool isSelectable(const QModelIndex& index) const;
    QModelIndex allFlowsIndex() const { return index(allFlowsRow, 0); }
    QModelIndex filterHeaderIndex() const { return index(filterHeaderRow, 0); }
    QModelIndex hostsHeaderIndex() const { return index(hostsHeaderRow, 0); }
    QModelIndex indexOf(const PredicateFilterItem* item) const;
    QModelIndex indexOf(const PathSegment* segment) const;

    // The object behind a row, or null for rows of another kind.
    std::shared_ptr<PredicateFilterItem> filterItem(const QModelIndex& index) const;
    std::shared_ptr<PathSegment> pathSegment(const QModelIndex& index) const;

    // Counts are read when shown; this tells the views they may have changed.
    void refreshCounts();

private:
    // Internal pointers name a row's parent: none for the top level, one of the two tags for
    // the groups' direct rows, else the parent path segment.
    const void* parentTag(const QModelIndex& index) const { return index.internalPointer(); }
    const std::shared_ptr<PathSegment>* segmentEntry(const QModelIndex& index) const;
    QModelIndex indexForParent(PathSegment* parent) const;

    void syncFilterItems();
    void watch(const std::shared_ptr<PredicateFilterItem>& item);
    void itemChanged(const PredicateFilterItem* item);

    PredicateFilterContainer& m_container;
    PathList& m_pathList;
    PredicateFilterContainer::Items m_items; // as the view knows them
    const char m_filterTag = 0;
    const char m_hostsTag = 0;
};

} // namespace wendax
