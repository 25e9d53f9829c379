/*
 * Mirrors the store's URL tree as the sidebar's host group. Only hosts that pass the host filter
 * are shown, and a placeholder row stands in when none do. The tree's four segment signals are
 * relayed. A change under a shown host passes straight through with the same parent and row. A
 * host-level change becomes an insertion into, or removal from, m_hosts at the host's shown row.
 * insertHost and removeHost update m_hosts and m_shownHosts together, and the two removal fields
 * carry what an about-to-be-removed signal learned over to its matching removed signal.
 */
#include "Controllers/Sidebar/PathList.h"

#include "Core/FlowStore.h"

namespace wendax {

// No filter is set yet, so every host starts out shown. The placeholder starts out shown only when
// the tree has no hosts, and no row signals are emitted here.
PathList::PathList(FlowStore& store)
    : m_urlHierarchy(URLHierarchy::make(store)),
      m_emptyPathTreeItem(std::make_shared<PathSegment>(QString())) {
    for (const auto& host : m_urlHierarchy->children()) {
        m_hosts.append(host);
        m_shownHosts.insert(host.get());
    }
    m_placeholderShown = m_hosts.isEmpty();
    connect(m_urlHierarchy.get(), &URLHierarchy::segmentAboutToBeInserted, this,
            &PathList::segmentAboutToBeInserted);
    connect(m_urlHierarchy.get(), &URLHierarchy::segmentInserted, this, &PathList::segmentInserted);
    connect(m_urlHierarchy.get(), &URLHierarchy::segmentAboutToBeRemoved, this,
            &PathList::segmentAboutToBeRemoved);
    connect(m_urlHierarchy.get(), &URLHierarchy::segmentRemoved, this, &PathList::segmentRemoved);
}

// A linear search over the shown hosts.
qsizetype PathList::rowOfHost(const PathSegment* host) const {
    for (qsizetype row = 0; row < m_hosts.size(); ++row) {
        if (m_hosts[row].get() == host)
            return row;
    }
    return -1;
}

// Climbs to the top segment, a host, and checks whether that host is shown. The placeholder has no
// parent and is not in the set, so it counts as not shown.
bool PathList::isShown(const PathSegment* segment) const {
    while (segment && segment->parent())
        segment = segment->parent();
    return segment && m_shownHosts.contains(segment);
}

// The placeholder is row 0 of the group, with a null parent. Nothing is emitted when the state is
// unchanged.
void PathList::setPlaceholderShown(bool shown) {
    if (shown == m_placeholderShown)
        return;
    if (shown) {
        Q_EMIT rowsAboutToBeInserted(nullptr, 0, 0);
        m_placeholderShown = true;
        Q_EMIT rowsInserted(nullptr, 0, 0);
    } else {
        Q_EMIT rowsAboutToBeRemoved(nullptr, 0, 0);
        m_placeholderShown = false;
        Q_EMIT rowsRemoved(nullptr, 0, 0);
    }
}

// The placeholder is removed first, so a first host goes in at row 0 of an empty group.
void PathList::insertHost(qsizetype row, std::shared_ptr<PathSegment> host) {
    setPlaceholderShown(false);
    Q_EMIT rowsAboutToBeInserted(nullptr, row, row);
    m_shownHosts.insert(host.get());
    m_hosts.insert(row, std::move(host));
    Q_EMIT rowsInserted(nullptr, row, row);
}

// The placeholder comes back once the last host leaves, so the group never reports zero rows.
void PathList::removeHost(qsizetype row) {
    Q_EMIT rowsAboutToBeRemoved(nullptr, row, row);
    m_shownHosts.remove(m_hosts.takeAt(row).get());
    Q_EMIT rowsRemoved(nullptr, row, row);
    if (m_hosts.isEmpty())
        setPlaceholderShown(true);
}

void PathList::updateChildren() {
    const auto& all = m_urlHierarchy->children();
    QSet<const PathSegment*> wanted;
    for (const auto& host : all) {
        if (passes(*host))
            wanted.insert(host.get());
    }
    // Both lists keep the tree's order, so dropping the hosts that go and then adding the
    // new ones where they belong never moves a row.
    for (qsizetype row = m_hosts.size() - 1; row >= 0; --row) {
        if (!wanted.contains(m_hosts[row].get()))
            removeHost(row);
    }
    qsizetype row = 0;
    // Example: shown [a, c], tree [a, b, c, d], and the filter keeps only b and c. Removal drops
    // a, leaving [c]. Then b goes in at row 0, c already sits at row 1, and d is skipped.
    for (const auto& host : all) {
        if (!wanted.contains(host.get()))
            continue;
        if (row >= m_hosts.size() || m_hosts[row] != host)
            insertHost(row, host);
        ++row;
    }
}

void PathList::segmentAboutToBeInserted(PathSegment* parent, qsizetype row) {
    // A new host is judged once it is in the tree (segmentInserted).
    if (parent && isShown(parent))
        Q_EMIT rowsAboutToBeInserted(parent, row, row);
}

// For a host, `row` indexes the tree. Its shown row counts the shown hosts before it, and this
// happens before insertHost adds the host to m_shownHosts.
void PathList::segmentInserted(PathSegment* parent, qsizetype row) {
    if (parent) {
        if (isShown(parent))
            Q_EMIT rowsInserted(parent, row, row);
        return;
    }
    const auto& all = m_urlHierarchy->children();
    const std::shared_ptr<PathSegment>& host = all[row];
    if (!passes(*host))
        return;
    // Shown hosts before it in the tree's order.
    qsizetype shownRow = 0;
    for (qsizetype i = 0; i < row; ++i) {
        if (m_shownHosts.contains(all[i].get()))
            ++shownRow;
    }
    insertHost(shownRow, host);
}

// Runs while the segment is still in the tree, so its state is recorded here. A host that is not
// shown gives row -1, and segmentRemoved then does nothing.
void PathList::segmentAboutToBeRemoved(PathSegment* parent, qsizetype row) {
    if (parent) {
        m_removingBelowHost = isShown(parent);
        if (m_removingBelowHost)
            Q_EMIT rowsAboutToBeRemoved(parent, row, row);
        return;
    }
    m_removingHostRow = rowOfHost(m_urlHierarchy->children()[row].get());
}

void PathList::segmentRemoved(PathSegment* parent, qsizetype row) {
    if (parent) {
        if (std::exchange(m_removingBelowHost, false))
            Q_EMIT rowsRemoved(parent, row, row);
        return;
    }
    // The exchange also resets the field for the next removal.
    if (const qsizetype hostRow = std::exchange(m_removingHostRow, -1); hostRow >= 0)
        removeHost(hostRow);
}

} // namespace wendax
