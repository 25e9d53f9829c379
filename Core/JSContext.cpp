/*
 * Wraps the JavaScriptCore C API. JSValue holds one engine value together with a retained global
 * context and keeps the value protected, so it stays usable for as long as a JSValue holds it.
 * JSContext owns a context group and its global context, checks that it is used from the creating
 * thread, and turns script exceptions from evaluate and call into JSError. setInterruptCheck arms
 * the engine's watchdog; shouldTerminate asks the stored predicate and records the stop, so that
 * errorFrom can tell an interrupted run from a thrown exception.
 */
#include "Core/JSContext.h"

#include <QtGlobal>

#include <utility>
#include <vector>

// Exported by JavaScriptCore but declared only in its private headers. It is the engine's own
// watchdog: the one way to stop a script that is already running.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback,
                                                   void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

namespace wendax {

namespace {

// Owns a JSStringRef for the length of one call.
class ScopedJSString {
public:
    // The string comes from a create call, so its reference belongs to this object and is released
    // exactly once.
    explicit ScopedJSString(QStringView text) : m_string(makeJSString(text)) {}
    ~ScopedJSString() { JSStringRelease(m_string); }
    ScopedJSString(const ScopedJSString&) = delete;
    ScopedJSString& operator=(const ScopedJSString&) = delete;
    JSStringRef get() const { return m_string; }

private:
    JSStringRef m_string;
};

} // namespace

JSStringRef makeJSString(QStringView text) {
    // QChar and JSChar are both 16-bit code units, so the characters pass without conversion; the
    // caller owns the result and must release it.
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.utf16()),
                                        static_cast<size_t>(text.size()));
}

QString qStringFromJSString(JSStringRef string) {
    // The QString constructor copies the characters, so the result stays valid after the engine
    // string is released.
    return QString(reinterpret_cast<const QChar*>(JSStringGetCharactersPtr(string)),
                   static_cast<qsizetype>(JSStringGetLength(string)));
}

// JSValue

JSValue::JSValue(JSGlobalContextRef context, JSValueRef value)
    : m_context(value ? context : nullptr), m_value(value) {
    // A null value keeps a null context too, so the destructor and the predicates skip it; the
    // retain keeps the context alive for the unprotect.
    if (m_value) {
        JSGlobalContextRetain(m_context);
        JSValueProtect(m_context, m_value);
    }
}

// The copy protects and retains again on its own, so each JSValue releases its own references.
JSValue::JSValue(const JSValue& other) : JSValue(other.m_context, other.m_value) {}

// The counts move with the pointers; the source is left empty and its destructor does nothing.
JSValue::JSValue(JSValue&& other) noexcept
    : m_context(std::exchange(other.m_context, nullptr)),
      m_value(std::exchange(other.m_value, nullptr)) {}

// The parameter is a copy or a moved value; after the swap it carries the old references and
// releases them when it is destroyed.
JSValue& JSValue::operator=(JSValue other) noexcept {
    std::swap(m_context, other.m_context);
    std::swap(m_value, other.m_value);
    return *this;
}

JSValue::~JSValue() {
    if (m_value) {
        // The value is unprotected before the context is released, while the context is still
        // alive.
        JSValueUnprotect(m_context, m_value);
        JSGlobalContextRelease(m_context);
    }
}

bool JSValue::isUndefined() const {
    // An empty JSValue fails every test, so it is neither undefined nor null.
    return m_value && JSValueIsUndefined(m_context, m_value);
}
bool JSValue::isNull() const {
    return m_value && JSValueIsNull(m_context, m_value);
}
bool JSValue::isString() const {
    return m_value && JSValueIsString(m_context, m_value);
}
bool JSValue::isNumber() const {
    return m_value && JSValueIsNumber(m_context, m_value);
}
bool JSValue::isObject() const {
    return m_value && JSValueIsObject(m_context, m_value);
}
bool JSValue::isArray() const {
    return m_value && JSValueIsArray(m_context, m_value);
}
bool JSValue::isFunction() const {
    if (!isObject())
        return false;
    // Functions are objects in the engine; the object handle is needed for JSObjectIsFunction.
    JSObjectRef object = JSValueToObject(m_context, m_value, nullptr);
    return object && JSObjectIsFunction(m_context, object);
}

