#pragma once

#include "Core/FlowClassification.h"

#include <optional>
#include <set>
#include <variant>

namespace wendax {

// What a value button of the filter bar stands for: a protocol, a file type, or the origin
// (true: imported).
using FilterBarValue = std::variant<FlowProtocol, FileType, bool>;

// The filter bar's choice. An empty group does not restrict; nothing chosen at all is "all".
struct FilterBarSelection {
    std::set<FlowProtocol> protocols;
    std::set<FileType> fileTypes;
    std::optional<bool> isImported;

    bool isAll() const { return protocols.empty() && fileTypes.empty() && !isImported; }
    // File types mean nothing for WebSocket flows: while only WebSocket is chosen they are
    // kept but not applied.
    bool webSocketOnly() const {
        return protocols.size() == 1 && *protocols.begin() == FlowProtocol::webSocket;
    }
    friend bool operator==(const FilterBarSelection&, const FilterBarSelection&) = default;
};

// The choice after a click on `value`'s button. A plain click picks only that value in its
// group; with multi-select (Ctrl, or the default flipped) it adds or removes it. The origin
// is one choice: a click picks it, a Ctrl-click on the chosen one clears it.
FilterBarSelection toggledSelection(FilterBarSelection selection, const FilterBarValue& value,
                                    bool controlHeld, bool multiSelectByDefault = false);

} // namespace wendax
