/*
 * Splits a URL reference into ranges over its own stored copy of the text and decodes components
 * only when they are asked for. parse makes one left-to-right pass and moves `pos` forward at each
 * step: first a scheme ending at a ":" that comes before any "/", "?" or "#", then an authority
 * after "//" (user info, a plain or bracketed host, a numeric port), then the path, query and
 * fragment. The accessors either slice those ranges or percent-decode them. splitItems serves both
 * queryItems and formURLEncodedItems, which differ only in their decode lambda: form decoding
 * turns "+" into a space first.
 */
#include "Core/URLComponents.h"

namespace wendax {

namespace {

bool isAlpha(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
// Gives 0 to 15 for a hex digit of either case and -1 for anything else; callers use the -1 as
// their "not hex" test.
int hexValue(QChar c) {
    if (isDigit(c))
        return c.unicode() - '0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - 'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - 'A' + 10;
    return -1;
}

// Needs a letter followed by letters, digits, "+", "-" or "."; for example "svn+ssh" passes, while
// "1http" and the empty text fail.
bool isScheme(QStringView text) {
    if (text.isEmpty() || !isAlpha(text.front()))
        return false;
    for (const QChar c : text) {
        if (!isAlpha(c) && !isDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return false;
    }
    return true;
}

// Pieces cut at "&", each at its first "="; both sides decoded by `decode`.
template <typename Decode> QList<QueryItem> splitItems(QStringView text, Decode decode) {
    QList<QueryItem> items;
    // Without this return, tokenizing "" would yield one empty piece and so one item; an empty
    // text gives no items.
    if (text.isEmpty())
        return items;
    // Empty pieces are kept, so "a&&b" gives three items, the middle one with an empty name and no
    // value.
    for (const QStringView piece : text.tokenize(u'&')) {
        // Only the first "=" splits, so "a=b=c" gives the name "a" and the value "b=c".
        const qsizetype equals = piece.indexOf(u'=');
        if (equals < 0)
            items.append(QueryItem{decode(piece), std::nullopt});
        else
            items.append(QueryItem{decode(piece.first(equals)), decode(piece.sliced(equals + 1))});
    }
    return items;
}

} // namespace

QString percentDecoded(QStringView text) {
    if (!text.contains(u'%'))
        return text.toString();
    // Escapes are gathered as raw bytes and the text between them is re-encoded as UTF-8, so a
    // multi-byte escape such as "%C3%A9" becomes one character in the final fromUtf8.
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    // The loop stops while two characters still follow `i`, so a "%" among the last two characters
    // stays in the tail. Example: in "a%41b", at i=1 it appends "a" and byte 0x41, then i becomes
    // 3 and runStart 4; the tail "b" gives "aAb".
    for (qsizetype i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        // A bad escape such as "%zz" is skipped and stays in the current run as literal text.
        if (high < 0 || low < 0)
            continue;
        bytes.append(text.sliced(runStart, i - runStart).toUtf8());
        bytes.append(char(high * 16 + low));
        i += 2;
        runStart = i + 1;
    }
    bytes.append(text.sliced(runStart).toUtf8());
    return QString::fromUtf8(bytes);
}

std::optional<URLComponents> URLComponents::parse(const QString& text) {
    URLComponents url;
    url.m_text = text;
    // The view points into the stored copy, so every Range offset indexes text().
    const QStringView all(url.m_text);
    const qsizetype end = all.size();
    qsizetype pos = 0;

    // scheme ":" — only when a ":" comes before any "/", "?" or "#".
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = all[i];
        // A "/", "?" or "#" before any ":" means there is no scheme; for example "/a:b" is a
        // relative path.
        if (c == u'/' || c == u'?' || c == u'#')
            break;
        if (c == u':') {
            // A bad or empty scheme rejects the whole text: "1x:y" and ":x" both give none.
            if (!isScheme(all.first(i)))
                return std::nullopt; // a colon in the first segment of a relative path
            url.m_scheme = Range{0, i};
            pos = i + 1;
            break;
        }
    }

    // "//" authority
    if (all.sliced(pos).startsWith(u"//")) {
        const qsizetype start = pos + 2;
        qsizetype stop = start;
        while (stop < end && all[stop] != u'/' && all[stop] != u'?' && all[stop] != u'#')
            ++stop;
        qsizetype hostStart = start;
        const QStringView authority = all.sliced(start, stop - start);
        // Uses the last "@", so in "a@b@host" the user info is "a@b".
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0) {
            const QStringView userInfo = authority.first(at);
            // The first ":" splits the user from the password. Example: for authority "u:pw@h"
            // starting at s, colon=1 and at=4, so the user is {s,1} and the password is {s+2,2};
            // "u:p:q" gives the password "p:q".
            const qsizetype colon = userInfo.indexOf(u':');
            if (colon >= 0) {
                url.m_user = Range{start, colon};
                url.m_password = Range{start + colon + 1, at - colon - 1};
            } else {
                url.m_user = Range{start, at};
            }
            hostStart = start + at + 1;
        }
        qsizetype portColon = -1;
        if (hostStart < stop && all[hostStart] == u'[') {
            const qsizetype close = all.indexOf(u']', hostStart);
            // The "]" must lie inside the authority; an unclosed literal fails.
            if (close < 0 || close >= stop)
                return std::nullopt;
            // Inside the brackets only letters, digits, ":", ".", "%", "-", "_" and "~" are
            // accepted.
            for (const QChar c : all.sliced(hostStart + 1, close - hostStart - 1)) {
                if (hexValue(c) < 0 && c != u':' && c != u'.' && c != u'%' && !isAlpha(c) &&
                    !isDigit(c) && c != u'-' && c != u'_' && c != u'~')
                    return std::nullopt;
            }
            url.m_host = Range{hostStart + 1, close - hostStart - 1};
            if (close + 1 < stop) {
                // After the "]" only ":port" may follow; "[::1]x" fails.
                if (all[close + 1] != u':')
                    return std::nullopt;
                portColon = close + 1;
            }
        } else {
            // The first ":" of a plain host starts the port, so "h:1:2" gives the digits "1:2",
            // which then fail as a non-digit.
            portColon = all.sliced(hostStart, stop - hostStart).indexOf(u':');
            if (portColon >= 0)
                portColon += hostStart;
            const qsizetype hostEnd = portColon >= 0 ? portColon : stop;
            url.m_host = Range{hostStart, hostEnd - hostStart};
        }
        if (portColon >= 0) {
            const QStringView digits = all.sliced(portColon + 1, stop - portColon - 1);
            // The port range is kept even when it is empty: "h:" has a port range but no port().
            url.m_port = Range{portColon + 1, digits.size()};
            if (!digits.isEmpty()) {
                uint value = 0;
                for (const QChar c : digits) {
                    if (!isDigit(c))
                        return std::nullopt;
                    value = value * 10 + uint(c.unicode() - '0');
                    // The limit is checked after every digit, so the value never overflows:
                    // "65536" fails on its last digit, and "0080" gives 80.
                    if (value > 65535)
                        return std::nullopt;
                }
                url.m_portValue = quint16(value);
            }
        }
        pos = stop;
    }

