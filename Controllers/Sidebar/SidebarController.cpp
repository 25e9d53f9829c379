/*
 * Builds the sidebar widget around a SidebarModel and a SidebarSelectionModel, which the
 * constructor creates over the saved filter container and a PathList of the store's hosts.
 * Selection changes and model row removals feed updateSidebarFilterIfChanged. That function turns
 * the selected rows into a filter list for the store's sidebar region and refilters only when the
 * list differs. Saved filters change through the editor dialog or through whole-list setChildren
 * calls on the container, which the model follows row by row. Methods that need the outline first
 * check isViewLoaded, since makeView may not have run yet.
 */
#include "Controllers/Sidebar/SidebarController.h"

#include "Controllers/Sidebar/Panels/PredicateFilterEditorController.h"
#include "Controllers/Sidebar/PathList.h"
#include "Controllers/Sidebar/SidebarCells.h"
#include "Controllers/Sidebar/SidebarModel.h"
#include "Controllers/Sidebar/SidebarSelectionModel.h"
#include "Core/FlowStore.h"
#include "Core/PredicateFilterContainer.h"
#include "app/DorvaneCore.h"
#include "app/SavedPredicateFilters.h"

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace wendax {

using Kind = SidebarModel::Kind;
using Region = FlowStore::FilterRegionKey;

SidebarController::SidebarController(DorvaneCore& core, QObject* parent)
    : ViewController(parent), m_core(core), m_predicateFilterContainer(loadFilters(core)),
      m_pathList(std::make_unique<PathList>(*core.store())) {
    // The model keeps references into the container and the path list, so both must exist first.
    // The member order in the header, used by the initializer list, gives that.
    m_model = new SidebarModel(*m_predicateFilterContainer, *m_pathList, this);
    m_selectionModel = new SidebarSelectionModel(m_model, this);

    // Counts are read when painted; tell the outline once per applied batch (and once after
    // removals, whose filters catch up after the store's own signal).
    auto* countRefresh = new QTimer(this);
    countRefresh->setSingleShot(true);
    // A single-shot timer with a zero interval restarts on each start call. Several batchApplied
    // or flowsRemoved signals in one event-loop pass therefore cause one refreshCounts after
    // control returns to the loop.
    countRefresh->setInterval(0);
    connect(countRefresh, &QTimer::timeout, m_model, &SidebarModel::refreshCounts);
    FlowStore* store = core.store().get();
    // qOverload<> picks start() without an argument, so the zero interval set above is kept.
    connect(store, &FlowStore::batchApplied, countRefresh, qOverload<>(&QTimer::start));
    connect(store, &FlowStore::flowsRemoved, countRefresh, qOverload<>(&QTimer::start));

    connect(m_selectionModel, &QItemSelectionModel::selectionChanged, this, [this] {
        // While rows go the selection may be empty for a moment; the selection model picks
        // All Flows once they are gone.
        if (m_selectionModel->hasSelection())
            updateSidebarFilterIfChanged();
    });
    // A selected host can go with its flows, and a selected filter can be deleted.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            &SidebarController::updateSidebarFilterIfChanged);
}

SidebarController::~SidebarController() {
    // The outline and its models go before the lists they show.
    if (isViewLoaded())
        delete view();
    // The explicit deletes are needed because the QObject base deletes its children only after the
    // members are destroyed. By then m_pathList and the container are gone, and the model would
    // still reference them.
    delete m_selectionModel;
    delete m_model;
}

QWidget* SidebarController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("sidebar"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_hostSearchField = new QLineEdit(view);
    m_hostSearchField->setObjectName(QStringLiteral("hostSearchField"));
    m_hostSearchField->setPlaceholderText(tr("Search Hosts"));
    m_hostSearchField->setAccessibleName(tr("Search Hosts"));
    m_hostSearchField->setClearButtonEnabled(true);
    connect(m_hostSearchField, &QLineEdit::textChanged, this, &SidebarController::searchHost);
    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(6, 6, 6, 6);
    searchRow->addWidget(m_hostSearchField);
    layout->addLayout(searchRow);

    m_outlineView = new SiderbarOutlineView(view);
    m_outlineView->setModel(m_model);
    m_outlineView->setSelectionModel(m_selectionModel);
    layout->addWidget(m_outlineView, 1);

    auto* header = new AddableTableHeader;
    connect(header->addButton(), &QToolButton::clicked, this,
            qOverload<>(&SidebarController::showPredicateFilterEditor));
    // The add-button header sits in the Filters group row. The view takes ownership of index
    // widgets.
    m_outlineView->setIndexWidget(m_model->filterHeaderIndex(), header);

    // All Flows is selected first, so updateSidebarFilter at the end removes the sidebar region
    // instead of setting one.
    m_selectionModel->select(m_model->allFlowsIndex(), QItemSelectionModel::ClearAndSelect);
    // The groups open; hosts start closed. Every expanded row is a persistent index the view
    // updates on each insertion, and a new path under an expanded row lays out the whole
    // outline: with a large capture an all-open tree would stall every store tick.
    m_outlineView->expand(m_model->filterHeaderIndex());
    m_outlineView->expand(m_model->hostsHeaderIndex());
    // The group titles stay open.
    connect(m_outlineView, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        // Only top-level rows have an invalid parent, so only they are re-expanded at once; hosts
        // and paths may stay collapsed.
        if (!index.parent().isValid())
            m_outlineView->expand(index);
    });
    connect(m_outlineView, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { editTargetItem(index); });
    connect(m_outlineView, &QWidget::customContextMenuRequested, this,
            &SidebarController::showContextMenu);
    ActionRouter::setHandler(m_outlineView, this);

    // Writes the region directly, without comparing, so the store starts out matching the initial
    // selection.
    updateSidebarFilter();
    return view;
}

