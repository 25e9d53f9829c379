#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace wendax {

// The language of a body for beautifying and highlighting. JSON counts as JavaScript.
enum class CodeLanguage { js, css, markup };

QString rawValue(CodeLanguage language);
// Accepts exactly "js", "css" and "markup".
std::optional<CodeLanguage> codeLanguageFromRawValue(QStringView text);

// The language a media type selects: exact, case-sensitive match against a fixed table
// (a type with parameters or in another letter case selects none).
std::optional<CodeLanguage> codeLanguageForMime(const std::optional<QString>& mime);

} // namespace wendax
