#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>

namespace wendax {

// One header line. Names and values are the bytes as received or given (UTF-8 where they
// are text); nothing is validated or normalised, so a head can be written back unchanged.
struct HttpHeaderItem {
    QByteArray field;
    QByteArray value;

    // "field: value"
    QString description() const;

    friend bool operator==(const HttpHeaderItem&, const HttpHeaderItem&) = default;
};

// Cuts a Set-Cookie value that may hold several cookies merged with ", " into the cookies,
// keeping the comma of an "Expires=Wed, 09 Jun ..." date inside its cookie.
QList<QByteArray> splitSetCookieValue(QByteArrayView value);

// Header names compare ignoring ASCII letter case (names are tokens).
bool headerNameEquals(QByteArrayView a, QByteArrayView b);

// The ordered header lines of one head. Duplicates and letter case are kept; order is
// arrival or append order. Copying is cheap (implicitly shared list of shared byte arrays).
class HttpHeaderCollection {
public:
    using Items = QList<HttpHeaderItem>;

    HttpHeaderCollection() = default;
    explicit HttpHeaderCollection(Items items) : m_items(std::move(items)) {}

    // Literal (name, value) pairs; Set-Cookie values are split into one item per cookie.
    static HttpHeaderCollection
    headersFromPairs(std::initializer_list<std::pair<QByteArray, QByteArray>> pairs);
    // name, value, name, value, ... in order, no Set-Cookie splitting; none for odd length.
    static std::optional<HttpHeaderCollection> headersFromFlatList(const QList<QByteArray>& list);
    // Every entry through headerItems, in the map's iteration order.
    static HttpHeaderCollection headersFromDictionary(const QMap<QByteArray, QByteArray>& map);
    // The items for one received name/value: a "set-cookie" value becomes one item per cookie.
    static Items headerItems(const QByteArray& name, const QByteArray& value);

    const Items& items() const { return m_items; }
    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    Items::const_iterator begin() const { return m_items.cbegin(); }
    Items::const_iterator end() const { return m_items.cend(); }
    const HttpHeaderItem& operator[](qsizetype i) const { return m_items[i]; }

    void append(HttpHeaderItem item) { m_items.append(std::move(item)); }
    void append(const QByteArray& name, const QByteArray& value) {
        m_items.append(HttpHeaderItem{name, value});
    }

    // Value of the first item whose name matches, ignoring case.
    std::optional<QByteArray> headerValue(QByteArrayView name) const;
    // Removes every item of that name; with a value, appends (name, value) at the end.
    void setHeader(const QByteArray& name, const std::optional<QByteArray>& value);
    // Name to value, names exactly as they are; a repeated name joins its values with ", ".
    QMap<QByteArray, QByteArray> headerDictionary() const;
    // "field: value\r\n" per item; the caller writes the empty line that ends the head.
    QByteArray headerBytes() const;
    // Item descriptions joined with "\n".
    QString description() const;

    friend bool operator==(const HttpHeaderCollection&, const HttpHeaderCollection&) = default;

private:
    Items m_items;
};

} // namespace wendax
