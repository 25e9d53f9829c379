/*
 * Loads the three js-beautify scripts into one script context and keeps a handle to each one's
 * entry function. It formats code by calling the function for the language, with the code as its
 * only argument. A failure while loading stops the program; a failure during a call comes back as
 * an error.
 */
#include "codegen/CodeFormater.h"

#include "codegen/BundleScripts.h"

namespace wendax {

namespace {

JSValue loadFunction(JSContext& context, QStringView expression) {
    auto value = context.evaluate(expression);
    if (!value || !value->isFunction())
        qFatal("Formatter script did not define %s", qPrintable(expression.toString()));
    return std::move(value).value();
}

} // namespace

CodeFormater::CodeFormater() {
    // The scripts attach their functions to a global "window" object, so that object must exist
    // before any of them runs.
    m_jsContext.setProperty(m_jsContext.globalObject(), u"window", m_jsContext.makeObject());
    for (const char* name : {"beautify", "beautify-html", "beautify-css"}) {
        const auto loaded = m_jsContext.evaluate(
            bundleScript(name), QStringLiteral("%1.js").arg(QLatin1StringView(name)));
        if (!loaded)
            qFatal("Script %s.js failed to load: %s", name, qPrintable(loaded.error().message));
    }
    m_jsBeautifyFunction = loadFunction(m_jsContext, u"window.js_beautify");
    m_cssBeautifyFunction = loadFunction(m_jsContext, u"window.css_beautify");
    m_htmlBeautifyFunction = loadFunction(m_jsContext, u"window.html_beautify");
}

Expected<QString, JSError> CodeFormater::format(const QString& code, CodeLanguage language) {
    // Any language other than css and markup goes to the JavaScript beautifier.
    const JSValue& function = language == CodeLanguage::css      ? m_cssBeautifyFunction
                              : language == CodeLanguage::markup ? m_htmlBeautifyFunction
                                                                 : m_jsBeautifyFunction;
    auto result = m_jsContext.call(function, {m_jsContext.makeString(code)});
    if (!result)
        return Unexpected{std::move(result).error()};
    // A call that returns something other than text becomes an error instead of an empty string.
    auto text = result->toString();
    if (!text)
        return Unexpected{JSError{JSError::Kind::exception, QStringLiteral("no text result")}};
    return std::move(*text);
}

} // namespace wendax
