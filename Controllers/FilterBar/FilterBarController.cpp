/*
 * Builds the filter bar's row of checkable buttons and turns each click into a new
 * FilterBarSelection. applySelection writes that selection both to the buttons' checked states and
 * to the flow store's three filter-bar regions. A value button's click goes through toggle, which
 * reads the modifiers its FilterButton stored just before Qt emitted clicked and asks
 * toggledSelection for the next choice. The All button resets to an empty selection directly.
 * Filters are made per group on first need and reused, and the store recomputes its filtered flows
 * once per applied selection.
 */
#include "Controllers/FilterBar/FilterBarController.h"

#include "Core/BuiltInFlowFilters.h"
#include "Core/FlowStore.h"
#include "app/window/Appearance.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

#include <array>

namespace wendax {

namespace {

// The order here is the order of the buttons in the bar and also the full set of keys each filter
// map receives when it is filled, so filtersOf never meets a missing key.
constexpr std::array allProtocols = {FlowProtocol::http, FlowProtocol::https,
                                     FlowProtocol::webSocket};
constexpr std::array allFileTypes = {FileType::html, FileType::image, FileType::js,   FileType::css,
                                     FileType::json, FileType::xml,   FileType::media};

QFrame* makeSplitter() {
    auto* splitter = new QFrame;
    splitter->setFrameShape(QFrame::VLine);
    splitter->setFrameShadow(QFrame::Sunken);
    return splitter;
}

// Collects the filters for the chosen keys in the set's sorted order; at would throw for a key the
// map lacks, which cannot happen once a group's map has been filled from allProtocols or
// allFileTypes.
template <typename Key>
FlowStore::FilterList filtersOf(const std::map<Key, std::shared_ptr<CommonFlowFilter>>& filters,
                                const std::set<Key>& keys) {
    FlowStore::FilterList list;
    for (const Key& key : keys)
        list.append(filters.at(key));
    return list;
}

} // namespace

FilterButton::FilterButton(const QString& title, std::optional<FilterBarValue> value,
                           QWidget* parent)
    : QToolButton(parent), m_value(std::move(value)) {
    setText(title);
    setCheckable(true);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFont(controlFont(ControlSize::small));
    setFocusPolicy(Qt::TabFocus);
}

// QToolButton emits clicked from inside its release handler, so the modifiers must be stored
// before the base call for toggle to see them; the key handlers do the same for activation by
// Space.
void FilterButton::mouseReleaseEvent(QMouseEvent* event) {
    m_clickModifiers = event->modifiers();
    QToolButton::mouseReleaseEvent(event);
}

void FilterButton::keyPressEvent(QKeyEvent* event) {
    m_clickModifiers = event->modifiers();
    QToolButton::keyPressEvent(event);
}

void FilterButton::keyReleaseEvent(QKeyEvent* event) {
    m_clickModifiers = event->modifiers();
    QToolButton::keyReleaseEvent(event);
}

FilterBarController::FilterBarController(FlowStore& store, QObject* parent)
    : ViewController(parent), m_store(store) {}

FilterBarController::~FilterBarController() = default;

FilterButton* FilterBarController::addButton(const QString& title,
                                             std::optional<FilterBarValue> value) {
    auto* button = new FilterButton(title, std::move(value));
    // The checked state Qt flips on click is not relied on: toggle goes through setSelection,
    // whose applySelection rewrites every button's checked state from the selection.
    connect(button, &FilterButton::clicked, this, [this, button] { toggle(button); });
    return button;
}

QWidget* FilterBarController::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("filterBar"));
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(2);

    m_allFilterButton = new FilterButton(QStringLiteral("All"), std::nullopt);
    m_allFilterButton->setObjectName(QStringLiteral("allFilterButton"));
    connect(m_allFilterButton, &FilterButton::clicked, this,
            [this] { setSelection(FilterBarSelection{}); });
    layout->addWidget(m_allFilterButton);
    layout->addWidget(makeSplitter());
    // The bool becomes the variant's bool alternative, so these two buttons toggle the origin
    // rather than a protocol or file type.
    for (const bool imported : {true, false}) {
        auto* button = addButton(
            imported ? QStringLiteral("Imported") : QStringLiteral("Non-imported"), imported);
        m_isImportedButtons[imported] = button;
        layout->addWidget(button);
    }
    layout->addWidget(makeSplitter());
    for (const FlowProtocol protocol : allProtocols) {
        auto* button = addButton(rawValue(protocol), protocol);
        m_protocolButtons.append(button);
        layout->addWidget(button);
    }
    layout->addWidget(makeSplitter());
    for (const FileType fileType : allFileTypes) {
        auto* button = addButton(rawValue(fileType), fileType);
        m_fileTypeButtons.append(button);
        layout->addWidget(button);
    }
    layout->addStretch();

    // The bar starts with no restriction, whatever a previous run chose.
    m_selection = {};
    applySelection();
    return view;
}

