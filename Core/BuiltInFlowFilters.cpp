/*
 * Each built-in filter tests one fact of a flow against the value it was made with: URL text,
 * response file type, or whether the flow came from a file.
 */
#include "Core/BuiltInFlowFilters.h"

namespace wendax {

bool UrlSubStringFilterResult::filter(const Flow& flow) const {
    return flow.request()->urlString().contains(m_substring, Qt::CaseInsensitive);
}

bool FileTypeFilter::filter(const Flow& flow) const {
    const auto& response = flow.response();
    return response && fileTypeOfResponse(*response) == m_fileType;
}

bool ImportedFilter::filter(const Flow& flow) const {
    // A flow without an origin counts as not imported, so `ImportedFilter` made with false admits
    // it.
    const bool imported = flow.origin() && flow.origin()->isImported();
    return imported == m_isImported;
}

} // namespace wendax
