/*
 * Mirrors the store's filtered flows as list rows: m_rows holds the flows in the store's order and
 * m_rowOfId maps each flow id to its row, and the store's signals keep both in step. Signals about
 * the store's whole flows list only refresh the counts. Signals about the filtered list become
 * matching insert, remove or reset operations, and per-flow changes repaint a single row. Every
 * text and role value is computed from the flow on each data() call; nothing is cached.
 */
#include "Controllers/FlowList/FlowListModel.h"

#include <algorithm>

namespace wendax {

namespace {

// The parts of a flow a row shows; other changes leave the row as it is.
constexpr FlowChanges shownChanges = FlowChange::Error | FlowChange::Response;

} // namespace

FlowListModel::FlowListModel(std::shared_ptr<FlowStore> store, QObject* parent)
    : QAbstractListModel(parent), m_store(std::move(store)) {
    // Every handler dereferences the store, so a null store is never allowed.
    Q_ASSERT(m_store);
    FlowStore* s = m_store.get();
    connect(s, &FlowStore::flowsAppended, this, &FlowListModel::appended);
    connect(s, &FlowStore::flowsRemoved, this, &FlowListModel::removed);
    connect(s, &FlowStore::flowsAboutToBeReset, this, &FlowListModel::aboutToReset);
    connect(s, &FlowStore::flowsReset, this, &FlowListModel::reset);
    connect(s, &FlowStore::flowChanged, this, &FlowListModel::flowChanged);
    // Rows are filled before any view can attach, so no begin/end reset pair is needed here.
    reload();
}

FlowListModel::~FlowListModel() = default;

int FlowListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

std::shared_ptr<Flow> FlowListModel::flow(int row) const {
    return row >= 0 && row < m_rows.size() ? m_rows[row] : nullptr;
}

int FlowListModel::row(qint64 flowId) const {
    return m_rowOfId.value(flowId, -1);
}

// The order of checks matters: an error wins even over a received response, and a WebSocket
// upgrade is checked before the plain status code.
FlowStatusSlot FlowListModel::statusSlot(const Flow& flow) {
    if (flow.error())
        return FlowStatusSlot::error;
    const auto& response = flow.response();
    if (response && response->webSocket())
        return FlowStatusSlot::webSocket;
    if (!response)
        return FlowStatusSlot::waiting;
    return FlowStatusSlot::status;
}

QString FlowListModel::accessibleText(const Flow& flow) {
    const auto& request = *flow.request();
    QString slot;
    switch (statusSlot(flow)) {
    case FlowStatusSlot::error:
        slot = tr("error");
        break;
    case FlowStatusSlot::webSocket:
        slot = QStringLiteral("ws");
        break;
    case FlowStatusSlot::waiting:
        slot = tr("waiting");
        break;
    case FlowStatusSlot::status:
        slot = QString::number(flow.response()->statusCode());
        break;
    }
    // A finished GET of /a on host h with status 404 reads "GET h /a 404".
    return request.method() + u' ' + request.host() + u' ' + request.path() + u' ' + slot;
}

QVariant FlowListModel::data(const QModelIndex& index, int role) const {
    const auto f = index.isValid() ? flow(index.row()) : nullptr;
    if (!f)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return accessibleText(*f);
    case FlowIdRole:
        return f->id();
    case MethodRole:
        return f->request()->method();
    case HostRole:
        return f->request()->host();
    case PathRole:
        return f->request()->path();
    case StatusSlotRole:
        return QVariant::fromValue(statusSlot(*f));
    case StatusCodeRole:
        // Without a response this returns an invalid QVariant, so a delegate can tell "no code
        // yet" apart from any number.
        return f->response() ? QVariant(f->response()->statusCode()) : QVariant();
    default:
        return {};
    }
}