// This is the script conversion (the number 3 gives "3"); an empty value or a failed conversion
// gives none. stringValue below accepts only real strings.
std::optional<QString> JSValue::toString() const {
    if (!m_value)
        return std::nullopt;
    JSValueRef exception = nullptr;
    JSStringRef string = JSValueToStringCopy(m_context, m_value, &exception);
    if (!string)
        return std::nullopt;
    QString result = qStringFromJSString(string);
    JSStringRelease(string);
    return result;
}

std::optional<QString> JSValue::stringValue() const {
    if (!isString())
        return std::nullopt;
    return toString();
}

double JSValue::toNumber() const {
    if (!m_value)
        return qQNaN();
    JSValueRef exception = nullptr;
    const double number = JSValueToNumber(m_context, m_value, &exception);
    // A conversion that throws, for example from a valueOf that throws, gives NaN like an empty
    // value.
    return exception ? qQNaN() : number;
}

JSValue JSValue::property(QStringView name) const {
    if (!isObject())
        return {};
    JSObjectRef object = JSValueToObject(m_context, m_value, nullptr);
    if (!object)
        return {};
    ScopedJSString key(name);
    JSValueRef exception = nullptr;
    JSValueRef result = JSObjectGetProperty(m_context, object, key.get(), &exception);
    // A missing property gives a valid undefined value; a getter that throws gives an empty
    // JSValue.
    return exception ? JSValue{} : JSValue(m_context, result);
}

JSValue JSValue::at(unsigned index) const {
    if (!isObject())
        return {};
    JSObjectRef object = JSValueToObject(m_context, m_value, nullptr);
    if (!object)
        return {};
    JSValueRef exception = nullptr;
    JSValueRef result = JSObjectGetPropertyAtIndex(m_context, object, index, &exception);
    return exception ? JSValue{} : JSValue(m_context, result);
}

unsigned JSValue::arrayLength() const {
    if (!isArray())
        return 0;
    const double length = property(u"length").toNumber();
    // NaN fails both comparisons and so gives 0, as does a negative length or one above the
    // unsigned range.
    return length >= 0 && length <= 4294967295.0 ? static_cast<unsigned>(length) : 0;
}

QByteArrayView JSValue::typedArrayBytes() const {
    if (!isObject() ||
        JSValueGetTypedArrayType(m_context, m_value, nullptr) == kJSTypedArrayTypeNone)
        return {};
    JSObjectRef object = JSValueToObject(m_context, m_value, nullptr);
    JSValueRef exception = nullptr;
    const auto* bytes =
        static_cast<const char*>(JSObjectGetTypedArrayBytesPtr(m_context, object, &exception));
    const size_t size = JSObjectGetTypedArrayByteLength(m_context, object, &exception);
    if (exception || !bytes)
        return {};
    // The view points at the typed array's storage and owns nothing.
    return QByteArrayView(bytes, static_cast<qsizetype>(size));
}

// JSContext

JSContext::JSContext()
    : m_group(JSContextGroupCreate()), m_context(JSGlobalContextCreateInGroup(m_group, nullptr)),
      m_thread(std::this_thread::get_id()) {
    // Creation fails only when the engine cannot reserve memory; nothing can run without it.
    if (!m_group || !m_context)
        qFatal("JavaScriptCore: cannot create a script context");
}

JSContext::~JSContext() {
    Q_ASSERT(isCurrentThread());
    // The watchdog is cleared only while a predicate is set, and before the context and group are
    // released.
    if (m_shouldStop)
        JSContextGroupClearExecutionTimeLimit(m_group);
    JSGlobalContextRelease(m_context);
    JSContextGroupRelease(m_group);
}

JSValue JSContext::globalObject() const {
    return JSValue(m_context, JSContextGetGlobalObject(m_context));
}

JSValue JSContext::makeString(QStringView text) const {
    ScopedJSString string(text);
    return JSValue(m_context, JSValueMakeString(m_context, string.get()));
}

JSValue JSContext::makeObject() const {
    return JSValue(m_context, JSObjectMake(m_context, nullptr, nullptr));
}

JSValue JSContext::makeNumber(double number) const {
    return JSValue(m_context, JSValueMakeNumber(m_context, number));
}

