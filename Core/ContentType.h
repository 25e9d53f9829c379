#pragma once

#include "Core/TextEncoding.h"

#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>

namespace wendax {

// A parsed Content-Type value: media type and parameters. Exists only as the result of a
// successful parse. Parsed natively (HTTP media-type grammar) so it runs on any thread.
class ContentType {
public:
    // type "/" subtype *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] ).
    // The media type and parameter names come out lower-cased; values keep their case,
    // quoted values are unquoted. A repeated parameter keeps its last value.
    static std::optional<ContentType> parse(QStringView headerValue);

    const QString& type() const { return m_type; }
    void setType(const QString& type) { m_type = type; }
    const QMap<QString, QString>& parameters() const { return m_parameters; }
    void setParameters(const QMap<QString, QString>& parameters) { m_parameters = parameters; }

    // Header text from type and parameters (values quoted where needed); none when the
    // type or a parameter name is not a valid token.
    std::optional<QString> formatted() const;
    // The encoding the "charset" parameter names; none without one or for an unknown name.
    std::optional<TextEncoding> encoding() const;

    friend bool operator==(const ContentType&, const ContentType&) = default;

private:
    ContentType() = default;

    QString m_type;
    QMap<QString, QString> m_parameters;
};

// MIME type from a file extension at the very end of the text (plain, case-sensitive
// suffix test: a query after the name prevents a match).
std::optional<QString> mimeTypeForPath(QStringView path);

} // namespace wendax