QModelIndexList SidebarController::targetItems(const QModelIndex& clicked) const {
    QModelIndexList targets;
    // Example: with filters A and B selected, right-clicking C targets C alone, while
    // right-clicking A targets A and B. An invalid index, as keyboard actions pass, falls back to
    // the whole selection.
    if (clicked.isValid() && !m_selectionModel->isSelected(clicked))
        targets.append(clicked);
    else
        targets = m_selectionModel->selectedRows();
    // All Flows names no object. Headers or host rows may still remain, so callers check the kind
    // of each target.
    targets.removeIf(
        [this](const QModelIndex& index) { return m_model->kind(index) == Kind::allFlows; });
    return targets;
}

void SidebarController::editTargetItem(const QModelIndex& clicked) {
    const QModelIndexList targets = targetItems(clicked);
    if (targets.isEmpty())
        return;
    // Only the first target is edited, and only when it is a saved filter; any other row does
    // nothing.
    if (auto item = m_model->filterItem(targets.first()))
        showPredicateFilterEditor(item);
}

void SidebarController::deleteTargetItems(const QModelIndex& clicked) {
    // Raw pointers serve only to match identity against the container's list; the shared_ptrs keep
    // ownership.
    QSet<const PredicateFilterItem*> doomed;
    for (const QModelIndex& index : targetItems(clicked)) {
        if (auto item = m_model->filterItem(index))
            doomed.insert(item.get());
    }
    if (doomed.isEmpty())
        return;
    // The container gets a whole new list. syncFilterItems turns it into row removals, and the
    // resulting rowsRemoved makes updateSidebarFilterIfChanged drop deleted filters from the
    // store.
    PredicateFilterContainer::Items kept = m_predicateFilterContainer->children();
    kept.removeIf([&](const auto& item) { return doomed.contains(item.get()); });
    m_predicateFilterContainer->setChildren(std::move(kept));
}

void SidebarController::duplicateTargetItem(const QModelIndex& clicked) {
    const QModelIndexList targets = targetItems(clicked);
    if (targets.isEmpty())
        return;
    const auto item = m_model->filterItem(targets.first());
    if (!item)
        return;
    auto copy = item->duplicate();
    PredicateFilterContainer::Items items = m_predicateFilterContainer->children();
    // The copy stands directly above the item it was made from.
    const qsizetype at = items.indexOf(item);
    // Example: with [A, B, C], duplicating B gives [A, B', B, C]. If B is no longer in the list,
    // the copy goes to the end.
    if (at < 0)
        items.append(std::move(copy));
    else
        items.insert(at, std::move(copy));
    m_predicateFilterContainer->setChildren(std::move(items));
}

QMenu* SidebarController::makeContextMenu(const QModelIndex& clicked, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("sidebarMenu"));
    if (m_model->kind(clicked) != Kind::filterItem)
        return menu;
    // A persistent index is captured because the actions run later, after rows may have moved. A
    // removed row turns invalid, and targetItems then falls back to the selection.
    const QPersistentModelIndex row(clicked);
    menu->addAction(tr("New..."), this, qOverload<>(&SidebarController::showPredicateFilterEditor));
    menu->addSeparator();
    menu->addAction(tr("Edit..."), this, [this, row] { editTargetItem(row); });
    menu->addAction(tr("Delete"), this, [this, row] { deleteTargetItems(row); });
    menu->addAction(tr("Duplicate"), this, [this, row] { duplicateTargetItem(row); });
    return menu;
}

