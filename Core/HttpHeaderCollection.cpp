/*
 * Keeps the ordered header lines of one head as raw byte pairs and matches names with an
 * ASCII-only case fold. The pair and map builders send each entry through headerItems, which
 * splits a Set-Cookie value into one line per cookie; the flat-list builder keeps values as given.
 * headerValue returns the first match, headerDictionary joins repeated names, and headerBytes
 * writes the lines in wire form.
 */
#include "Core/HttpHeaderCollection.h"

namespace wendax {

namespace {

char asciiLower(char c) {
    // Only A to Z are folded; bytes outside ASCII compare exactly.
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// True when the last ";"-separated part of a joined cookie text is an expiry attribute,
// whose date holds the ", " that the split cut at.
bool isExpiresTail(QByteArrayView candidate) {
    // Example: "a=1; Expires=Wed" has the tail "Expires=Wed", which matches with any letter case;
    // "a=1" has no ";" and never matches.
    const qsizetype semicolon = candidate.lastIndexOf(';');
    if (semicolon < 0)
        return false;
    const QByteArrayView tail = candidate.sliced(semicolon + 1).trimmed();
    static constexpr QByteArrayView prefix("expires=");
    return tail.size() >= prefix.size() && headerNameEquals(tail.first(prefix.size()), prefix);
}

} // namespace

bool headerNameEquals(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

QString HttpHeaderItem::description() const {
    return QString::fromUtf8(field) + QLatin1String(": ") + QString::fromUtf8(value);
}

QList<QByteArray> splitSetCookieValue(QByteArrayView value) {
    // A piece whose last attribute is an Expires prefix is held in pending, and the next piece is
    // joined to it with ", ", after which the check runs again on the joined text. Example: "a=1,
    // b=2" gives two cookies, and "a=1; Expires=Wed, 09 Jun 2021" gives one.
    QList<QByteArray> cookies;
    std::optional<QByteArray> pending;
    static constexpr QByteArrayView separator(", ");
    qsizetype start = 0;
    while (true) {
        const qsizetype at = value.indexOf(separator, start);
        const QByteArrayView piece = at < 0 ? value.sliced(start) : value.sliced(start, at - start);
        QByteArray candidate;
        if (pending) {
            candidate = std::move(*pending);
            candidate.append(separator).append(piece);
        } else {
            candidate = piece.toByteArray();
        }
        pending.reset();
        if (isExpiresTail(candidate))
            pending = std::move(candidate);
        else
            cookies.append(std::move(candidate));
        if (at < 0)
            break;
        start = at + separator.size();
    }
    // A held candidate with no piece after it is still kept, so no text is lost.
    if (pending)
        cookies.append(std::move(*pending));
    return cookies;
}

HttpHeaderCollection HttpHeaderCollection::headersFromPairs(
    std::initializer_list<std::pair<QByteArray, QByteArray>> pairs) {
    HttpHeaderCollection headers;
    for (const auto& [name, value] : pairs)
        headers.m_items.append(headerItems(name, value));
    return headers;
}

std::optional<HttpHeaderCollection>
HttpHeaderCollection::headersFromFlatList(const QList<QByteArray>& list) {
    if (list.size() % 2 != 0)
        return std::nullopt;
    Items items;
    items.reserve(list.size() / 2);
    for (qsizetype i = 0; i < list.size(); i += 2)
        items.append(HttpHeaderItem{list[i], list[i + 1]});
    return HttpHeaderCollection(std::move(items));
}

HttpHeaderCollection
HttpHeaderCollection::headersFromDictionary(const QMap<QByteArray, QByteArray>& map) {
    HttpHeaderCollection headers;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        headers.m_items.append(headerItems(it.key(), it.value()));
    return headers;
}

HttpHeaderCollection::Items HttpHeaderCollection::headerItems(const QByteArray& name,
                                                              const QByteArray& value) {
    Items items;
    // The name check ignores case, but each item keeps the name exactly as given.
    if (headerNameEquals(name, "set-cookie")) {
        for (QByteArray& cookie : splitSetCookieValue(value))
            items.append(HttpHeaderItem{name, std::move(cookie)});
    } else {
        items.append(HttpHeaderItem{name, value});
    }
    return items;
}

std::optional<QByteArray> HttpHeaderCollection::headerValue(QByteArrayView name) const {
    for (const HttpHeaderItem& item : m_items) {
        if (headerNameEquals(item.field, name))
            return item.value;
    }
    return std::nullopt;
}

void HttpHeaderCollection::setHeader(const QByteArray& name,
                                     const std::optional<QByteArray>& value) {
    // Every case variant of the name is removed, so the new line always moves to the end.
    m_items.removeIf(
        [&](const HttpHeaderItem& item) { return headerNameEquals(item.field, name); });
    if (value)
        m_items.append(HttpHeaderItem{name, *value});
}

QMap<QByteArray, QByteArray> HttpHeaderCollection::headerDictionary() const {
    QMap<QByteArray, QByteArray> map;
    for (const HttpHeaderItem& item : m_items) {
        // QMap keys are exact bytes, so "Accept" and "accept" stay two entries; a repeat of the
        // same spelling gives a value like "a, b".
        auto it = map.find(item.field);
        if (it == map.end())
            map.insert(item.field, item.value);
        else
            it->append(", ").append(item.value);
    }
    return map;
}

QByteArray HttpHeaderCollection::headerBytes() const {
    qsizetype total = 0;
    for (const HttpHeaderItem& item : m_items)
        total += item.field.size() + item.value.size() + 4;
    QByteArray bytes;
    bytes.reserve(total);
    for (const HttpHeaderItem& item : m_items)
        bytes.append(item.field).append(": ").append(item.value).append("\r\n");
    return bytes;
}

QString HttpHeaderCollection::description() const {
    QString text;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        // Separators go only between items, so there is no trailing newline and an empty
        // collection gives an empty string.
        if (i > 0)
            text.append(QLatin1Char('\n'));
        text.append(m_items[i].description());
    }
    return text;
}

} // namespace wendax
