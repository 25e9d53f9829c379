#pragma once

#include "Core/FlowStore.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

#include <memory>

namespace wendax {

// What the status slot at the end of a row shows.
enum class FlowStatusSlot {
    error,     // the flow failed
    webSocket, // the response switched to WebSocket
    waiting,   // no response yet
    status,    // the response's status code
};

// The rows of the flow list: exactly the store's filtered flows, in their order. Follows the
// store's announcements (appends, removals, resets, per-flow changes) with the matching row
// operations, and builds every text when asked for it.
class FlowListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        FlowIdRole = Qt::UserRole + 1,
        MethodRole,
        HostRole,
        PathRole,
        StatusSlotRole, // a FlowStatusSlot
        StatusCodeRole, // the response's code, when there is a response
    };

    explicit FlowListModel(std::shared_ptr<FlowStore> store, QObject* parent = nullptr);
    ~FlowListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The flow of a row, or null when the row is out of range.
    std::shared_ptr<Flow> flow(int row) const;
    // The row of a listed flow, or -1.
    int row(qint64 flowId) const;
    // What the status slot of a flow's row shows.
    static FlowStatusSlot statusSlot(const Flow& flow);
    // The row's texts in reading order: method, host, path and the status slot's text.
    static QString accessibleText(const Flow& flow);

    const std::shared_ptr<FlowStore>& store() const { return m_store; }

Q_SIGNALS:
    // After each completed change of the rows (append, removal or reset), or of the store's
    // whole list, so the counts can be refreshed.
    void countsChanged();

private:
    void appended(FlowStore::List list, qsizetype first, qsizetype count);
    void removed(FlowStore::List list, const QList<qsizetype>& rows);
    void aboutToReset(FlowStore::List list);
    void reset(FlowStore::List list);
    void flowChanged(const std::shared_ptr<Flow>& flow, FlowChanges changes);
    void reload();
    void mapRowsFrom(int first);

    std::shared_ptr<FlowStore> m_store;
    QList<std::shared_ptr<Flow>> m_rows;
    QHash<qint64, int> m_rowOfId;
    bool m_resetting = false;
};

} // namespace wendax

Q_DECLARE_METATYPE(wendax::FlowStatusSlot)
