#pragma once

#include "app/window/ActionRouter.h"
#include "app/window/ViewController.h"

#include <QModelIndex>
#include <QPointer>

#include <memory>

class QLineEdit;
class QMenu;

namespace wendax {
class DorvaneCore;
class PathList;
class PredicateFilterContainer;
class PredicateFilterItem;
class SidebarModel;
class SidebarSelectionModel;
class SiderbarOutlineView;

// The sidebar: all flows, the saved filters and the host tree. Whatever is selected becomes
// the store's sidebar region; saved filters are made, edited, deleted and duplicated here.
class SidebarController : public ViewController, private EditActionHandler {
    Q_OBJECT
public:
    SidebarController(DorvaneCore& core, QObject* parent = nullptr);
    ~SidebarController() override;

    // Opens the filter editor for a new filter.
    void showPredicateFilterEditor();
    // Opens the filter editor for `item` (null: a new filter), window-modal on the sidebar's
    // window; nothing happens while the sidebar is not shown in a window.
    void showPredicateFilterEditor(const std::shared_ptr<PredicateFilterItem>& item);

    PredicateFilterContainer& predicateFilterContainer() const {
        return *m_predicateFilterContainer;
    }
    PathList& pathList() const { return *m_pathList; }
    SidebarModel* model() const { return m_model; }
    SiderbarOutlineView* outlineView() const { return m_outlineView; }
    SidebarSelectionModel* selectionModel() const { return m_selectionModel; }
    QLineEdit* hostSearchField() const { return m_hostSearchField; }

    // Rows an action works on: the selection, or the clicked row alone when it is outside
    // the selection; never All Flows.
    QModelIndexList targetItems(const QModelIndex& clicked = {}) const;
    void editTargetItem(const QModelIndex& clicked = {});
    void deleteTargetItems(const QModelIndex& clicked = {});
    void duplicateTargetItem(const QModelIndex& clicked = {});

    // The context menu of a clicked row, made afresh for every click; empty except on a
    // saved filter.
    QMenu* makeContextMenu(const QModelIndex& clicked, QWidget* parent);

    // Applies the host search: hosts whose text contains the trimmed text (case-sensitive).
    void searchHost(const QString& text);

    // Writes the selection into the store's sidebar region and refilters.
    void updateSidebarFilter();

protected:
    QWidget* makeView() override;

private:
    // Like updateSidebarFilter, but only when the selection names other filters than the
    // region holds.
    void updateSidebarFilterIfChanged();
    void showContextMenu(const QPoint& position);

    // EditActionHandler: Delete and Backspace in the outline.
    bool canDelete() const override;
    void deleteSelection() override;

    DorvaneCore& m_core;
    std::shared_ptr<PredicateFilterContainer> m_predicateFilterContainer;
    std::unique_ptr<PathList> m_pathList;
    SidebarModel* m_model = nullptr;
    SiderbarOutlineView* m_outlineView = nullptr;
    SidebarSelectionModel* m_selectionModel = nullptr;
    QLineEdit* m_hostSearchField = nullptr;
};

} // namespace wendax