bool JSContext::setProperty(const JSValue& object, QStringView name, const JSValue& value) const {
    Q_ASSERT(isCurrentThread());
    // An empty value is refused here rather than stored as undefined.
    if (!object.isObject() || !value.isValid())
        return false;
    JSObjectRef target = JSValueToObject(m_context, object.ref(), nullptr);
    if (!target)
        return false;
    ScopedJSString key(name);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(m_context, target, key.get(), value.ref(), kJSPropertyAttributeNone,
                        &exception);
    return exception == nullptr;
}

Expected<JSValue, JSError> JSContext::evaluate(QStringView script, QStringView sourceName) {
    Q_ASSERT(isCurrentThread());
    ScopedJSString source(script);
    std::optional<ScopedJSString> url;
    if (!sourceName.isEmpty())
        url.emplace(sourceName);
    // Reset before each run, so errorFrom reports only an interruption of this run.
    m_interrupted = false;
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(m_context, source.get(), nullptr,
                                         url ? url->get() : nullptr, 1, &exception);
    if (exception || !result)
        return Unexpected{errorFrom(exception)};
    return JSValue(m_context, result);
}

Expected<JSValue, JSError> JSContext::call(const JSValue& function,
                                           std::initializer_list<JSValue> arguments,
                                           const JSValue& thisObject) {
    Q_ASSERT(isCurrentThread());
    if (!function.isFunction())
        return Unexpected{JSError{JSError::Kind::exception, QStringLiteral("not a function")}};
    JSObjectRef callee = JSValueToObject(m_context, function.ref(), nullptr);
    JSObjectRef receiver =
        thisObject.isObject() ? JSValueToObject(m_context, thisObject.ref(), nullptr) : nullptr;
    std::vector<JSValueRef> argv;
    argv.reserve(arguments.size());
    for (const JSValue& argument : arguments)
        argv.push_back(argument.isValid() ? argument.ref() : JSValueMakeUndefined(m_context));
    m_interrupted = false;
    JSValueRef exception = nullptr;
    JSValueRef result =
        JSObjectCallAsFunction(m_context, callee, receiver, argv.size(), argv.data(), &exception);
    if (exception || !result)
        return Unexpected{errorFrom(exception)};
    return JSValue(m_context, result);
}

void JSContext::setInterruptCheck(std::function<bool()> shouldStop, double pollSeconds) {
    Q_ASSERT(isCurrentThread());
    m_shouldStop = std::move(shouldStop);
    m_pollSeconds = pollSeconds;
    // The engine's watchdog calls back after `pollSeconds` of script run time.
    JSContextGroupSetExecutionTimeLimit(m_group, pollSeconds, &JSContext::shouldTerminate, this);
}

void JSContext::clearInterruptCheck() {
    Q_ASSERT(isCurrentThread());
    JSContextGroupClearExecutionTimeLimit(m_group);
    m_shouldStop = nullptr;
}

bool JSContext::shouldTerminate(JSContextRef, void* self) {
    // self is the JSContext registered along with this callback.
    auto* context = static_cast<JSContext*>(self);
    const bool stop = context->m_shouldStop && context->m_shouldStop();
    if (stop)
        context->m_interrupted = true;
    else // the watchdog fires once per limit; arm it again for the rest of this run
        JSContextGroupSetExecutionTimeLimit(context->m_group, context->m_pollSeconds,
                                            &JSContext::shouldTerminate, context);
    return stop;
}

JSError JSContext::errorFrom(JSValueRef exception) const {
    // Checked first, so a stopped run reports as interrupted whatever exception value came back.
    if (m_interrupted)
        return JSError{JSError::Kind::interrupted, QStringLiteral("script run interrupted")};
    if (!exception)
        return JSError{JSError::Kind::exception, QStringLiteral("script gave no value")};
    const JSValue value(m_context, exception);
    QString message = value.toString().value_or(QStringLiteral("script exception"));
    if (const JSValue line = value.property(u"line"); line.isNumber())
        message += QStringLiteral(" (line %1)").arg(static_cast<qint64>(line.toNumber()));
    return JSError{JSError::Kind::exception, message};
}

} // namespace wendax
