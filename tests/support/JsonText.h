#pragma once

#include "Core/JsonDocument.h"

#include <QByteArray>

namespace wendax::test {

// A parsed value written back compactly, to compare with: members in their order, numbers as
// their literals, strings between quotes with only quotes and backslashes escaped.
inline QByteArray compactJSON(const JsonDocument& document, JsonDocument::Index value = 0) {
    const auto quoted = [](QByteArrayView text) {
        QByteArray out = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + '"';
    };
    using Kind = JsonDocument::Kind;
    const Kind kind = document.kind(value);
    if (kind == Kind::string)
        return quoted(document.text(value));
    if (kind != Kind::object && kind != Kind::array)
        return document.text(value).toByteArray();
    QByteArray out = kind == Kind::object ? "{" : "[";
    for (JsonDocument::Index row = 0; row < document.childCount(value); ++row) {
        const JsonDocument::Index member = document.child(value, row);
        if (row > 0)
            out += ',';
        if (kind == Kind::object)
            out += quoted(document.name(member)) + ':';
        out += compactJSON(document, member);
    }
    return out + (kind == Kind::object ? "}" : "]");
}

} // namespace wendax::test
