#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace wendax {

// One "name=value" piece of a query; `value` is none for a piece without "=" ("c" and
// "c=" differ).
struct QueryItem {
    QString name;
    std::optional<QString> value;

    friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

// A URL reference split by the generic syntax of RFC 3986, keeping where each component
// stands in the original text so views can mark them. Only the structure is checked
// (scheme grammar, authority shape, numeric port); characters the RFC forbids but real
// clients send (spaces, "|", "{", non-ASCII) are kept as they are.
class URLComponents {
public:
    // Position of a component in text(); the delimiters ("://", ":", "?", "#") are outside.
    struct Range {
        qsizetype start = 0;
        qsizetype length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    static std::optional<URLComponents> parse(const QString& text);

    const QString& text() const { return m_text; }

    std::optional<Range> schemeRange() const { return m_scheme; }
    std::optional<Range> userRange() const { return m_user; }
    std::optional<Range> passwordRange() const { return m_password; }
    // Without the brackets of an IP literal.
    std::optional<Range> hostRange() const { return m_host; }
    std::optional<Range> portRange() const { return m_port; }
    Range pathRange() const { return m_path; }
    std::optional<Range> queryRange() const { return m_query; }
    std::optional<Range> fragmentRange() const { return m_fragment; }

    std::optional<QString> scheme() const { return slice(m_scheme); }
    std::optional<QString> user() const { return decoded(m_user); }
    std::optional<QString> password() const { return decoded(m_password); }
    std::optional<QString> host() const { return decoded(m_host); }
    std::optional<quint16> port() const { return m_portValue; }
    QString path() const { return *decoded(m_path); }
    QString percentEncodedPath() const { return *slice(m_path); }
    std::optional<QString> query() const { return decoded(m_query); }
    std::optional<QString> percentEncodedQuery() const { return slice(m_query); }
    std::optional<QString> fragment() const { return decoded(m_fragment); }
    // The query cut at "&", each piece at its first "=", both sides percent-decoded; a
    // "+" stays a "+". None without a query, empty for an empty query.
    std::optional<QList<QueryItem>> queryItems() const;

    friend bool operator==(const URLComponents&, const URLComponents&) = default;

private:
    std::optional<QString> slice(const std::optional<Range>& range) const;
    std::optional<QString> decoded(const std::optional<Range>& range) const;

    QString m_text;
    std::optional<Range> m_scheme;
    std::optional<Range> m_user;
    std::optional<Range> m_password;
    std::optional<Range> m_host;
    std::optional<Range> m_port;
    std::optional<quint16> m_portValue;
    Range m_path;
    std::optional<Range> m_query;
    std::optional<Range> m_fragment;
};

// Decodes %XX escapes as UTF-8 (invalid sequences become U+FFFD); a "%" not followed by two
// hex digits stays as it is.
QString percentDecoded(QStringView text);

// The items of an application/x-www-form-urlencoded text: split like a query, and each side
// read with "+" as a space before its escapes are decoded (so "%2B" stays a "+").
QList<QueryItem> formURLEncodedItems(QStringView text);

} // namespace wendax
