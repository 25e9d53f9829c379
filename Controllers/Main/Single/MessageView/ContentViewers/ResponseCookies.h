#pragma once

#include "Core/Flow.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace wendax {

// One cookie a response sets, resolved against the request URL (default domain and path).
struct ResponseCookie {
    QString name;
    QString value;
    QString domain;
    QString path;
    std::optional<QDateTime> expires; // UTC
    std::optional<qint64> maxAge;
    bool secure = false;
    bool httpOnly = false;
    QString sameSite;

    friend bool operator==(const ResponseCookie&, const ResponseCookie&) = default;
};

// An HTTP cookie date ("Wed, 21 Oct 2015 07:28:00 GMT", the RFC 850 and asctime forms, and
// the loose forms browsers accept), in UTC; none when it does not read as one.
std::optional<QDateTime> parseCookieDate(QStringView text);

// One Set-Cookie line as a cookie; none for a line without "name=" or with an empty name.
// `host` and `path` are the request URL's, for the defaults.
std::optional<ResponseCookie> parseSetCookie(QStringView line, const QString& host,
                                             const QString& requestPath);

// Every cookie the response's Set-Cookie lines set, in order. Each line is read on its own:
// one that does not read drops only itself.
QList<ResponseCookie> responseCookies(const FlowHttpResponse& response);

} // namespace wendax
