#pragma once

#include "Controllers/FilterBar/FilterBarSelection.h"
#include "app/window/ViewController.h"

#include <QList>
#include <QToolButton>

#include <map>
#include <memory>

namespace wendax {

class CommonFlowFilter;
class FlowStore;

// A toggle of the filter bar that carries its value and the modifiers of the click that
// toggled it.
class FilterButton : public QToolButton {
    Q_OBJECT
public:
    FilterButton(const QString& title, std::optional<FilterBarValue> value,
                 QWidget* parent = nullptr);
    // None for the all-filter button.
    const std::optional<FilterBarValue>& value() const { return m_value; }
    Qt::KeyboardModifiers clickModifiers() const { return m_clickModifiers; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    const std::optional<FilterBarValue> m_value;
    Qt::KeyboardModifiers m_clickModifiers;
};

// The filter bar: narrows the flow list by origin, protocol and file type through the
// store's three filter-bar regions. The choice lives in memory only.
class FilterBarController : public ViewController {
    Q_OBJECT
public:
    FilterBarController(FlowStore& store, QObject* parent = nullptr);
    ~FilterBarController() override;

    const FilterBarSelection& selection() const { return m_selection; }

protected:
    QWidget* makeView() override;

private:
    void toggle(FilterButton* sender);
    void setSelection(FilterBarSelection selection);
    void applySelection();
    FilterButton* addButton(const QString& title, std::optional<FilterBarValue> value);

    FlowStore& m_store;
    FilterButton* m_allFilterButton = nullptr;
    QList<FilterButton*> m_protocolButtons;
    QList<FilterButton*> m_fileTypeButtons;
    std::map<bool, FilterButton*> m_isImportedButtons;
    // Each group's filters are made together on first use and kept: they follow the flows as
    // they come, so a click only recombines their admitted ids.
    std::map<FlowProtocol, std::shared_ptr<CommonFlowFilter>> m_protocolFilters;
    std::map<FileType, std::shared_ptr<CommonFlowFilter>> m_fileTypeFilters;
    std::map<bool, std::shared_ptr<CommonFlowFilter>> m_importedFilters;
    FilterBarSelection m_selection;
    const bool m_multiSelectByDefault = false;
};

} // namespace wendax
