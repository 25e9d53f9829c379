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

const QString& binaryBodyPlaceholder() {
    static const QString placeholder = QStringLiteral("<Binary body>");
    return placeholder;
}

std::optional<QString> jsonQuoted(const QString& text) {
    static const QString special = QStringLiteral("\"\r\t\n\\");
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return special.contains(c); }))
        return std::nullopt;
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(json);
    if (decoder.hasError())
        return std::nullopt;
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
