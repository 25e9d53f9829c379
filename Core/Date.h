#pragma once

#include <QDateTime>

#include <compare>

namespace wendax {

// A point in time as seconds (with fraction) since 2001-01-01 00:00:00 UTC, the form
// session files store, so stored and imported dates round-trip without change.
struct Date {
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double referenceDateUnixSeconds = 978307200.0;

    double secondsSinceReferenceDate = 0;

    static Date fromUnixSeconds(double seconds) { return {seconds - referenceDateUnixSeconds}; }
    static Date fromDateTime(const QDateTime& time) {
        return fromUnixSeconds(double(time.toMSecsSinceEpoch()) / 1000.0);
    }
    static Date now() { return fromDateTime(QDateTime::currentDateTimeUtc()); }

    double unixSeconds() const { return secondsSinceReferenceDate + referenceDateUnixSeconds; }
    // Millisecond precision: what QDateTime holds.
    QDateTime toDateTime() const {
        return QDateTime::fromMSecsSinceEpoch(qint64(unixSeconds() * 1000.0), Qt::UTC);
    }

    friend auto operator<=>(const Date&, const Date&) = default;
};

} // namespace wendax
