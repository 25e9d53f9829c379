#pragma once

#include "Core/PredicateFilterContainer.h"

#include <memory>

namespace wendax {

class DorvaneCore;

// The sidebar's saved filters bound to the core: read from the core's session record (after
// the autosave has been restored into it), and written back into that record whenever the
// core asks its observers to update it, which the quit path does before the autosave.
std::shared_ptr<PredicateFilterContainer> loadFilters(DorvaneCore& core);

} // namespace wendax
