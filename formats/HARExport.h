#pragma once

#include "formats/HTTPArchive.h"

#include <QList>

#include <memory>
#include <optional>
#include <vector>

namespace wendax {

class Flow;
class FlowHttpRequest;
class FlowHttpResponse;

// One entry per flow that can be described, in order: a flow whose request is still arriving,
// whose response is still arriving, or whose binary response body the version leaves out, is
// skipped. The creator is the application's name and version.
HTTPArchive archiveFromFlows(const QList<std::shared_ptr<Flow>>& flows,
                             const HTTPArchive::ExportOptions& options);

// None when the flow cannot be described.
std::optional<HTTPArchive::Log::Entry>
harEntryFromFlow(const Flow& flow, const HTTPArchive::ExportOptions::Version& version);
// None while the request has no body.
std::optional<HTTPArchive::Log::Entry::Request> harRequestFromFlow(const FlowHttpRequest& request);
// None while the response has no body, or for a binary body the version does not write.
std::optional<HTTPArchive::Log::Entry::Response>
harResponseFromFlow(const FlowHttpResponse& response,
                    const HTTPArchive::ExportOptions::Version& version);

// The response written for a flow that never received one.
const HTTPArchive::Log::Entry::Response& defaultHARResponse();

} // namespace wendax
