#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wendax {

// One chunk of chunked transfer coding: upper-case hex length, CRLF, bytes, CRLF.
// An empty buffer gives the last chunk "0\r\n\r\n".
QByteArray encodeChunk(QByteArrayView bytes);

// A plain split of a URL text into scheme, authority, path and query. Not a URL parser:
// the query starts after the first "&" (a "?" stays in the path), and scheme and
// authority are found only when "://" is followed by a "/".
template <typename Text> struct BasicURLParts {
    Text scheme;
    Text authority;
    Text path;
    std::optional<Text> query;

    friend bool operator==(const BasicURLParts&, const BasicURLParts&) = default;
};
using URLParts = BasicURLParts<QString>;
using URLByteParts = BasicURLParts<QByteArray>;

URLParts splitURLString(const QString& text);
URLByteParts splitURLString(const QByteArray& text);

} // namespace wendax
