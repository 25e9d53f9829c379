#pragma once

#include "codegen/CodeGenerator.h"

namespace wendax {

// A curl command line that repeats the request; every text from the request is one
// single-quoted shell word, so a POSIX shell hands it to curl byte for byte.
class CurlCodeGenerator final : public RequestCodeGenerator {
public:
    QString name() const override { return QStringLiteral("curl"); }
    std::optional<GeneratorResult> generate(const Flow::HttpRequest& request) const override;
};

// `text` in single quotes, each single quote written as '\''.
QString shellWord(const QString& text);

} // namespace wendax
