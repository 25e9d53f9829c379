#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <thread>

#include "Core/Expected.h"

namespace wendax {

// A script exception, or a run stopped by the context's interrupt check.
struct JSError {
    enum class Kind { exception, interrupted };
    Kind kind = Kind::exception;
    QString message;
};

// A script value kept alive (protected from the collector) for as long as this object lives.
// It also retains its global context, so a value never outlives the heap it points into.
// Like its context, a value is used only on the thread that created the context.
class JSValue {
public:
    JSValue() = default;
    JSValue(JSGlobalContextRef context, JSValueRef value);
    JSValue(const JSValue& other);
    JSValue(JSValue&& other) noexcept;
    JSValue& operator=(JSValue other) noexcept;
    ~JSValue();

    bool isValid() const { return m_value != nullptr; }
    bool isUndefined() const;
    bool isNull() const;
    bool isString() const;
    bool isNumber() const;
    bool isObject() const;
    bool isArray() const;
    bool isFunction() const;

    // The value as text (the script's String() conversion); none when that conversion throws.
    std::optional<QString> toString() const;
    // The text of a string value; none for any other type.
    std::optional<QString> stringValue() const;
    double toNumber() const;

    // Property access on an object value; an invalid value for a non-object.
    JSValue property(QStringView name) const;
    JSValue at(unsigned index) const;
    // The "length" property of an array, 0 for anything else.
    unsigned arrayLength() const;
    // The bytes of a typed array (empty for anything else); valid while this value lives.
    QByteArrayView typedArrayBytes() const;

    JSValueRef ref() const { return m_value; }
    JSGlobalContextRef context() const { return m_context; }

private:
    JSGlobalContextRef m_context = nullptr;
    JSValueRef m_value = nullptr;
};

// One JavaScriptCore global context in a context group of its own, bound to the thread
// that created it. Scripts never touch the file system or network: the context has only
// the standard built-ins and what we put into it.
class JSContext {
public:
    JSContext();
    ~JSContext();
    JSContext(const JSContext&) = delete;
    JSContext& operator=(const JSContext&) = delete;

    JSValue globalObject() const;
    JSValue makeString(QStringView text) const;
    JSValue makeObject() const;
    JSValue makeNumber(double number) const;
    bool setProperty(const JSValue& object, QStringView name, const JSValue& value) const;

    // Evaluates `script` in the global scope; `sourceName` appears in exception messages.
    Expected<JSValue, JSError> evaluate(QStringView script, QStringView sourceName = {});
    // Calls `function` with `thisObject` (the global object when invalid) and `arguments`.
    Expected<JSValue, JSError> call(const JSValue& function,
                                    std::initializer_list<JSValue> arguments,
                                    const JSValue& thisObject = {});

    // While set, a running script asks `shouldStop` about every `pollSeconds` of run time
    // and is aborted (JSError::Kind::interrupted) when it answers true. The check runs on
    // the context's thread, inside the script run; it must only read a flag.
    void setInterruptCheck(std::function<bool()> shouldStop, double pollSeconds = 0.05);
    void clearInterruptCheck();

    bool isCurrentThread() const { return std::this_thread::get_id() == m_thread; }
    JSGlobalContextRef ref() const { return m_context; }

private:
    static bool shouldTerminate(JSContextRef, void* self);
    JSError errorFrom(JSValueRef exception) const;

    JSContextGroupRef m_group = nullptr;
    JSGlobalContextRef m_context = nullptr;
    std::thread::id m_thread;
    std::function<bool()> m_shouldStop;
    double m_pollSeconds = 0.05;
    bool m_interrupted = false;
};

// UTF-16 both ways, no copies through UTF-8.
JSStringRef makeJSString(QStringView text);
QString qStringFromJSString(JSStringRef string);

} // namespace wendax
