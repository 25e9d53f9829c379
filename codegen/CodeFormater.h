#pragma once

#include <QString>

#include "Core/Expected.h"
#include "Core/JSContext.h"
#include "codegen/CodeLanguage.h"

namespace wendax {

// Pretty-prints code with js-beautify in a script context of its own. Bound to the thread
// that created it, like its context.
class CodeFormater {
public:
    CodeFormater(); // loads the scripts; a script that does not load stops the program
    CodeFormater(const CodeFormater&) = delete;
    CodeFormater& operator=(const CodeFormater&) = delete;

    // The library's default options. A script exception (hostile or odd input) comes back
    // as an error, never as a stop.
    Expected<QString, JSError> format(const QString& code, CodeLanguage language);

    JSContext& jsContext() { return m_jsContext; }

private:
    JSContext m_jsContext;
    JSValue m_cssBeautifyFunction;
    JSValue m_jsBeautifyFunction;
    JSValue m_htmlBeautifyFunction;
};

} // namespace wendax
