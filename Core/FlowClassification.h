#pragma once

#include "Core/Flow.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace wendax {

// The protocol classes of the filter bar; raw values are the button titles.
enum class FlowProtocol { http, https, webSocket };
QString rawValue(FlowProtocol protocol);
// Exact, case-sensitive match of a raw value.
std::optional<FlowProtocol> flowProtocolFromRawValue(QStringView rawValue);

// The file-type classes of the filter bar; raw values are the button titles.
enum class FileType { html, image, js, css, json, xml, media };
QString rawValue(FileType fileType);
std::optional<FileType> fileTypeFromRawValue(QStringView rawValue);

// By URL text prefix, case-sensitive: "ws" (also "wss"), then "https://", else http.
FlowProtocol protocolOfFlow(const Flow& flow);
// By the first row of media-type fragments contained in the response's MIME type
// (case-sensitive); none without a MIME type or when no row matches.
std::optional<FileType> fileTypeOfResponse(const FlowHttpResponse& response);

} // namespace wendax
