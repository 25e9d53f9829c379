/*
 * Sorts flows and responses into the filter bar's classes and converts each class to and from its
 * button title. Two tables drive it. The protocol table supplies titles only. The file-type table
 * supplies both titles and MIME fragments, so its row order also decides which class wins when a
 * MIME type could match more than one. Every lookup is a linear scan of a short constant table.
 */
#include "Core/FlowClassification.h"

#include <array>
#include <initializer_list>

namespace wendax {

namespace {

struct ProtocolName {
    FlowProtocol protocol;
    QStringView title;
};
// Each title is both the button label and the raw value that flowProtocolFromRawValue compares
// with.
constexpr std::array<ProtocolName, 3> kProtocols{{
    {FlowProtocol::http, u"Plain HTTP"},
    {FlowProtocol::https, u"HTTPS"},
    {FlowProtocol::webSocket, u"WebSocket"},
}};

struct FileTypeRow {
    FileType fileType;
    QStringView title;
    std::initializer_list<QStringView> fragments;
};

// Tried in order; the first row with a fragment inside the MIME type wins, so
// "application/xhtml+xml" is HTML and "image/svg+xml" an image.
const std::array<FileTypeRow, 7>& fileTypeMimePatterns() {
    // A function-local static, built on the first call and shared by every later call.
    static const std::array<FileTypeRow, 7> rows{{
        {FileType::html, u"HTML", {u"text/html", u"application/xhtml+xml"}},
        {FileType::image, u"Image", {u"image/"}},
        {FileType::js,
         u"JS",
         {u"application/x-javascript", u"application/javascript", u"application/ecmascript",
          u"text/javascript", u"text/ecmascript"}},
        {FileType::css, u"CSS", {u"text/css"}},
        {FileType::json, u"JSON", {u"application/json", u"text/json"}},
        {FileType::xml, u"XML", {u"application/xml", u"text/xml"}},
        {FileType::media, u"Media", {u"video/", u"audio/", u"application/x-shockwave-flash"}},
    }};
    return rows;
}

} // namespace

QString rawValue(FlowProtocol protocol) {
    for (const auto& row : kProtocols) {
        if (row.protocol == protocol)
            return row.title.toString();
    }
    // An empty string for a value that has no row in the table.
    return {};
}

std::optional<FlowProtocol> flowProtocolFromRawValue(QStringView rawValue) {
    for (const auto& row : kProtocols) {
        if (row.title == rawValue)
            return row.protocol;
    }
    return std::nullopt;
}

QString rawValue(FileType fileType) {
    for (const auto& row : fileTypeMimePatterns()) {
        if (row.fileType == fileType)
            return row.title.toString();
    }
    return {};
}

std::optional<FileType> fileTypeFromRawValue(QStringView rawValue) {
    for (const auto& row : fileTypeMimePatterns()) {
        if (row.title == rawValue)
            return row.fileType;
    }
    return std::nullopt;
}

FlowProtocol protocolOfFlow(const Flow& flow) {
    const QString& url = flow.request()->urlString();
    if (url.startsWith(u"ws"))
        return FlowProtocol::webSocket;
    if (url.startsWith(u"https://"))
        return FlowProtocol::https;
    return FlowProtocol::http;
}

std::optional<FileType> fileTypeOfResponse(const FlowHttpResponse& response) {
    if (!response.mime())
        return std::nullopt;
    const QString& mime = *response.mime();
    for (const auto& row : fileTypeMimePatterns()) {
        // Rows form the outer loop, so row order beats fragment order. For example,
        // "text/javascript; charset=utf-8" contains "text/javascript" and gives JS. The match is
        // case-sensitive, so "Text/CSS" matches nothing.
        for (const QStringView fragment : row.fragments) {
            if (mime.contains(fragment))
                return row.fileType;
        }
    }
    return std::nullopt;
}

} // namespace wendax
