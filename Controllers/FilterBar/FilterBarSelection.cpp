/*
 * Computes the filter bar's next choice from one click, from the old selection, the clicked value
 * and the modifier state alone.
 */
#include "Controllers/FilterBar/FilterBarSelection.h"

namespace wendax {

namespace {

// Single-select replaces the group with the value, so a plain click on the sole choice keeps it;
// multi-select erases the value if present, else inserts it, e.g. {http} plus https gives {http,
// https}.
template <typename Value> void toggleIn(std::set<Value>& group, Value value, bool multi) {
    if (!multi)
        group = {value};
    else if (!group.erase(value))
        group.insert(value);
}

} // namespace

FilterBarSelection toggledSelection(FilterBarSelection selection, const FilterBarValue& value,
                                    bool controlHeld, bool multiSelectByDefault) {
    // The two flags combine as exclusive or: Ctrl inverts the default.
    const bool multi = multiSelectByDefault != controlHeld;
    if (const auto* protocol = std::get_if<FlowProtocol>(&value)) {
        toggleIn(selection.protocols, *protocol, multi);
    } else if (const auto* fileType = std::get_if<FileType>(&value)) {
        toggleIn(selection.fileTypes, *fileType, multi);
    } else {
        const bool imported = std::get<bool>(value);
        if (selection.isImported == imported && controlHeld)
            selection.isImported.reset();
        else
            selection.isImported = imported;
    }
    return selection;
}

} // namespace wendax
