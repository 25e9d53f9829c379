#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace wendax {

// Where a text stops being JSON, and why.
struct JsonSyntaxError {
    qsizetype offset = 0; // in bytes from the start of the text
    QString reason;
};

// None when `text` is exactly one JSON value by the grammar of RFC 8259 in well-formed UTF-8,
// otherwise the first place where it is not: a raw control character or an unknown escape in
// a string, a number such as "1." or ".5", anything after the value. Everything the grammar
// allows passes, "\ud800" escapes and exponents beyond a double included, and so does a
// leading byte order mark, which the RFC lets a reader ignore. One pass, building nothing.
std::optional<JsonSyntaxError> jsonSyntaxError(QByteArrayView text);

} // namespace wendax
