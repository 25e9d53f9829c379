/*
 * Reads and writes typed settings over a QSettings store, with defaults parsed from a bundled
 * property list. Each typed getter converts the stored value with one of the as* helpers, and if
 * that fails it tries the default the same way; integer reads also check a range. Every access to
 * the store holds the mutex. setRawValue emits changed only after releasing it, and only when the
 * value's text differs.
 */
#include "app/Settings.h"

#include <QFile>
#include <QSettings>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace wendax {

namespace {

// Accepts booleans, the integers 0 and 1, and the texts "true", "false", "1" and "0" in any case
// with surrounding spaces: " TRUE " gives true, while 2 or "yes" give none, so the caller falls
// back to the default.
std::optional<bool> asBool(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qlonglong n = v.toLongLong();
        if (n == 0 || n == 1)
            return n == 1;
        return std::nullopt;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = v.toString().trimmed().toLower();
        if (text == u"true" || text == u"1")
            return true;
        if (text == u"false" || text == u"0")
            return false;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint64> asInteger(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return v.toLongLong();
    // Kept only when the conversion succeeds and the result is not negative, so a huge unsigned
    // value cannot come back as a negative setting.
    case QMetaType::ULongLong: {
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        return ok && n >= 0 ? std::optional<qint64>(n) : std::nullopt;
    }
    // A double counts only when it is finite, whole and at most 9e15 in magnitude: 8080.0 gives
    // 8080, 8080.5 gives none.
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (!std::isfinite(d) || d != std::trunc(d) || std::abs(d) > 9.0e15)
            return std::nullopt;
        return qint64(d);
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Numbers and numeric text both become a double; a non-finite result reads as none.
std::optional<double> asReal(const QVariant& v) {
    double d = 0;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        d = v.toDouble();
        break;
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        d = v.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<QString> asText(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return v.toString();
    case QMetaType::QStringList: // an unquoted comma in a hand-edited file
        return v.toStringList().join(u',');
    default:
        return std::nullopt;
    }
}

// A missing resource aborts through qFatal, so a Settings object never runs without its defaults.
QByteArray bundledDefaults() {
    QFile file(QStringLiteral(":/DefaultPreferences.plist"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The bundled DefaultPreferences.plist is missing");
    return file.readAll();
}

} // namespace

// Walks the top-level dict's children in order. A key element remembers its name, and the next
// value element is stored under that name before it is cleared. Nested or unknown elements are
// skipped whole, and malformed integers or reals are dropped; <key>p</key><integer> 80 </integer>
// gives p = 80.
QVariantMap readDefaultPreferences(const QByteArray& plist) {
    QVariantMap values;
    QXmlStreamReader xml(plist);
    if (!xml.readNextStartElement() || xml.name() != u"plist")
        return {};
    if (!xml.readNextStartElement() || xml.name() != u"dict")
        return {};
    QString key;
    while (xml.readNextStartElement()) {
        const auto element = xml.name();
        if (element == u"key") {
            key = xml.readElementText();
            continue;
        }
        if (element == u"true" || element == u"false") {
            values.insert(key, element == u"true");
            // A boolean is read from the element's name, not its text, so the element must be
            // skipped to leave the reader at the next sibling.
            xml.skipCurrentElement();
        } else if (element == u"integer") {
            bool ok = false;
            const qlonglong n = xml.readElementText().trimmed().toLongLong(&ok);
            if (ok)
                values.insert(key, n);
        } else if (element == u"real") {
            bool ok = false;
            const double d = xml.readElementText().trimmed().toDouble(&ok);
            if (ok && std::isfinite(d))
                values.insert(key, d);
        } else if (element == u"string") {
            values.insert(key, xml.readElementText());
        } else {
            xml.skipCurrentElement();
        }
        key.clear();
    }
    // An XML error anywhere discards every entry read so far.
    if (xml.hasError())
        return {};
    return values;
}

Settings& Settings::standard() {
    static Settings settings;
    return settings;
}

Settings::Settings(const QString& filePath, QObject* parent)
    : QObject(parent), m_defaults(readDefaultPreferences(bundledDefaults())),
      m_settings(filePath.isEmpty() ? std::make_unique<QSettings>()
                                    : std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {
}

Settings::~Settings() = default;

// The stored value alone, which is invalid when absent, so each getter decides how the default
// applies.
QVariant Settings::stored(const char* name) const {
    const std::lock_guard lock(m_mutex);
    return m_settings->value(QLatin1String(name));
}

QVariant Settings::rawValue(const QString& name) const {
    const std::lock_guard lock(m_mutex);
    return m_settings->value(name, m_defaults.value(name));
}

// Tries the stored value, then the default, then T{}: a stored "yes" for a bool fails asBool, so
// the default is used.
template <typename T, typename Read>
static T readOrDefault(const QVariant& stored, const QVariant& fallback, Read read) {
    if (const auto v = read(stored))
        return T(*v);
    if (const auto v = read(fallback))
        return T(*v);
    return T{};
}

bool Settings::value(SettingsKey<bool> key) const {
    return readOrDefault<bool>(stored(key.name), m_defaults.value(QLatin1String(key.name)), asBool);
}

// The range applies to the default too. A stored port of 70000 falls back to the default, and if
// that also fails the result is none, which the callers turn into 0.
std::optional<qint64> Settings::integer(const char* name, qint64 min, qint64 max) const {
    const auto inRange = [min, max](const QVariant& v) -> std::optional<qint64> {
        const auto n = asInteger(v);
        return n && *n >= min && *n <= max ? n : std::nullopt;
    };
    if (const auto n = inRange(stored(name)))
        return n;
    return inRange(m_defaults.value(QLatin1String(name)));
}

int Settings::value(SettingsKey<int> key) const {
    return int(integer(key.name, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())
                   .value_or(0));
}

Port Settings::value(SettingsKey<Port> key) const {
    return Port(integer(key.name, 0, 65535).value_or(0));
}

double Settings::value(SettingsKey<double> key) const {
    return readOrDefault<double>(stored(key.name), m_defaults.value(QLatin1String(key.name)),
                                 asReal);
}

QString Settings::value(SettingsKey<QString> key) const {
    return readOrDefault<QString>(stored(key.name), m_defaults.value(QLatin1String(key.name)),
                                  asText);
}

// Only 0, 1 and 2 map to cases, which are the three cases of each enumeration.
template <typename E> static std::optional<E> enumeration(const QVariant& v) {
    const auto n = asInteger(v);
    if (!n || *n < 0 || *n > 2)
        return std::nullopt;
    return E(*n);
}

std::optional<JsonViewAutoExpansion> Settings::value(SettingsKey<JsonViewAutoExpansion> key) const {
    const QVariant v = stored(key.name);
    // Unlike the other getters, a stored value that is present but unusable, such as 5, does not
    // fall back to the default; the result is none.
    return enumeration<JsonViewAutoExpansion>(
        v.isValid() ? v : m_defaults.value(QLatin1String(key.name)));
}

std::optional<AutosaveSession> Settings::value(SettingsKey<AutosaveSession> key) const {
    const QVariant v = stored(key.name);
    return enumeration<AutosaveSession>(v.isValid() ? v
                                                    : m_defaults.value(QLatin1String(key.name)));
}

// The lock covers only access to the store. changed is emitted after it is released, so slots can
// read settings again without blocking on the non-recursive mutex.
void Settings::setRawValue(const QString& name, const QVariant& value) {
    bool changed = false;
    {
        const std::lock_guard lock(m_mutex);
        // Read without the default, so a first write of a value equal to the default still counts
        // as a change.
        const QVariant old = m_settings->value(name);
        if (!value.isValid()) {
            // Removing counts as a change only when something was stored.
            changed = old.isValid();
            m_settings->remove(name);
        } else {
            // The file gives back text, so compare as text.
            changed = !old.isValid() || old.toString() != value.toString();
            m_settings->setValue(name, value);
        }
    }
    if (changed)
        Q_EMIT this->changed(name);
}

void Settings::setValue(SettingsKey<bool> key, bool value) {
    setRawValue(QLatin1String(key.name), value);
}
void Settings::setValue(SettingsKey<int> key, int value) {
    setRawValue(QLatin1String(key.name), value);
}
void Settings::setValue(SettingsKey<Port> key, Port value) {
    // Ports and enumerations are stored as plain ints, the form that asInteger and enumeration
    // read back.
    setRawValue(QLatin1String(key.name), int(value));
}
void Settings::setValue(SettingsKey<double> key, double value) {
    setRawValue(QLatin1String(key.name), value);
}
void Settings::setValue(SettingsKey<QString> key, const QString& value) {
    setRawValue(QLatin1String(key.name), value);
}
void Settings::setValue(SettingsKey<JsonViewAutoExpansion> key, JsonViewAutoExpansion value) {
    setRawValue(QLatin1String(key.name), int(value));
}
void Settings::setValue(SettingsKey<AutosaveSession> key, AutosaveSession value) {
    setRawValue(QLatin1String(key.name), int(value));
}

void Settings::sync() {
    const std::lock_guard lock(m_mutex);
    m_settings->sync();
}

} // namespace wendax