void FlowListModel::appended(FlowStore::List list, qsizetype first, qsizetype count) {
    // The full list is never shown, so its growth only changes the total count.
    if (list == FlowStore::List::flows) {
        Q_EMIT countsChanged();
        return;
    }
    const auto& source = m_store->filteredFlows();
    // An append must start right after the last row. For example, with 5 rows, first must be 5 and
    // first + count must fit within the store's filtered size.
    if (first != m_rows.size() || first + count > source.size()) {
        // Out of step with the store: start again from its list rather than show wrong rows.
        beginResetModel();
        reload();
        endResetModel();
        Q_EMIT countsChanged();
        return;
    }
    beginInsertRows({}, int(first), int(first + count - 1));
    m_rows.append(source.sliced(first, count));
    // Only the new rows need their ids mapped; earlier rows keep their numbers.
    mapRowsFrom(int(first));
    endInsertRows();
    Q_EMIT countsChanged();
}

void FlowListModel::removed(FlowStore::List list, const QList<qsizetype>& rows) {
    if (list == FlowStore::List::flows || rows.isEmpty()) {
        Q_EMIT countsChanged();
        return;
    }
    // Ids are unmapped first, while m_rows still holds the flows at the row numbers the store
    // reports.
    for (const qsizetype r : rows)
        if (r >= 0 && r < m_rows.size())
            m_rowOfId.remove(m_rows[r]->id());
    // Contiguous ranges from the bottom up, so the rows above keep their numbers meanwhile.
    qsizetype end = rows.size();
    // The rows are taken as ascending. For rows {2,3,7}, the first pass finds only 7 and removes
    // it. The next pass walks begin back to 0 and removes 2..3 in one range.
    while (end > 0) {
        qsizetype begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1)
            --begin;
        const qsizetype top = rows[begin];
        // The bottom is clamped to the last existing row, so a run reaching past the end removes
        // only what is there.
        const qsizetype bottom = std::min(rows[end - 1], m_rows.size() - 1);
        if (top >= 0 && top <= bottom) {
            beginRemoveRows({}, int(top), int(bottom));
            m_rows.remove(top, bottom - top + 1);
            endRemoveRows();
        }
        end = begin;
    }
    // Every row from the first removed one onward has moved up, so ids are remapped from there.
    // Remapping overwrites the stale row numbers those ids still had.
    mapRowsFrom(int(std::max<qsizetype>(rows.front(), 0)));
    Q_EMIT countsChanged();
}

void FlowListModel::aboutToReset(FlowStore::List list) {
    // m_resetting makes a repeated announcement open only one begin/end pair.
    if (list != FlowStore::List::filteredFlows || m_resetting)
        return;
    m_resetting = true;
    beginResetModel();
}

void FlowListModel::reset(FlowStore::List list) {
    if (list != FlowStore::List::filteredFlows)
        return;
    // A reset that arrives without an announcement still gets a complete begin/end pair.
    if (!m_resetting)
        beginResetModel();
    reload();
    m_resetting = false;
    endResetModel();
    Q_EMIT countsChanged();
}

void FlowListModel::flowChanged(const std::shared_ptr<Flow>& flow, FlowChanges changes) {
    // Only error and response changes alter what a row shows; any other change is ignored.
    if (!(changes & shownChanges))
        return;
    const int r = row(flow->id());
    if (r < 0)
        return;
    const QModelIndex index = this->index(r);
    Q_EMIT dataChanged(index, index,
                       {Qt::DisplayRole, Qt::AccessibleTextRole, StatusSlotRole, StatusCodeRole});
}

void FlowListModel::reload() {
    // The whole list is taken from the store and every id is mapped again from row 0.
    m_rows = m_store->filteredFlows();
    m_rowOfId.clear();
    mapRowsFrom(0);
}

void FlowListModel::mapRowsFrom(int first) {
    // The hash is reserved up to the full row count, so remapping many rows does not rehash along
    // the way.
    m_rowOfId.reserve(m_rows.size());
    for (int r = first; r < m_rows.size(); ++r)
        m_rowOfId.insert(m_rows[r]->id(), r);
}

} // namespace wendax