void FilterBarController::toggle(FilterButton* sender) {
    // Only the All button has no value, and it is wired to setSelection directly; this check keeps
    // the dereference below defined.
    if (!sender->value())
        return;
    const bool controlHeld = sender->clickModifiers().testFlag(Qt::ControlModifier);
    setSelection(
        toggledSelection(m_selection, *sender->value(), controlHeld, m_multiSelectByDefault));
}

void FilterBarController::setSelection(FilterBarSelection selection) {
    m_selection = std::move(selection);
    applySelection();
}

void FilterBarController::applySelection() {
    using Region = FlowStore::FilterRegionKey;
    // All three regions are cleared first and only non-empty groups are set again below, so a
    // group left empty puts no filter in the store and does not restrict.
    m_store.removeSelectedFilters(Region::filterBarProtocol);
    m_store.removeSelectedFilters(Region::filterBarFileType);
    m_store.removeSelectedFilters(Region::filterBarIsImported);

    const FilterBarSelection& selection = m_selection;
    const bool webSocketOnly = selection.webSocketOnly();
    if (m_allFilterButton)
        m_allFilterButton->setChecked(selection.isAll());
    for (FilterButton* button : std::as_const(m_protocolButtons))
        button->setChecked(selection.protocols.contains(std::get<FlowProtocol>(*button->value())));
    for (FilterButton* button : std::as_const(m_fileTypeButtons)) {
        button->setChecked(selection.fileTypes.contains(std::get<FileType>(*button->value())));
        // Disabled buttons keep showing the kept choice.
        button->setEnabled(!webSocketOnly);
    }
    for (const auto& [imported, button] : m_isImportedButtons)
        button->setChecked(selection.isImported == imported);

    if (!selection.protocols.empty()) {
        if (m_protocolFilters.empty())
            for (const FlowProtocol protocol : allProtocols)
                m_protocolFilters[protocol] =
                    CommonFlowFilter::make<ProtocolFilter>(m_store, protocol);
        m_store.setSelectedFilters(Region::filterBarProtocol,
                                   filtersOf(m_protocolFilters, selection.protocols));
    }
    // While only WebSocket is chosen the file-type region stays empty even if file types are kept;
    // e.g. protocols {webSocket} with fileTypes {json} filters by protocol alone.
    if (!webSocketOnly && !selection.fileTypes.empty()) {
        if (m_fileTypeFilters.empty())
            for (const FileType fileType : allFileTypes)
                m_fileTypeFilters[fileType] =
                    CommonFlowFilter::make<FileTypeFilter>(m_store, fileType);
        m_store.setSelectedFilters(Region::filterBarFileType,
                                   filtersOf(m_fileTypeFilters, selection.fileTypes));
    }
    if (selection.isImported) {
        if (m_importedFilters.empty())
            for (const bool imported : {true, false})
                m_importedFilters[imported] =
                    CommonFlowFilter::make<ImportedFilter>(m_store, imported);
        // at cannot throw: true and false were both filled on first use.
        m_store.setSelectedFilters(Region::filterBarIsImported,
                                   {m_importedFilters.at(*selection.isImported)});
    }
    // One recompute after all three regions have changed, rather than one per region.
    m_store.updateFilteredFlows();
}

} // namespace wendax
