/*
 * Debounced URL filter field. Each text change restarts a 200 ms single-shot timer, and the
 * timeout or the Return key runs search. search writes the store's search-field filter region and
 * has the store refilter its flows.
 */
#include "Toolbar/SearchFieldController.h"

#include "Core/BuiltInFlowFilters.h"
#include "Core/FlowStore.h"

#include <QLineEdit>

namespace wendax {

namespace {
constexpr int fieldWidth = 160;
}

SearchFieldController::SearchFieldController(FlowStore& store, QObject* parent)
    : ViewController(parent), m_store(store) {
    m_typingPause.setSingleShot(true);
    m_typingPause.setInterval(typingPauseMs);
    // search runs on the timeout, once typing has paused for typingPauseMs.
    connect(&m_typingPause, &QTimer::timeout, this, &SearchFieldController::search);
}

SearchFieldController::~SearchFieldController() = default;

QLineEdit* SearchFieldController::searchField() {
    return static_cast<QLineEdit*>(view());
}

QWidget* SearchFieldController::makeView() {
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("searchField"));
    field->setPlaceholderText(QStringLiteral("Filter URLs"));
    field->setAccessibleName(QStringLiteral("Filter URLs"));
    field->setClearButtonEnabled(true);
    field->setFixedWidth(fieldWidth);
    // Each keystroke restarts the timer, so a burst of keys triggers one search after the last
    // key.
    connect(field, &QLineEdit::textChanged, &m_typingPause, qOverload<>(&QTimer::start));
    connect(field, &QLineEdit::returnPressed, this, &SearchFieldController::search);
    return field;
}

void SearchFieldController::search() {
    // Stopping the timer keeps a pending timeout from repeating a search that Return has just run.
    m_typingPause.stop();
    const QString text = searchField()->text().trimmed();
    // Blank or whitespace-only text removes the region's filter rather than filtering by an empty
    // substring.
    if (text.isEmpty()) {
        m_store.removeSelectedFilters(FlowStore::FilterRegionKey::searchTextField);
    } else {
        m_store.setSelectedFilters(
            FlowStore::FilterRegionKey::searchTextField,
            {CommonFlowFilter::make<UrlSubStringFilterResult>(m_store, text)});
    }
    // Refilters in both branches, so clearing the field also restores the full list.
    m_store.updateFilteredFlows();
}

} // namespace wendax
