#pragma once

#include "app/window/ActionRouter.h"
#include "app/window/ViewController.h"

#include <QList>
#include <QPointer>

#include <memory>

class QItemSelection;

namespace wendax {

class ConnectionListCellDelegate;
class DorvaneCore;
class Flow;
class FlowListModel;
class FlowListTableView;
class WaitingRowAnimator;

// The list of the store's filtered flows: publishes the selection to the core, deletes the
// selected flows, keeps the newest row in view while the user is at the bottom and tells the
// strip above it the listed and total counts.
class ConnectionListController : public ViewController, public EditActionHandler {
    Q_OBJECT
public:
    explicit ConnectionListController(DorvaneCore& core, QObject* parent = nullptr);
    ~ConnectionListController() override;

    FlowListTableView* tableView();
    FlowListModel* model() const { return m_model; }
    WaitingRowAnimator* animator() const { return m_animator; }

    // The selected flows in row order.
    QList<std::shared_ptr<Flow>> selectedFlowsInRowOrder() const;

    // Scrolls to the newest row, then takes stick-to-newest from where the list stands, even
    // when nothing had to move.
    void scrollToBottom();
    // Sets stick-to-newest from the scroll position: on when the list shows its last pixel.
    void listScrolled();

    // EditActionHandler
    bool canDelete() const override;
    void deleteSelection() override;

Q_SIGNALS:
    // Listed rows and flows held by the store; after every change of either.
    void DorvaneFlowCountChangedNotification(qsizetype listed, qsizetype total);

protected:
    QWidget* makeView() override;

private:
    void flowNumberUpdated();
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void publishSelection();
    void rememberSelection();
    void restoreSelection();
    void rowsAppended();

    DorvaneCore& m_core;
    FlowListModel* m_model;
    QPointer<FlowListTableView> m_table;
    ConnectionListCellDelegate* m_delegate = nullptr;
    WaitingRowAnimator* m_animator = nullptr;
    QList<qint64> m_selectionBeforeReset;
    qint64 m_currentBeforeReset = -1;
    bool m_restoring = false;
    bool m_removing = false;
    // From a reset's start to the end of its restore: whether the list was stuck before it.
    bool m_reloading = false;
    bool m_stickBeforeReset = true;
};

} // namespace wendax
