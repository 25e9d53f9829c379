#pragma once

#include "codegen/CodeGenerator.h"

namespace wendax {

// A Python script that repeats the request with the requests library and prints the
// response body.
class PythonRequestsGenerator final : public RequestCodeGenerator {
public:
    QString name() const override { return QStringLiteral("Python Requests"); }
    std::optional<GeneratorResult> generate(const Flow::HttpRequest& request) const override;
};

// A Python string literal of `text`, in double quotes: a double quote, backslash, CR, LF and
// tab are escaped as jsonQuoted escapes them, any other control character as \xNN (a NUL or
// a raw control character would break the script); nothing else is changed.
QString pythonQuoted(const QString& text);

} // namespace wendax
