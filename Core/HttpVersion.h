#pragma once

#include <QString>

namespace wendax {

// Protocol version of an HTTP/1.x message head. Equality only: versions are never ordered.
struct HttpVersion {
    quint16 major = 1;
    quint16 minor = 1;

    friend bool operator==(const HttpVersion&, const HttpVersion&) = default;
};

// "HTTP/<major>.<minor>", decimal without leading zeros.
inline QString httpVersionString(HttpVersion version) {
    return QStringLiteral("HTTP/%1.%2").arg(version.major).arg(version.minor);
}

// Which kind of head a parser reads.
enum class HttpMessageType { Request, Response };

} // namespace wendax
