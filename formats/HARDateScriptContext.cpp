#include "formats/HARDateScriptContext.h"

#include <QtGlobal>

#include "Core/JSContext.h"

#include <JavaScriptCore/JavaScript.h>

#include <cmath>

namespace wendax {

namespace {

constexpr const char* kDateScript = R"JS(
function dateToISO8601(date) {
    return date.toISOString();
}
function ISO8601toDate(string) {
    var date = new Date(string);
    try {
        date.toISOString();
    } catch (e) {
        return null;
    }
    return date;
}
)JS";

// A script Date holds at most 8.64e15 ms either side of 1970.
constexpr double kMaxMilliseconds = 8.64e15;

// Whole milliseconds of the instant, dropping any fraction toward zero. A value a hair below a
// whole millisecond only because of the seconds' binary fraction counts as that millisecond.
double wholeMilliseconds(double secondsSince1970) {
    const double ms = secondsSince1970 * 1000.0;
    const double nearest = std::round(ms);
    if (std::fabs(ms - nearest) < 1e-3)
        return nearest;
    return std::trunc(ms);
}

} // namespace

struct HARDateScriptContext::Impl {
    JSContext context;
    JSValue toISO;
    JSValue fromISO;

    JSValue function(const char* name) {
        JSValue value = context.globalObject().property(QString::fromLatin1(name));
        if (!value.isFunction())
            qFatal("HAR date script: function %s is missing", name);
        return value;
    }
};

HARDateScriptContext::HARDateScriptContext() : m_impl(std::make_unique<Impl>()) {
    if (!m_impl->context.evaluate(QString::fromLatin1(kDateScript), u"har-dates.js"))
        qFatal("HAR date script: evaluation failed");
    m_impl->toISO = m_impl->function("dateToISO8601");
    m_impl->fromISO = m_impl->function("ISO8601toDate");
}

HARDateScriptContext::~HARDateScriptContext() = default;

bool HARDateScriptContext::isRepresentable(HTTPArchive::Date date) {
    if (!std::isfinite(date.unixSeconds()))
        return false;
    return std::fabs(wholeMilliseconds(date.unixSeconds())) <= kMaxMilliseconds;
}

std::optional<QString> HARDateScriptContext::dateToISO8601(HTTPArchive::Date date) {
    // Out of range the script would throw; callers decide what an unwritable date becomes.
    if (!isRepresentable(date))
        return std::nullopt;
    JSContext& context = m_impl->context;
    const JSValueRef ms = JSValueMakeNumber(context.ref(), wholeMilliseconds(date.unixSeconds()));
    JSValueRef exception = nullptr;
    const JSObjectRef jsDate = JSObjectMakeDate(context.ref(), 1, &ms, &exception);
    if (exception || !jsDate)
        qFatal("HAR date script: cannot make a Date");
    const auto result = context.call(m_impl->toISO, {JSValue(context.ref(), jsDate)});
    const std::optional<QString> text = result ? result->stringValue() : std::nullopt;
    if (!text)
        qFatal("HAR date script: dateToISO8601 gave no text");
    return text;
}

std::optional<HTTPArchive::Date> HARDateScriptContext::ISO8601toDate(const QString& text) {
    JSContext& context = m_impl->context;
    const auto result = context.call(m_impl->fromISO, {context.makeString(text)});
    if (!result || !result->isObject())
        return std::nullopt;
    const double ms = result->toNumber();
    if (!std::isfinite(ms))
        return std::nullopt;
    return HTTPArchive::Date::fromUnixSeconds(ms / 1000.0);
}

HARDateScriptContext& harDateScriptContext() {
    // Deliberately never destroyed: the script engine's own globals may be gone at exit.
    static HARDateScriptContext* const context = new HARDateScriptContext();
    return *context;
}

} // namespace wendax
