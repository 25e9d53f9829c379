#pragma once

#include "codegen/CodeGenerator.h"
#include "codegen/CodeTheme.h"

namespace wendax {

// The request or response as HTTP/1.x text, head coloured by token class, body as recorded
// (decoded where the proxy undid its coding).
class HTTPCodeGenerator final : public RequestCodeGenerator, public ResponseCodeGenerator {
public:
    HTTPCodeGenerator() = default;
    // Colours from another theme (the default is the code theme).
    explicit HTTPCodeGenerator(const ThemeAttributes& theme) : m_theme(&theme) {}

    QString name() const override { return QStringLiteral("HTTP"); }
    std::optional<GeneratorResult> generate(const Flow::HttpRequest& request) const override;
    std::optional<GeneratorResult> generate(const Flow::HttpResponse& response) const override;

private:
    const ThemeAttributes& theme() const;
    // Gives the notice for a body that is not shown as sent, empty when it is.
    QString appendHeadersAndBody(AttributedText& text, const Flow::HttpMessage& message) const;
    std::optional<TextColor> colorOf(const QString& tokenClass) const;

    const ThemeAttributes* m_theme = nullptr;
};

} // namespace wendax
