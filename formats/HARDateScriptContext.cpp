#include "formats/HARDateScriptContext.h"

#include <QtGlobal>

#include <JavaScriptCore/JavaScript.h>

#include <cmath>
#include <vector>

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

struct JSStringHandle {
    JSStringRef ref;
    explicit JSStringHandle(JSStringRef r) : ref(r) {}
    JSStringHandle(const JSStringHandle&) = delete;
    JSStringHandle& operator=(const JSStringHandle&) = delete;
    ~JSStringHandle() {
        if (ref)
            JSStringRelease(ref);
    }
};

JSStringRef makeString(const QString& text) {
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.utf16()),
                                        static_cast<size_t>(text.size()));
}

QString toQString(JSStringRef string) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)),
                              static_cast<qsizetype>(JSStringGetLength(string)));
}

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
    JSGlobalContextRef context = nullptr;
    JSObjectRef toISO = nullptr;
    JSObjectRef fromISO = nullptr;

    JSObjectRef function(const char* name) {
        const JSStringHandle key(JSStringCreateWithUTF8CString(name));
        JSValueRef exception = nullptr;
        const JSValueRef value =
            JSObjectGetProperty(context, JSContextGetGlobalObject(context), key.ref, &exception);
        if (exception || !value || !JSValueIsObject(context, value))
            qFatal("HAR date script: function %s is missing", name);
        const JSObjectRef object = JSValueToObject(context, value, nullptr);
        if (!object || !JSObjectIsFunction(context, object))
            qFatal("HAR date script: %s is not a function", name);
        JSValueProtect(context, object);
        return object;
    }
};

HARDateScriptContext::HARDateScriptContext() : m_impl(std::make_unique<Impl>()) {
    m_impl->context = JSGlobalContextCreate(nullptr);
    if (!m_impl->context)
        qFatal("HAR date script: cannot create a script context");
    const JSStringHandle script(JSStringCreateWithUTF8CString(kDateScript));
    JSValueRef exception = nullptr;
    JSEvaluateScript(m_impl->context, script.ref, nullptr, nullptr, 1, &exception);
    if (exception)
        qFatal("HAR date script: evaluation failed");
    m_impl->toISO = m_impl->function("dateToISO8601");
    m_impl->fromISO = m_impl->function("ISO8601toDate");
}

HARDateScriptContext::~HARDateScriptContext() {
    JSValueUnprotect(m_impl->context, m_impl->toISO);
    JSValueUnprotect(m_impl->context, m_impl->fromISO);
    JSGlobalContextRelease(m_impl->context);
}

bool HARDateScriptContext::isRepresentable(HTTPArchive::Date date) {
    if (!std::isfinite(date.secondsSince1970))
        return false;
    return std::fabs(wholeMilliseconds(date.secondsSince1970)) <= kMaxMilliseconds;
}

std::optional<QString> HARDateScriptContext::dateToISO8601(HTTPArchive::Date date) {
    // Out of range the script would throw; callers decide what an unwritable date becomes.
    if (!isRepresentable(date))
        return std::nullopt;
    JSContextRef ctx = m_impl->context;
    JSValueRef exception = nullptr;
    const JSValueRef ms = JSValueMakeNumber(ctx, wholeMilliseconds(date.secondsSince1970));
    const JSObjectRef jsDate = JSObjectMakeDate(ctx, 1, &ms, &exception);
    if (exception || !jsDate)
        qFatal("HAR date script: cannot make a Date");
    const JSValueRef argument = jsDate;
    const JSValueRef result =
        JSObjectCallAsFunction(ctx, m_impl->toISO, nullptr, 1, &argument, &exception);
    if (exception || !result || !JSValueIsString(ctx, result))
        qFatal("HAR date script: dateToISO8601 gave no text");
    const JSStringHandle text(JSValueToStringCopy(ctx, result, nullptr));
    if (!text.ref)
        qFatal("HAR date script: dateToISO8601 gave no text");
    return toQString(text.ref);
}

std::optional<HTTPArchive::Date> HARDateScriptContext::ISO8601toDate(const QString& text) {
    JSContextRef ctx = m_impl->context;
    const JSStringHandle string(makeString(text));
    const JSValueRef argument = JSValueMakeString(ctx, string.ref);
    JSValueRef exception = nullptr;
    const JSValueRef result =
        JSObjectCallAsFunction(ctx, m_impl->fromISO, nullptr, 1, &argument, &exception);
    if (exception || !result || JSValueIsNull(ctx, result) || JSValueIsUndefined(ctx, result))
        return std::nullopt;
    const double ms = JSValueToNumber(ctx, result, &exception);
    if (exception || !std::isfinite(ms))
        return std::nullopt;
    return HTTPArchive::Date{ms / 1000.0};
}

HARDateScriptContext& harDateScriptContext() {
    // Deliberately never destroyed: the script engine's own globals may be gone at exit.
    static HARDateScriptContext* const context = new HARDateScriptContext();
    return *context;
}

} // namespace wendax
