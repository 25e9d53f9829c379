/*
 * Helpers shared by the code generators. They decide which recorded headers the code leaves out,
 * build the one-line notices shown above the code, percent-encode a request target and quote text
 * as a JSON string. Nothing keeps state apart from the constant tables and strings built once on
 * first use.
 */
#include "codegen/CodeGenerator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

namespace wendax {

const QSet<QByteArray>& ignoredHeaderNames() {
    static const QSet<QByteArray> names{"connection",       "host",           "transfer-encoding",
                                        "content-encoding", "content-length", "proxy-connection",
                                        "accept-encoding"};
    return names;
}

bool isIgnoredHeaderName(const QByteArray& field) {
    return ignoredHeaderNames().contains(field.toLower());
}

bool isLeftOutOfCode(const HttpHeaderItem& item, const Flow::HttpRequest& request) {
    if (!isIgnoredHeaderName(item.field))
        return false;
    const auto& body = request.body();
    // Example: Content-Length is always left out. Content-Encoding: gzip is kept only when the
    // body is still gzip-encoded, because the code then sends those bytes as recorded.
    return !(headerNameEquals(item.field, "content-encoding") && body &&
             body->keepsContentCoding());
}

const QString& binaryBodyPlaceholder() {
    static const QString placeholder = QStringLiteral("<Binary body>");
    return placeholder;
}

const QString& bodyFileNotice() {
    static const QString notice = QStringLiteral(
        "This code cannot hold the body as it was sent. Save the request body to a file to "
        "include it (File > Save Request Body As...).");
    return notice;
}

QString bodyCodingNotice(const Flow::HttpRequest& request, ChunkedBody chunked) {
    const auto& body = request.body();
    if (!body || body->data().isEmpty())
        return {};
    QStringList codings;
    for (const HttpHeaderItem& item : request.headers()) {
        const QByteArray value = item.value.trimmed().toLower();
        // A Content-Encoding counts only when the proxy kept the body decoded and the coding is a
        // real one, not empty and not identity.
        const bool content = headerNameEquals(item.field, "content-encoding") &&
                             !body->keepsContentCoding() && !value.isEmpty() && value != "identity";
        // Example: "Transfer-Encoding: chunked" is listed for sentWithLength and skipped for
        // repeated. Any other transfer coding is listed in both cases.
        const bool transfer = headerNameEquals(item.field, "transfer-encoding") &&
                              !(chunked == ChunkedBody::repeated && value == "chunked");
        if (content || transfer)
            codings << QString::fromUtf8(item.field + ": " + item.value);
    }
    if (codings.isEmpty())
        return {};
    return QStringLiteral("The body was sent with %1, which this code does not repeat.")
        .arg(codings.join(QStringLiteral(", ")));
}

QString joinedNotices(const QStringList& notices) {
    QStringList kept;
    for (const QString& notice : notices)
        if (!notice.isEmpty())
            kept << notice;
    return kept.join(u' ');
}

QString withEncodedTargetCharacters(const QString& target) {
    const auto isUnsafe = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7F;
    };
    const QByteArray utf8 = target.toUtf8();
    if (std::none_of(utf8.cbegin(), utf8.cend(), isUnsafe))
        return target;
    QByteArray encoded;
    encoded.reserve(utf8.size() + 16);
    for (const char c : utf8) {
        // Each unsafe byte becomes '%' and two upper-case hex digits. A space gives %20; a tab
        // gives '9', which is padded to %09; 'é' (UTF-8 C3 A9) gives %C3%A9.
        if (isUnsafe(c))
            encoded += '%' + QByteArray::number(static_cast<unsigned char>(c), 16)
                                 .toUpper()
                                 .rightJustified(2, '0');
        else
            encoded += c;
    }
    // Every byte left is ASCII, so reading it as Latin-1 gives back the same characters.
    return QString::fromLatin1(encoded);
}

std::optional<QString> jsonQuoted(const QString& text) {
    static const QString special = QStringLiteral("\"\r\t\n\\");
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return special.contains(c); }))
        return std::nullopt;
    // The text is wrapped in a one-element array because the JSON writer takes a document, not a
    // bare string. Compact output is then ["..."].
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(json);
    if (decoder.hasError())
        return std::nullopt;
    // Stripping brackets and white space from both ends stops at the quotes, which leaves the
    // string literal with its quotes.
    const auto trimmed = [](QChar c) { return c == u'[' || c == u']' || c.isSpace(); };
    qsizetype begin = 0;
    qsizetype end = decoded.size();
    while (begin < end && trimmed(decoded[begin]))
        ++begin;
    while (end > begin && trimmed(decoded[end - 1]))
        --end;
    return decoded.sliced(begin, end - begin);
}

QString quotedForm(const QString& text) {
    if (auto quoted = jsonQuoted(text))
        return std::move(*quoted);
    return u'"' + text + u'"';
}

} // namespace wendax
