#pragma once

#include "codegen/AttributedText.h"

#include <QString>

namespace wendax {

// Colours of generated code: string literals and keywords (for shell, the command and its
// options).
TextColor codeStringColor();
TextColor codeKeywordColor();

// `text` coloured by a small rule set: "shell" (quoted words, the command, options) or
// "python" (string literals, keywords). Any other syntax name gives the text uncoloured.
AttributedText syntaxColoredCode(const QString& text, const QString& syntax);

} // namespace wendax