    // path, "?" query, "#" fragment
    qsizetype pathEnd = pos;
    // The path runs up to "?" or "#" and is always present, though it may be empty.
    while (pathEnd < end && all[pathEnd] != u'?' && all[pathEnd] != u'#')
        ++pathEnd;
    url.m_path = Range{pos, pathEnd - pos};
    if (url.m_host && url.m_path.length > 0 && all[pos] != u'/')
        return std::nullopt; // after an authority the path must be empty or start with "/"
    pos = pathEnd;
    // A bare "?" gives an empty query range, which differs from having no query at all.
    if (pos < end && all[pos] == u'?') {
        qsizetype queryEnd = pos + 1;
        while (queryEnd < end && all[queryEnd] != u'#')
            ++queryEnd;
        url.m_query = Range{pos + 1, queryEnd - pos - 1};
        pos = queryEnd;
    }
    // The fragment is the rest of the text, so a "?" after the "#" belongs to it.
    if (pos < end && all[pos] == u'#')
        url.m_fragment = Range{pos + 1, end - pos - 1};
    return url;
}

std::optional<QString> URLComponents::slice(const std::optional<Range>& range) const {
    if (!range)
        return std::nullopt;
    return m_text.sliced(range->start, range->length);
}

std::optional<QString> URLComponents::decoded(const std::optional<Range>& range) const {
    if (!range)
        return std::nullopt;
    return percentDecoded(QStringView(m_text).sliced(range->start, range->length));
}

std::optional<QList<QueryItem>> URLComponents::queryItems() const {
    if (!m_query)
        return std::nullopt;
    // The raw query is split before it is decoded, so a "%26" inside a value stays in that value
    // instead of splitting it.
    return splitItems(QStringView(m_text).sliced(m_query->start, m_query->length),
                      [](QStringView part) { return percentDecoded(part); });
}

QList<QueryItem> formURLEncodedItems(QStringView text) {
    // Example: "a+b=c%20d" gives the name "a b" and the value "c d".
    return splitItems(text, [](QStringView part) {
        QString spaced = part.toString();
        spaced.replace(u'+', u' ');
        return percentDecoded(spaced);
    });
}

} // namespace wendax
