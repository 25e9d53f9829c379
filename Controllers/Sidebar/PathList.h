#pragma once

#include "Core/URLHierarchy.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace wendax {

class FlowStore;

// The sidebar's host group: the hosts of the store's flows that pass the host search, with
// their paths below, or a single placeholder when none is left. Every change is announced
// row by row (parent null for the group itself) so a tree view follows without a reset.
class PathList final : public QObject {
    Q_OBJECT
public:
    using HostFilter = std::function<bool(const QString& hostValue)>;

    explicit PathList(FlowStore& store);

    URLHierarchy& urlHierarchy() const { return *m_urlHierarchy; }

    // Rows of the group: the shown hosts, or the placeholder alone.
    qsizetype rowCount() const { return m_placeholderShown ? 1 : m_hosts.size(); }
    // The entry at a row of the group; the placeholder when no host is shown.
    const std::shared_ptr<PathSegment>& child(qsizetype row) const {
        return m_placeholderShown ? m_emptyPathTreeItem : m_hosts[row];
    }
    const QList<std::shared_ptr<PathSegment>>& hosts() const { return m_hosts; }
    // Row of a shown host in the group; -1 otherwise.
    qsizetype rowOfHost(const PathSegment* host) const;
    // Whether a node hangs under a shown host (or is one).
    bool isShown(const PathSegment* segment) const;
    bool isEmptyPathTreeItem(const PathSegment* segment) const {
        return segment == m_emptyPathTreeItem.get();
    }

    // None shows every host.
    void setHostFilter(HostFilter filter) { m_hostFilter = std::move(filter); }
    // Recomputes the shown hosts from the tree and the host filter.
    void updateChildren();

Q_SIGNALS:
    void rowsAboutToBeInserted(wendax::PathSegment* parent, qsizetype first, qsizetype last);
    void rowsInserted(wendax::PathSegment* parent, qsizetype first, qsizetype last);
    void rowsAboutToBeRemoved(wendax::PathSegment* parent, qsizetype first, qsizetype last);
    void rowsRemoved(wendax::PathSegment* parent, qsizetype first, qsizetype last);

private:
    bool passes(const PathSegment& host) const {
        return !m_hostFilter || m_hostFilter(host.value());
    }
    void insertHost(qsizetype row, std::shared_ptr<PathSegment> host);
    void removeHost(qsizetype row);
    void setPlaceholderShown(bool shown);

    void segmentAboutToBeInserted(PathSegment* parent, qsizetype row);
    void segmentInserted(PathSegment* parent, qsizetype row);
    void segmentAboutToBeRemoved(PathSegment* parent, qsizetype row);
    void segmentRemoved(PathSegment* parent, qsizetype row);

    const std::shared_ptr<URLHierarchy> m_urlHierarchy;
    const std::shared_ptr<PathSegment> m_emptyPathTreeItem;
    QList<std::shared_ptr<PathSegment>> m_hosts;
    QSet<const PathSegment*> m_shownHosts;
    HostFilter m_hostFilter;
    bool m_placeholderShown = true;
    // Set between an announced removal and its end.
    bool m_removingBelowHost = false;
    qsizetype m_removingHostRow = -1;
};

} // namespace wendax
