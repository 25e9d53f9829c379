#pragma once

#include <QString>

#include <array>

#include "Core/Expected.h"
#include "Core/JSContext.h"
#include "codegen/AttributedText.h"
#include "codegen/CodeLanguage.h"
#include "codegen/CodeTheme.h"

namespace wendax {

// Splits code into tokens with Prism in a script context of its own and colours each piece
// by its token class. Bound to the thread that created it, like its context.
class CodeHighlighter {
public:
    CodeHighlighter(); // loads Prism; a script that does not load stops the program
    CodeHighlighter(const CodeHighlighter&) = delete;
    CodeHighlighter& operator=(const CodeHighlighter&) = delete;

    // Each piece takes the colour of the innermost token around it that names a class; a
    // class the theme lacks leaves its text uncoloured. Script exceptions come back as errors.
    Expected<AttributedText, JSError>
    highlight(const QString& code, CodeLanguage language,
              const ThemeAttributes& theme = prismThemeAttributes());

    JSContext& jsContext() { return m_jsContext; }

private:
    JSContext m_jsContext;
    JSValue m_tokenizeFunction;
    std::array<JSValue, 3> m_langs; // by CodeLanguage
    JSValue m_flattenFunction;
};

} // namespace wendax