void SidebarController::showContextMenu(const QPoint& position) {
    const QModelIndex clicked = m_outlineView->indexAt(position);
    QMenu* menu = makeContextMenu(clicked, m_outlineView);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A menu for any row but a saved filter, or for blank space, is empty. It is never shown and
    // is freed here; a shown menu frees itself on close.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(m_outlineView->viewport()->mapToGlobal(position));
}

void SidebarController::searchHost(const QString& text) {
    // Whitespace-only text clears the filter. Otherwise each host value is tested for the trimmed
    // text as a case-sensitive substring, so "api" does not match "API".
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        m_pathList->setHostFilter(nullptr);
    else
        m_pathList->setHostFilter(
            [trimmed](const QString& value) { return value.contains(trimmed, Qt::CaseSensitive); });
    m_pathList->updateChildren();
}

namespace {

// The selection's filters, or none for All Flows.
std::optional<FlowStore::FilterList> selectedFilters(const SidebarModel& model,
                                                     const QModelIndexList& rows) {
    // Any All Flows row wins and yields nullopt, meaning no region. Host and path rows add their
    // segment, saved filters add their filter, in selection order, and headers add nothing.
    FlowStore::FilterList filters;
    for (const QModelIndex& index : rows) {
        if (model.kind(index) == Kind::allFlows)
            return std::nullopt;
        if (auto segment = model.pathSegment(index))
            filters.append(segment);
        else if (auto item = model.filterItem(index))
            filters.append(item->filter());
    }
    return filters;
}

} // namespace

void SidebarController::updateSidebarFilter() {
    FlowStore& store = *m_core.store();
    const auto filters = selectedFilters(*m_model, m_selectionModel->selectedRows());
    // nullopt removes the region, while an empty list is still stored as a region.
    if (filters)
        store.setSelectedFilters(Region::sidebar, *filters);
    else
        store.removeSelectedFilters(Region::sidebar);
    store.updateFilteredFlows();
}

void SidebarController::updateSidebarFilterIfChanged() {
    // Does nothing before makeView, which writes the region itself.
    if (!isViewLoaded())
        return;
    const FlowStore& store = *m_core.store();
    const auto filters = selectedFilters(*m_model, m_selectionModel->selectedRows());
    const auto& regions = store.selectedFilters();
    const auto current = regions.find(Region::sidebar);
    // Unchanged means an equal stored list, or All Flows with no stored region. Example: deleting
    // an unselected filter emits rowsRemoved, but the selection's filters stay equal, so no
    // refilter runs.
    const bool same = filters ? (current != regions.end() && current->second == *filters)
                              : current == regions.end();
    if (!same)
        updateSidebarFilter();
}

void SidebarController::showPredicateFilterEditor() {
    showPredicateFilterEditor(nullptr);
}

void SidebarController::showPredicateFilterEditor(
    const std::shared_ptr<PredicateFilterItem>& item) {
    if (!isViewLoaded())
        return;
    QWidget* window = view()->window();
    // Without a visible window there is nothing to be window-modal on, so no editor opens.
    if (!window || !window->isVisible())
        return;
    auto* editor = new PredicateFilterEditorController(m_core.store(), item, this);
    QDialog* dialog = editor->dialog();
    // Passing the dialog's own flags keeps it a separate window while parenting it to the main
    // window.
    dialog->setParent(window, dialog->windowFlags());
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::finished, this, [this, editor, item](int result) {
        // Result 1 is QDialog::Accepted; a rejected dialog only has its editor scheduled for
        // deletion.
        if (result == 1) {
            if (item) {
                // The item changes in place, so the container list stays the same and no
                // rowsRemoved fires. The region is therefore rewritten explicitly to pick up the
                // new filter.
                editor->applyToEditingItem();
                updateSidebarFilter();
            } else {
                PredicateFilterContainer::Items items = m_predicateFilterContainer->children();
                // A new filter goes at the end, and syncFilterItems inserts its row.
                items.append(editor->makeNewItem());
                m_predicateFilterContainer->setChildren(std::move(items));
            }
            if (m_outlineView)
                m_outlineView->expand(m_model->filterHeaderIndex());
        }
        // The editor is deleted later, not here, because its dialog's finished signal is still
        // being delivered.
        editor->deleteLater();
    });
    dialog->open();
}

bool SidebarController::canDelete() const {
    // True for any selected row besides All Flows, hosts included, though deleteTargetItems
    // removes only saved filters.
    return !targetItems().isEmpty();
}

void SidebarController::deleteSelection() {
    deleteTargetItems();
}

} // namespace wendax
