/*
 * Reads a response's Set-Cookie lines into ResponseCookie records. responseCookies takes the host
 * and path from the flow's request URL and hands each Set-Cookie line to parseSetCookie.
 * parseSetCookie splits the line at ";" into the name=value pair and its attributes, fills in the
 * default domain and path, and passes an Expires value to parseCookieDate. parseCookieDate walks
 * delimiter-separated tokens and gives each to the first still-empty slot it fits, testing time,
 * then day, month and year.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/ResponseCookies.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/HeaderText.h"

namespace wendax {

namespace {

bool isDateDelimiter(QChar c) {
    // Tab, space and ASCII punctuation are delimiters, but not ':', so "07:28:00" stays one token.
    const char16_t u = c.unicode();
    return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) ||
           (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

// The leading digits of a token (between `min` and `max` of them), or none.
std::optional<int> leadingNumber(QStringView token, int min, int max) {
    int digits = 0;
    int value = 0;
    // Only ASCII digits count, and whatever follows them is ignored: "21st" reads as 21.
    while (digits < token.size() && token[digits].isDigit() && token[digits].unicode() < 128) {
        value = value * 10 + (token[digits].unicode() - u'0');
        ++digits;
    }
    // The digit count must fall within the range: "123" fails when at most 2 digits are allowed.
    if (digits < min || digits > max)
        return std::nullopt;
    return value;
}

QString defaultPath(const QString& requestPath) {
    if (!requestPath.startsWith(u'/'))
        return QStringLiteral("/");
    const qsizetype lastSlash = requestPath.lastIndexOf(u'/');
    // "/a/b/c" gives "/a/b", "/a" gives "/", and an empty path or one without a leading "/" gives
    // "/".
    return lastSlash <= 0 ? QStringLiteral("/") : requestPath.left(lastSlash);
}

} // namespace

std::optional<QDateTime> parseCookieDate(QStringView text) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    std::optional<QTime> time;
    std::optional<int> day, month, year;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDateDelimiter(text[i]))
            ++i;
        const qsizetype start = i;
        while (i < text.size() && !isDateDelimiter(text[i]))
            ++i;
        const QStringView token = text.mid(start, i - start);
        if (token.isEmpty())
            continue;
        // In "Wed, 21 Oct 2015 07:28:00 GMT", "Wed" fills nothing, "21" becomes the day, "Oct"
        // month 10, "2015" the year and "07:28:00" the time; "GMT" fits no slot.
        if (!time) {
            const auto parts = token.split(u':');
            if (parts.size() == 3) {
                const auto h = leadingNumber(parts[0], 1, 2);
                const auto m = leadingNumber(parts[1], 1, 2);
                const auto s = leadingNumber(parts[2], 1, 2);
                if (h && m && s && *h <= 23 && *m <= 59 && *s <= 59) {
                    time = QTime(*h, *m, *s);
                    continue;
                }
            }
        }
        // Only tokens of at most two characters can be a day, so "2015" falls through to the year.
        if (!day && token.size() <= 2) {
            if (const auto d = leadingNumber(token, 1, 2)) {
                day = *d;
                continue;
            }
        }
        if (!month && token.size() >= 3) {
            const QString prefix = token.left(3).toString().toLower();
            bool found = false;
            for (int m = 0; m < 12 && !found; ++m) {
                if (prefix == QLatin1String(months[m])) {
                    month = m + 1;
                    found = true;
                }
            }
            if (found)
                continue;
        }
        if (!year) {
            // A year is 2 to 4 leading digits in a token no longer than 4 characters.
            if (const auto y = leadingNumber(token, 2, 4); y && token.size() <= 4) {
                year = *y;
                continue;
            }
        }
    }
    if (!time || !day || !month || !year)
        return std::nullopt;
    int fullYear = *year;
    // Short years are widened: "94" becomes 1994 and "15" becomes 2015.
    if (fullYear >= 70 && fullYear <= 99)
        fullYear += 1900;
    else if (fullYear <= 69)
        fullYear += 2000;
    if (fullYear < 1601 || *day < 1)
        return std::nullopt;
    // QDate rejects impossible days such as 30 February.
    const QDate date(fullYear, *month, *day);
    if (!date.isValid())
        return std::nullopt;
    // The result is always UTC; any zone token in the text is ignored.
    return QDateTime(date, *time, Qt::UTC);
}

std::optional<ResponseCookie> parseSetCookie(QStringView line, const QString& host,
                                             const QString& requestPath) {
    // Splitting at every ';' always yields at least one piece, so first() is the name=value pair
    // even when the line holds no ';'.
    const auto pieces = line.split(u';');
    const QStringView pair = pieces.first();
    const qsizetype equals = pair.indexOf(u'=');
    if (equals < 0)
        return std::nullopt;
    ResponseCookie cookie;
    cookie.name = pair.left(equals).trimmed().toString();
    cookie.value = pair.mid(equals + 1).trimmed().toString();
    if (cookie.name.isEmpty())
        return std::nullopt;
    // The request's host (lowercased) and its default path; Domain and Path attributes may
    // override them below.
    cookie.domain = host.toLower();
    cookie.path = defaultPath(requestPath);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QStringView attribute = pieces[i].trimmed();
        const qsizetype at = attribute.indexOf(u'=');
        const QStringView name = (at < 0 ? attribute : attribute.left(at)).trimmed();
        const QStringView value = at < 0 ? QStringView() : attribute.mid(at + 1).trimmed();
        // Attribute names compare ignoring case; an unknown or malformed one is ignored.
        const auto is = [&](QLatin1String known) {
            return name.compare(known, Qt::CaseInsensitive) == 0;
        };
        if (is(QLatin1String("expires"))) {
            if (const auto date = parseCookieDate(value))
                cookie.expires = *date;
        } else if (is(QLatin1String("max-age"))) {
            bool ok = false;
            const qint64 seconds = value.toLongLong(&ok);
            // The first-character test rejects "+5"; "-1" is accepted. When the attribute repeats,
            // the last valid value wins.
            if (ok && !value.isEmpty() && (value[0].isDigit() || value[0] == u'-'))
                cookie.maxAge = seconds;
        } else if (is(QLatin1String("domain"))) {
            QStringView domain = value;
            // A leading dot is dropped: ".Example.com" becomes "example.com". An empty Domain
            // keeps the host.
            if (domain.startsWith(u'.'))
                domain = domain.mid(1);
            if (!domain.isEmpty())
                cookie.domain = domain.toString().toLower();
        } else if (is(QLatin1String("path"))) {
            // A Path not starting with "/" keeps the default.
            if (value.startsWith(u'/'))
                cookie.path = value.toString();
        } else if (is(QLatin1String("secure"))) {
            cookie.secure = true;
        } else if (is(QLatin1String("httponly"))) {
            cookie.httpOnly = true;
        } else if (is(QLatin1String("samesite"))) {
            // SameSite is kept exactly as written, with no check against known values.
            cookie.sameSite = value.toString();
        }
    }
    return cookie;
}

QList<ResponseCookie> responseCookies(const FlowHttpResponse& response) {
    QString host;
    QString path;
    // Without a flow or a request URL, host and path stay empty, so cookies get an empty domain
    // and the path "/".
    if (const auto flow = response.flow()) {
        if (const auto& request = flow->request(); request && request->url()) {
            host = request->url()->host().value_or(QString());
            path = request->url()->path();
        }
    }
    QList<ResponseCookie> cookies;
    for (const HttpHeaderItem& item : response.headers()) {
        if (!headerNameEquals(item.field, "set-cookie"))
            continue;
        // One line, one cookie (the store splits a merged value on arrival): never joined
        // first, since an Expires date holds ", ".
        if (auto cookie = parseSetCookie(headerText(item.value), host, path))
            cookies.append(std::move(*cookie));
    }
    return cookies;
}

} // namespace wendax
