#pragma once

#include <QByteArray>

#include <optional>

namespace wendax {

// Request bodies larger than this once inflated are forwarded as received.
inline constexpr qsizetype maxInflatedBodySize = qsizetype(256) * 1024 * 1024;

// Inflates a zlib-wrapped body; none when it does not inflate (or inflates beyond
// `limit`). An empty input counts as inflated. Input after the first stream is ignored.
std::optional<QByteArray> zlibInflate(const QByteArray& data,
                                      qsizetype limit = maxInflatedBodySize);
// The same for a gzip- or zlib-wrapped body.
std::optional<QByteArray> gzipInflate(const QByteArray& data,
                                      qsizetype limit = maxInflatedBodySize);

} // namespace wendax
