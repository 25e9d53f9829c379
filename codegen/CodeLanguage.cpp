/*
 * Maps CodeLanguage to and from its short text name, and picks a language for a media type from a
 * fixed table.
 */
#include "codegen/CodeLanguage.h"

#include <QList>
#include <QSet>

#include <utility>

namespace wendax {

QString rawValue(CodeLanguage language) {
    switch (language) {
    case CodeLanguage::js:
        return QStringLiteral("js");
    case CodeLanguage::css:
        return QStringLiteral("css");
    case CodeLanguage::markup:
        return QStringLiteral("markup");
    }
    // Reached only for a value outside the three enumerators.
    Q_UNREACHABLE();
}

std::optional<CodeLanguage> codeLanguageFromRawValue(QStringView text) {
    // Compares against rawValue so the names are defined in one place; "CSS" matches nothing.
    for (const CodeLanguage language : {CodeLanguage::js, CodeLanguage::css, CodeLanguage::markup})
        if (text == rawValue(language))
            return language;
    return std::nullopt;
}

std::optional<CodeLanguage> codeLanguageForMime(const std::optional<QString>& mime) {
    using Row = std::pair<QSet<QString>, CodeLanguage>;
    static const QList<Row> table{
        {{"application/x-javascript", "application/javascript", "application/ecmascript",
          "text/javascript", "text/ecmascript", "application/json", "text/json"},
         CodeLanguage::js},
        {{"text/html", "application/xhtml+xml", "application/xml", "text/xml", "image/svg+xml"},
         CodeLanguage::markup},
        {{"text/css"}, CodeLanguage::css},
    };
    if (!mime)
        return std::nullopt;
    for (const Row& row : table)
        if (row.first.contains(*mime))
            return row.second;
    return std::nullopt;
}

} // namespace wendax
