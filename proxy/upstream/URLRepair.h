#pragma once

#include <QString>

#include <optional>

namespace wendax {

// Turns a URL text that fails to parse into one that parses: stray "%" and characters
// outside letters, marks, digits and ".", "_", "-", ":" are percent-encoded, piece by
// piece between the separators "/", "?", "=" and "&", which stay as they are. Valid
// single-byte escapes come out decoded or in upper case. None when a piece holds text
// that cannot be encoded (a lone surrogate).
std::optional<QString> repairURLString(const QString& text);

} // namespace wendax
