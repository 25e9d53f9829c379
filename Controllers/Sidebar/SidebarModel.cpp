/*
 * Presents three fixed top rows, the saved filter items and the PathList host tree as one
 * QAbstractItemModel. Each index's internal pointer records its parent: null for top rows, the
 * address of m_filterTag or m_hostsTag for their direct rows, otherwise the parent PathSegment.
 * segmentEntry uses that pointer to find a row's shared_ptr. Host-tree changes arrive as PathList
 * row signals and are forwarded as begin/end insert and remove calls. The filter list is held as
 * its own copy in m_items and reconciled by syncFilterItems whenever the container replaces its
 * children. Counts are never cached: data reads them on each call, and refreshCounts only emits
 * dataChanged.
 */
#include "Controllers/Sidebar/SidebarModel.h"

#include "Controllers/Sidebar/PathList.h"
#include "app/window/Appearance.h"

#include <QIcon>

#include <array>

namespace wendax {

PathSegmentPresentation presentPathSegment(const QString& value) {
    struct Scheme {
        QStringView prefix;
        const char* icon;
    };
    static constexpr std::array<Scheme, 4> schemes{{
        {u"http://", "server"},
        {u"ws://", "server"},
        {u"https://", "secureServer"},
        {u"wss://", "secureServer"},
    }};
    for (const Scheme& scheme : schemes) {
        if (value.startsWith(scheme.prefix))
            return {value.sliced(scheme.prefix.size()), QString::fromLatin1(scheme.icon)};
    }
    return {value, std::nullopt};
}

namespace {

QIcon hostIcon(const QString& name) {
    // Loaded once each and shared by every row.
    static const QIcon server = wendaxIcon(QStringLiteral("server"));
    static const QIcon secureServer = wendaxIcon(QStringLiteral("secureServer"));
    // Any name other than "server" yields the secure icon; presentPathSegment only produces these
    // two names.
    return name == QLatin1String("server") ? server : secureServer;
}

} // namespace

SidebarModel::SidebarModel(PredicateFilterContainer& container, PathList& pathList, QObject* parent)
    : QAbstractItemModel(parent), m_container(container), m_pathList(pathList),
      m_items(container.children()) {
    // m_items starts equal to the container's list, and each item's change signals are connected.
    for (const auto& item : std::as_const(m_items))
        watch(item);
    connect(&m_container, &PredicateFilterContainer::childrenChanged, this,
            &SidebarModel::syncFilterItems);
    connect(&m_pathList, &PathList::rowsAboutToBeInserted, this,
            [this](PathSegment* parent, qsizetype first, qsizetype last) {
                // PathList passes a null parent for host rows, which indexForParent maps to the
                // Hosts header. Each begin call must pair with the following end signal.
                beginInsertRows(indexForParent(parent), int(first), int(last));
            });
    connect(&m_pathList, &PathList::rowsInserted, this, [this] { endInsertRows(); });
    connect(&m_pathList, &PathList::rowsAboutToBeRemoved, this,
            [this](PathSegment* parent, qsizetype first, qsizetype last) {
                beginRemoveRows(indexForParent(parent), int(first), int(last));
            });
    connect(&m_pathList, &PathList::rowsRemoved, this, [this] { endRemoveRows(); });
}

QModelIndex SidebarModel::indexForParent(PathSegment* parent) const {
    return parent ? indexOf(parent) : hostsHeaderIndex();
}

// Returns a pointer into PathList's storage, or null for top rows, filter rows or out-of-range
// rows. Example: a host index tagged &m_hostsTag at row 3 reads m_pathList.child(3); a path under
// that host is tagged with the host segment and reads its children()[row].
const std::shared_ptr<PathSegment>* SidebarModel::segmentEntry(const QModelIndex& index) const {
    if (!index.isValid())
        return nullptr;
    const void* tag = parentTag(index);
    if (tag == &m_hostsTag) {
        if (index.row() >= m_pathList.rowCount())
            return nullptr;
        return &m_pathList.child(index.row());
    }
    if (!tag || tag == &m_filterTag)
        return nullptr;
    const auto& siblings = static_cast<const PathSegment*>(tag)->children();
    return index.row() < siblings.size() ? &siblings[index.row()] : nullptr;
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const {
    // rowCount bounds the row, and a pathSegment parent always has an entry, so
    // segmentEntry(parent) below is non-null.
    if (row < 0 || column != 0 || row >= rowCount(parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, nullptr);
    // Invalid kinds map to allFlows, and that case, like emptyTree, has no children.
    switch (kind(parent).value_or(Kind::allFlows)) {
    case Kind::filterHeader:
        return createIndex(row, column, &m_filterTag);
    case Kind::hostsHeader:
        return createIndex(row, column, &m_hostsTag);
    case Kind::pathSegment:
        return createIndex(row, column, segmentEntry(parent)->get());
    default:
        return {};
    }
}

QModelIndex SidebarModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    const void* tag = parentTag(child);
    if (!tag)
        return {};
    if (tag == &m_filterTag)
        return createIndex(filterHeaderRow, 0, nullptr);
    if (tag == &m_hostsTag)
        return createIndex(hostsHeaderRow, 0, nullptr);
    const auto* segment = static_cast<const PathSegment*>(tag);
    // The parent's own row comes from its position: a host through rowOfHost, a deeper segment
    // through urlHierarchy().rowOf with the grandparent as tag. A row of -1, for a segment no
    // longer listed, gives an invalid parent.
    if (!segment->parent()) {
        const qsizetype row = m_pathList.rowOfHost(segment);
        return row < 0 ? QModelIndex() : createIndex(int(row), 0, &m_hostsTag);
    }
    const qsizetype row = m_pathList.urlHierarchy().rowOf(segment);
    return row < 0 ? QModelIndex() : createIndex(int(row), 0, segment->parent());
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return 3;
    switch (kind(parent).value_or(Kind::allFlows)) {
    case Kind::filterHeader:
        return int(m_items.size());
    case Kind::hostsHeader:
        return int(m_pathList.rowCount());
    case Kind::pathSegment:
        return int(segmentEntry(parent)->get()->children().size());
    default:
        return 0;
    }
}

int SidebarModel::columnCount(const QModelIndex&) const {
    return 1;
}

std::optional<SidebarModel::Kind> SidebarModel::kind(const QModelIndex& index) const {
    // Indexes from another model, such as a proxy, are rejected.
    if (!index.isValid() || index.model() != this)
        return std::nullopt;
    const void* tag = parentTag(index);
    if (!tag) {
        switch (index.row()) {
        case allFlowsRow:
            return Kind::allFlows;
        case filterHeaderRow:
            return Kind::filterHeader;
        // Any other top row is the Hosts header, since rowCount allows top rows 0 to 2 only.
        default:
            return Kind::hostsHeader;
        }
    }
    if (tag == &m_filterTag)
        return Kind::filterItem;
    const auto* entry = segmentEntry(index);
    if (!entry)
        return std::nullopt;
    // An entry that PathList reports through isEmptyPathTreeItem is the "No Hosts" placeholder.
    return m_pathList.isEmptyPathTreeItem(entry->get()) ? Kind::emptyTree : Kind::pathSegment;
}

bool SidebarModel::isSelectable(const QModelIndex& index) const {
    const auto k = kind(index);
    return k == Kind::allFlows || k == Kind::filterItem || k == Kind::pathSegment;
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    const auto k = kind(index);
    if (!k)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (isSelectable(index))
        flags |= Qt::ItemIsSelectable;
    // All Flows, filter items and the placeholder are leaves, while headers and path segments can
    // have children.
    if (k == Kind::allFlows || k == Kind::filterItem || k == Kind::emptyTree)
        flags |= Qt::ItemNeverHasChildren;
    return flags;
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    const auto k = kind(index);
    if (!k)
        return {};
    if (role == KindRole)
        return int(*k);

    QString text;
    std::optional<qint64> count;
    std::optional<QString> icon;
    switch (*k) {
    case Kind::allFlows:
        text = tr("All Flows");
        break;
    case Kind::filterHeader:
        text = tr("Filters");
        break;
    case Kind::hostsHeader:
        text = tr("Hosts");
        break;
    case Kind::emptyTree:
        text = tr("No Hosts");
        break;
    case Kind::filterItem: {
        const PredicateFilterItem& item = *m_items[index.row()];
        text = item.name();
        // A filter item without a filter shows no count.
        if (item.filter())
            count = item.filter()->flowIds().size();
        break;
    }
    case Kind::pathSegment: {
        const PathSegment& segment = **segmentEntry(index);
        const PathSegmentPresentation shown = presentPathSegment(segment.value());
        text = shown.label;
        icon = shown.iconName;
        count = segment.flowIds().size();
        break;
    }
    }

    switch (role) {
    case Qt::DisplayRole:
        return text;
    case Qt::DecorationRole:
        return icon ? QVariant(hostIcon(*icon)) : QVariant();
    case CountRole:
        return count ? QVariant(*count) : QVariant();
    case Qt::AccessibleTextRole:
        if (!count)
            return text;
        // Example: "Foo" with count 1 reads "Foo, 1 flow", and with count 3 reads "Foo, 3 flows".
        return *count == 1 ? tr("%1, 1 flow").arg(text) : tr("%1, %2 flows").arg(text).arg(*count);
    default:
        return {};
    }
}

QModelIndex SidebarModel::indexOf(const PredicateFilterItem* item) const {
    // Searches m_items, the list as the view knows it, so an item not yet synced is not found.
    for (qsizetype row = 0; row < m_items.size(); ++row) {
        if (m_items[row].get() == item)
            return createIndex(int(row), 0, &m_filterTag);
    }
    return {};
}

QModelIndex SidebarModel::indexOf(const PathSegment* segment) const {
    if (!segment)
        return {};
    if (!segment->parent()) {
        const qsizetype row = m_pathList.rowOfHost(segment);
        return row < 0 ? QModelIndex() : createIndex(int(row), 0, &m_hostsTag);
    }
    // Deeper segments also need isShown; a path PathList does not show gets no index.
    if (!m_pathList.isShown(segment))
        return {};
    const qsizetype row = m_pathList.urlHierarchy().rowOf(segment);
    return row < 0 ? QModelIndex() : createIndex(int(row), 0, segment->parent());
}

std::shared_ptr<PredicateFilterItem> SidebarModel::filterItem(const QModelIndex& index) const {
    if (kind(index) != Kind::filterItem)
        return nullptr;
    return m_items[index.row()];
}

std::shared_ptr<PathSegment> SidebarModel::pathSegment(const QModelIndex& index) const {
    if (kind(index) != Kind::pathSegment)
        return nullptr;
    return *segmentEntry(index);
}

void SidebarModel::refreshCounts() {
    const QList<int> roles{CountRole, Qt::AccessibleTextRole};
    // An empty filter list has no valid range, so nothing is emitted for it.
    if (!m_items.isEmpty())
        Q_EMIT dataChanged(index(0, 0, filterHeaderIndex()),
                           index(int(m_items.size()) - 1, 0, filterHeaderIndex()), roles);
    const QModelIndex hosts = hostsHeaderIndex();
    // One range over the group repaints the whole outline, deeper rows included.
    Q_EMIT dataChanged(index(0, 0, hosts), index(rowCount(hosts) - 1, 0, hosts), roles);
}

void SidebarModel::watch(const std::shared_ptr<PredicateFilterItem>& item) {
    // The raw pointer is captured so the row is looked up when the signal fires. syncFilterItems
    // disconnects items as they are removed.
    const PredicateFilterItem* raw = item.get();
    connect(raw, &PredicateFilterItem::nameChanged, this, [this, raw] { itemChanged(raw); });
    connect(raw, &PredicateFilterItem::filterChanged, this, [this, raw] { itemChanged(raw); });
}

void SidebarModel::itemChanged(const PredicateFilterItem* item) {
    const QModelIndex index = indexOf(item);
    // Emitted without roles, so both the name and the count repaint.
    if (index.isValid())
        Q_EMIT dataChanged(index, index);
}

void SidebarModel::syncFilterItems() {
    // The container replaces its whole list; the view gets it as row removals, insertions
    // and moves by identity.
    const PredicateFilterContainer::Items& wanted = m_container.children();
    const QModelIndex header = filterHeaderIndex();
    // Removals go first and from the bottom up, so the remaining row numbers stay valid. Each
    // wanted position is then already right, moved up from below, or inserted.
    for (qsizetype row = m_items.size() - 1; row >= 0; --row) {
        if (wanted.contains(m_items[row]))
            continue;
        beginRemoveRows(header, int(row), int(row));
        disconnect(m_items.takeAt(row).get(), nullptr, this, nullptr);
        endRemoveRows();
    }
    for (qsizetype row = 0; row < wanted.size(); ++row) {
        const auto& item = wanted[row];
        if (row < m_items.size() && m_items[row] == item)
            continue;
        // The search starts at row because earlier rows already match, so from is always greater
        // than row. Each move is therefore upward, and row is the correct destination for both
        // beginMoveRows and QList::move. Example: with [A, B, C] and wanted [C, A, B], row 0 moves
        // C from 2 to 0, and rows 1 and 2 then match.
        const qsizetype from = m_items.indexOf(item, row);
        if (from < 0) {
            beginInsertRows(header, int(row), int(row));
            m_items.insert(row, item);
            watch(item);
            endInsertRows();
        } else {
            beginMoveRows(header, int(from), int(from), header, int(row));
            m_items.move(from, row);
            endMoveRows();
        }
    }
}

} // namespace wendax
