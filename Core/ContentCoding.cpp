/*
 * Reads a message's Content-Encoding fields to decide which coding the proxy undoes, and whether
 * any coding is named at all.
 */
#include "Core/ContentCoding.h"

#include <algorithm>

namespace wendax {

std::optional<ContentCoding> undoneContentCoding(HttpMessageType type,
                                                 const HttpHeaderCollection& headers) {
    std::optional<QByteArray> only;
    for (const HttpHeaderItem& item : headers) {
        if (!headerNameEquals(item.field, "content-encoding"))
            continue;
        // A second Content-Encoding field means stacked codings, so nothing is undone.
        if (only)
            return std::nullopt;
        // Trimmed and lower-cased, so " GZip " matches; a value listing several codings, such as
        // "gzip, br", matches no name and is left alone.
        only = item.value.trimmed().toLower();
    }
    if (only == "gzip" || (type == HttpMessageType::Response && only == "x-gzip"))
        return ContentCoding::gzip;
    if (only == "deflate")
        return ContentCoding::deflate;
    return std::nullopt;
}

bool namesContentCoding(const HttpHeaderCollection& headers) {
    return std::any_of(headers.begin(), headers.end(), [](const HttpHeaderItem& item) {
        if (!headerNameEquals(item.field, "content-encoding"))
            return false;
        const QByteArray value = item.value.trimmed();
        // An empty value or "identity" in any case names no coding.
        return !value.isEmpty() && value.compare("identity", Qt::CaseInsensitive) != 0;
    });
}

} // namespace wendax
