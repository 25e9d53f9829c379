/*
 * Parses and formats Content-Type values by hand against the HTTP media-type grammar, and maps
 * file suffixes to MIME types. A small cursor, `Reader`, walks the header text: `parse` takes a
 * token, a slash and a token, then loops over parameters separated by semicolons, reading each
 * value either as a token or as a quoted string. `formatted` goes the other way, checking every
 * part against the same token rules and quoting and escaping values that are not tokens.
 * `mimeTypeForPath` does a plain suffix search of a fixed table.
 */
#include "Core/ContentType.h"

#include <array>

namespace wendax {

namespace {

// Only ASCII letters, digits and the listed punctuation make a token; any code unit at or above
// 0x80 is refused.
bool isTokenChar(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 0x80)
        return false;
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    return QStringView(u"!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QStringView text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

bool isOWS(QChar c) {
    return c == u' ' || c == u'\t';
}

// Characters allowed inside a quoted-string, unescaped (qdtext) or after a backslash.
bool isQdText(QChar c) {
    // The ranges leave out the double quote and the backslash, which `quotedString` handles itself
    // as the end of the string and the start of an escape.
    const char16_t u = c.unicode();
    return u == '\t' || u == ' ' || u == 0x21 || (u >= 0x23 && u <= 0x5b) ||
           (u >= 0x5d && u <= 0x7e) || u >= 0x80;
}
bool isQuotedPairChar(QChar c) {
    const char16_t u = c.unicode();
    // After a backslash any visible ASCII character, space, tab or non-ASCII character may follow;
    // other control characters may not.
    return u == '\t' || (u >= 0x20 && u <= 0x7e) || u >= 0x80;
}

// A forward-only cursor over the header text. `peek` must only be called when `atEnd` is false.
class Reader {
public:
    explicit Reader(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return m_text[m_pos]; }
    void skipOWS() {
        while (!atEnd() && isOWS(peek()))
            ++m_pos;
    }
    bool take(QChar c) {
        if (atEnd() || peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // Reads the longest run of token characters, which may be empty; callers test for emptiness
    // themselves.
    QStringView token() {
        const qsizetype start = m_pos;
        while (!atEnd() && isTokenChar(peek()))
            ++m_pos;
        return m_text.sliced(start, m_pos - start);
    }
    // Reads from an opening quote to the matching closing quote and returns the text with escapes
    // removed: the input "a\"b" gives a"b. Any character that may not appear, or a missing closing
    // quote, gives none.
    std::optional<QString> quotedString() {
        if (!take(u'"'))
            return std::nullopt;
        QString value;
        while (!atEnd()) {
            const QChar c = m_text[m_pos++];
            if (c == u'"')
                return value;
            if (c == u'\\') {
                if (atEnd() || !isQuotedPairChar(peek()))
                    return std::nullopt;
                value.append(m_text[m_pos++]);
            } else if (isQdText(c)) {
                value.append(c);
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt; // unterminated
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

// The extension table, row by row and within a row in order: the first suffix wins.
struct ExtensionMime {
    QStringView extension;
    QStringView mime;
};
// Searched from the top; no row's suffix ends another row's suffix, so a path matches at most one
// row.
constexpr ExtensionMime kExtensionMimeTypes[] = {
    {u".js", u"application/javascript"},
    {u".jsx", u"application/javascript"},
    {u".css", u"text/css"},
    {u".htm", u"text/html"},
    {u".html", u"text/html"},
    {u".asp", u"text/html"},
    {u".php", u"text/html"},
    {u".aspx", u"text/html"},
    {u".jsp", u"text/html"},
    {u".xml", u"application/xml"},
    {u".dtd", u"application/xml"},
    {u".xsd", u"application/xml"},
    {u".xsl", u"application/xml"},
    {u".xhtml", u"application/xml"},
    {u".json", u"application/json"},
    {u".jpeg", u"image/jpeg"},
    {u".jpg", u"image/jpeg"},
    {u".bmp", u"image/bmp"},
    {u".gif", u"image/gif"},
    {u".ico", u"image/x-icon"},
    {u".png", u"image/png"},
    {u".tif", u"image/tiff"},
    {u".tiff", u"image/tiff"},
};

} // namespace

std::optional<ContentType> ContentType::parse(QStringView headerValue) {
    // Outer whitespace is trimmed first, so a trailing space after the last parameter does not
    // count as an error.
    Reader reader(headerValue.trimmed());
    const QStringView type = reader.token();
    if (type.isEmpty() || !reader.take(u'/'))
        return std::nullopt;
    const QStringView subtype = reader.token();
    if (subtype.isEmpty())
        return std::nullopt;

    ContentType result;
    // For "Text/HTML; Charset=UTF-8" the type becomes "text/html" and the parameter is stored as
    // charset = UTF-8.
    result.m_type = (type.toString() + u'/' + subtype.toString()).toLower();
    while (true) {
        reader.skipOWS();
        if (reader.atEnd())
            break;
        if (!reader.take(u';'))
            return std::nullopt;
        reader.skipOWS();
        // Handles "text/plain;" and "text/plain; ; a=b": an empty parameter is skipped, and so is
        // a semicolon at the very end.
        if (reader.atEnd() || reader.peek() == u';')
            continue; // empty parameter, allowed by the grammar
        const QStringView name = reader.token();
        if (name.isEmpty() || !reader.take(u'='))
            return std::nullopt;
        QString value;
        // A value starting with a quote must be a complete quoted string; any other value must be
        // a non-empty token, so "a=" fails.
        if (!reader.atEnd() && reader.peek() == u'"') {
            auto quoted = reader.quotedString();
            if (!quoted)
                return std::nullopt;
            value = std::move(*quoted);
        } else {
            const QStringView plain = reader.token();
            if (plain.isEmpty())
                return std::nullopt;
            value = plain.toString();
        }
        // `insert` replaces an earlier value under the same lower-cased name, so the last one is
        // kept.
        result.m_parameters.insert(name.toString().toLower(), value);
    }
    return result;
}

// The type must be exactly two tokens joined by the first slash; a type set through `setType` to
// something like "text" or "a/b/c" fails here.
std::optional<QString> ContentType::formatted() const {
    const qsizetype slash = m_type.indexOf(u'/');
    if (slash < 0 || !isToken(QStringView(m_type).first(slash)) ||
        !isToken(QStringView(m_type).sliced(slash + 1)))
        return std::nullopt;
    QString text = m_type;
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it) {
        if (!isToken(it.key()))
            return std::nullopt;
        text += QLatin1String("; ") + it.key() + QLatin1Char('=');
        // Values that are tokens are written bare; all others, including the empty string, are
        // quoted, with a backslash before each quote and backslash: say "a b" comes out as "a b"
        // in quotes.
        if (isToken(it.value())) {
            text += it.value();
            continue;
        }
        text += u'"';
        for (const QChar c : it.value()) {
            if (!isQuotedPairChar(c))
                return std::nullopt; // a control character cannot be carried
            if (c == u'"' || c == u'\\')
                text += u'\\';
            text += c;
        }
        text += u'"';
    }
    return text;
}

std::optional<TextEncoding> ContentType::encoding() const {
    const auto it = m_parameters.constFind(QStringLiteral("charset"));
    if (it == m_parameters.cend())
        return std::nullopt;
    // The charset value is passed on with its case as received.
    return textEncodingForCharset(*it);
}

std::optional<QString> mimeTypeForPath(QStringView path) {
    for (const ExtensionMime& row : kExtensionMimeTypes) {
        // The test is case-sensitive and reaches the very end of the text, so "/x.PNG" and
        // "/x.png?v=1" both give none.
        if (path.endsWith(row.extension))
            return row.mime.toString();
    }
    return std::nullopt;
}

} // namespace wendax
