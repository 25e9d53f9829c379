/*
 * Converts HTTPArchive values to and from JSON using Qt's JSON classes. Decoding first brings the
 * bytes to UTF-8 and escapes byte-order marks, then parses them and walks the tree with a Reader;
 * overloaded read functions fill each field through required, optional and nullable. Encoding
 * walks the archive with a Writer through overloaded write functions and put. Both walkers keep a
 * stack of keys and array positions that a Scope pushes and pops. They record only the first
 * failure together with its path and skip the remaining work once one has failed. Dates go both
 * ways through the shared HAR date script context.
 */
#include "formats/HARCoding.h"

#include "formats/HARDateScriptContext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringDecoder>
#include <QVariant>

#include <cmath>
#include <limits>

namespace wendax {

using Entry = HTTPArchive::Log::Entry;

// Keys are joined with dots and array positions are appended in brackets. A dot is added before
// any key that follows earlier text, so {"log", "entries", 3, "request"} gives
// log.entries[3].request and {2, "name"} gives [2].name.
QString HARCodingError::pathString() const {
    QString text;
    for (const PathItem& item : codingPath) {
        if (const auto* key = std::get_if<QString>(&item)) {
            if (!text.isEmpty())
                text += QLatin1Char('.');
            text += *key;
        } else {
            text += QStringLiteral("[%1]").arg(std::get<int>(item));
        }
    }
    return text;
}

// An error with an empty path, such as a JSON parse error, shows only its description; otherwise
// it reads like "No value associated with key "version". (at log.version)".
QString HARCodingError::message() const {
    if (codingPath.empty())
        return description;
    return QStringLiteral("%1 (at %2)").arg(description, pathString());
}

namespace {

// The wording for type-mismatch messages; an undefined value falls through to "nothing".
QString jsonFormName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// ---- Reading ----

// Walks the JSON tree keeping the path for errors. The first failure stops all further reading.
class Reader {
public:
    bool failed() const { return m_failure.has_value(); }
    // Valid only after failed() is true; it moves the stored error out.
    HARCodingError takeFailure() { return std::move(*m_failure); }

    // Later failures are ignored, so the reported error is the first problem, with the path as it
    // stood at that moment.
    void fail(HARCodingError::Kind kind, QString description) {
        if (!m_failure)
            m_failure = HARCodingError{kind, m_path, std::move(description)};
    }
    void typeMismatch(const char* expected, const QJsonValue& found) {
        fail(HARCodingError::Kind::typeMismatch,
             QStringLiteral("Expected to decode %1 but found %2 instead.")
                 .arg(QLatin1String(expected), jsonFormName(found)));
    }

    // Pushes one path item for its lifetime. Copying is deleted so each push is popped exactly
    // once, and scopes must end in reverse order of creation.
    struct Scope {
        Reader& reader;
        Scope(Reader& r, HARCodingError::PathItem item) : reader(r) {
            reader.m_path.push_back(std::move(item));
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { reader.m_path.pop_back(); }
    };

private:
    // Keys and array positions from the document root to the value being read.
    std::vector<HARCodingError::PathItem> m_path;
    std::optional<HARCodingError> m_failure;
};

void read(Reader& r, const QJsonValue& v, QString& out) {
    if (!v.isString())
        return r.typeMismatch("String", v);
    out = v.toString();
}

void read(Reader& r, const QJsonValue& v, bool& out) {
    if (!v.isBool())
        return r.typeMismatch("Bool", v);
    out = v.toBool();
}

// Any JSON number is accepted, fractional or not; only integer fields check for whole values.
void read(Reader& r, const QJsonValue& v, double& out) {
    if (!v.isDouble())
        return r.typeMismatch("Double", v);
    out = v.toDouble();
}

// A whole number within [min, max]; 12.5 or -1 for an unsigned field does not fit.
template <typename Int>
void readInteger(Reader& r, const QJsonValue& v, Int& out, const char* name) {
    if (!v.isDouble())
        return r.typeMismatch(name, v);
    // The parser keeps integers that fit in 64 bits exactly; others arrive as doubles.
    const QVariant variant = v.toVariant();
    bool fits = false;
    // Example for UInt32: -1 fails the lower bound of 0, and 4294967296 fails the upper bound.
    // Negative values are clamped to 0 before the unsigned comparison so they never wrap to a huge
    // number.
    if (variant.typeId() == QMetaType::LongLong) {
        const qint64 n = variant.toLongLong();
        fits = n >= static_cast<qint64>(std::numeric_limits<Int>::min()) &&
               static_cast<quint64>(std::max<qint64>(n, 0)) <=
                   static_cast<quint64>(std::numeric_limits<Int>::max());
        if (fits)
            out = static_cast<Int>(n);
    } else {
        const double d = v.toDouble();
        fits = std::isfinite(d) && std::trunc(d) == d &&
               d >= static_cast<double>(std::numeric_limits<Int>::min()) &&
               d < std::ldexp(1.0, std::numeric_limits<Int>::digits);
        if (fits)
            out = static_cast<Int>(d);
    }
    if (!fits) {
        // The number is shown as the parser kept it, so a too-large integer appears in its double
        // form.
        r.fail(HARCodingError::Kind::dataCorrupted,
               QStringLiteral("Parsed JSON number <%1> does not fit in %2.")
                   .arg(variant.toString(), QLatin1String(name)));
    }
}

void read(Reader& r, const QJsonValue& v, int64_t& out) {
    readInteger(r, v, out, "Int64");
}

void read(Reader& r, const QJsonValue& v, uint32_t& out) {
    readInteger(r, v, out, "UInt32");
}

// A date arrives as a string and is parsed by the script context; text it rejects is reported as
// dataCorrupted together with that text.
void read(Reader& r, const QJsonValue& v, HTTPArchive::Date& out) {
    QString text;
    read(r, v, text);
    if (r.failed())
        return;
    const std::optional<HTTPArchive::Date> date = harDateScriptContext().ISO8601toDate(text);
    if (!date)
        return r.fail(HARCodingError::Kind::dataCorrupted,
                      QStringLiteral("Invalid iso8601 format: ") + text);
    out = *date;
}

// Declared up front so the mutually recursive templates and overloads below can find each other
// during lookup.
template <typename T> void read(Reader& r, const QJsonValue& v, std::vector<T>& out);
void read(Reader& r, const QJsonValue& v, HTTPArchive::Log& out);
void read(Reader& r, const QJsonValue& v, HTTPArchive::Log::Creator& out);
void read(Reader& r, const QJsonValue& v, Entry& out);
void read(Reader& r, const QJsonValue& v, Entry::Cache& out);
void read(Reader& r, const QJsonValue& v, Entry::Timings& out);
void read(Reader& r, const QJsonValue& v, Entry::HeaderItem& out);
void read(Reader& r, const QJsonValue& v, Entry::Cookie& out);
void read(Reader& r, const QJsonValue& v, Entry::Request& out);
void read(Reader& r, const QJsonValue& v, Entry::Request::QueryStringItem& out);
void read(Reader& r, const QJsonValue& v, Entry::Request::PostData& out);
void read(Reader& r, const QJsonValue& v, Entry::Request::PostData::Param& out);
void read(Reader& r, const QJsonValue& v, Entry::Response& out);
void read(Reader& r, const QJsonValue& v, Entry::Response::Content& out);

template <typename T> void read(Reader& r, const QJsonValue& v, std::vector<T>& out) {
    if (!v.isArray())
        return r.typeMismatch("Array", v);
    const QJsonArray array = v.toArray();
    // Clears out first, so the result holds only this array's elements.
    out.clear();
    out.reserve(static_cast<size_t>(array.size()));
    // Reading stops at the first failure; the partial vector is discarded by decode.
    for (qsizetype i = 0; i < array.size() && !r.failed(); ++i) {
        const Reader::Scope scope(r, static_cast<int>(i));
        const QJsonValue element = array.at(i);
        // A null element is reported with its index in the path, such as log.entries[2]; only an
        // element that is present is read.
        if (element.isNull()) {
            r.fail(HARCodingError::Kind::valueNotFound,
                   QStringLiteral("Expected a value but found null instead."));
            break;
        }
        T value{};
        read(r, element, value);
        out.push_back(std::move(value));
    }
}

// The three kinds of field.
template <typename T> void required(Reader& r, const QJsonObject& object, const char* key, T& out) {
    // Once anything has failed, later fields are skipped entirely, so they neither run nor
    // overwrite the error.
    if (r.failed())
        return;
    const QLatin1String name(key);
    // The key is pushed before the lookup, so even a missing-key error ends its path with that
    // key.
    const Reader::Scope scope(r, QString(name));
    const auto found = object.constFind(name);
    if (found == object.constEnd())
        return r.fail(HARCodingError::Kind::keyNotFound,
                      QStringLiteral("No value associated with key \"%1\".").arg(name));
    if (found->isNull())
        return r.fail(
            HARCodingError::Kind::valueNotFound,
            QStringLiteral("Expected a value for key \"%1\" but found null instead.").arg(name));
    read(r, *found, out);
}

template <typename T>
void optional(Reader& r, const QJsonObject& object, const char* key, std::optional<T>& out) {
    // Reset first, so the field is empty after an earlier failure, a missing key or a null value.
    out.reset();
    if (r.failed())
        return;
    const QLatin1String name(key);
    const auto found = object.constFind(name);
    // A missing key and a JSON null are treated alike. The key enters the path only when there is
    // a value to read.
    if (found == object.constEnd() || found->isNull())
        return;
    const Reader::Scope scope(r, QString(name));
    T value{};
    read(r, *found, value);
    // The value is stored only when its read succeeded, so a half-read value never appears.
    if (!r.failed())
        out = std::move(value);
}

// Read like an optional: a JSON null gives none, never an explicit null.
template <typename T>
void nullable(Reader& r, const QJsonObject& object, const char* key,
              std::optional<Nullable<T>>& out) {
    // Only Nullable::some is ever produced; absence and null both leave out empty.
    std::optional<T> value;
    optional(r, object, key, value);
    out.reset();
    if (value)
        out = Nullable<T>::some(std::move(*value));
}

// Reports a non-object as a mismatch against "Dictionary"; callers stop when this returns false.
bool asObject(Reader& r, const QJsonValue& v, QJsonObject& object) {
    if (!v.isObject()) {
        r.typeMismatch("Dictionary", v);
        return false;
    }
    object = v.toObject();
    return true;
}

void read(Reader& r, const QJsonValue& v, HTTPArchive::Log& out) {
    QJsonObject o;
    if (!asObject(r, v, o))
        return;
    // version and entries are required and creator is optional; the call order decides which error
    // is reported first.
    required(r, o, "version", out.version);
    optional(r, o, "creator", out.creator);
    required(r, o, "entries", out.entries);
}

void read(Reader& r, const QJsonValue& v, HTTPArchive::Log::Creator& out) {
    QJsonObject o;
    if (!asObject(r, v, o))
        return;
    optional(r, o, "name", out.name);
    optional(r, o, "version", out.version);
}

void read(Reader& r, const QJsonValue& v, Entry& out) {
    QJsonObject o;
    if (!asObject(r, v, o))
        return;
    // Only request is required; a null startedDateTime or time gives no value rather than an
    // explicit null.
    nullable(r, o, "startedDateTime", out.startedDateTime);
    nullable(r, o, "time", out.time);
    optional(r, o, "cache", out.cache);
    optional(r, o, "timings", out.timings);
    required(r, o, "request", out.request);
    optional(r, o, "response", out.response);
}

// Other tools put their own cache records here; only presence matters.
void read(Reader&, const QJsonValue&, Entry::Cache&) {}

void read(Reader& r, const QJsonValue& v, Entry::Timings& out) {
    QJsonObject o;
    if (!asObject(r, v, o))
        return;
    nullable(r, o, "send", out.send);
    nullable(r, o, "wait", out.wait);
    nullable(r, o, "receive", out.receive);
}

void read(Reader& r, const QJsonValue& v, Entry::HeaderItem& out) {
    QJsonObject o;
    if (!asObject(r, v, o))
        return;
    required(r, o, "name", out.name);
    optional(r, o, "value", out.value);
}

void read(Reader& r, const QJsonValue& v, Entry::Cookie& out) {
    QJsonObject o;
    if (!asObject(r, v, o))
        return;
    required(r, o, "name", out.name);
    optional(r, o, "value", out.value);
    optional(r, o, "path", out.path);
    optional(r, o, "domain", out.domain);
    optional(r, o, "expires", out.expires);
    optional(r, o, "httpOnly", out.httpOnly);
    optional(r, o, "secure", out.secure);
}

void read(Reader& r, const QJsonValue& v, Entry::Request& out) {
    QJsonObject o;
    if (!asObject(r, v, o))
        return;
    // The url and httpVersion keys are required; the JSON key headersSize fills the headerSize
    // field.
    optional(r, o, "method", out.method);
    required(r, o, "url", out.url);
    required(r, o, "httpVersion", out.httpVersion);
    optional(r, o, "cookies", out.cookies);
    optional(r, o, "headers", out.headers);
    optional(r, o, "headersSize", out.headerSize);
    optional(r, o, "bodySize", out.bodySize);
    optional(r, o, "queryString", out.queryString);
    optional(r, o, "postData", out.postData);
}

void read(Reader& r, const QJsonValue& v, Entry::Request::QueryStringItem& out) {
    QJsonObject o;
    if (!asObject(r, v, o))
        return;
    required(r, o, "name", out.name);
    optional(r, o, "value", out.value);
}

void read(Reader& r, const QJsonValue& v, Entry::Request::PostData& out) {
    QJsonObject o;
    if (!asObject(r, v, o))
        return;
    optional(r, o, "mimeType", out.mimeType);
    optional(r, o, "params", out.params);
    optional(r, o, "text", out.text);
}

void read(Reader& r, const QJsonValue& v, Entry::Request::PostData::Param& out) {
    QJsonObject o;
    if (!asObject(r, v, o))
        return;
    required(r, o, "name", out.name);
    optional(r, o, "value", out.value);
    optional(r, o, "fileName", out.fileName);
    optional(r, o, "contentType", out.contentType);
}

void read(Reader& r, const QJsonValue& v, Entry::Response& out) {
    QJsonObject o;
    if (!asObject(r, v, o))
        return;
    // Of the response keys, only httpVersion is required.
    required(r, o, "httpVersion", out.httpVersion);
    optional(r, o, "status", out.status);
    optional(r, o, "statusText", out.statusText);
    optional(r, o, "cookies", out.cookies);
    optional(r, o, "headers", out.headers);
    optional(r, o, "headersSize", out.headerSize);
    optional(r, o, "redirectURL", out.redirectURL);
    optional(r, o, "bodySize", out.bodySize);
    optional(r, o, "content", out.content);
}

void read(Reader& r, const QJsonValue& v, Entry::Response::Content& out) {
    QJsonObject o;
    if (!asObject(r, v, o))
        return;
    optional(r, o, "size", out.size);
    optional(r, o, "compression", out.compression);
    optional(r, o, "mimeType", out.mimeType);
    optional(r, o, "text", out.text);
    optional(r, o, "encoding", out.encoding);
}

// UTF-8 with or without a byte-order mark; UTF-16 and UTF-32 files carry one.
QByteArray asUtf8(const QByteArray& bytes) {
    const std::optional<QStringConverter::Encoding> encoding =
        QStringConverter::encodingForData(bytes);
    if (!encoding || *encoding == QStringConverter::Utf8) {
        if (bytes.startsWith("\xEF\xBB\xBF"))
            return bytes.mid(3);
        return bytes;
    }
    // Stateless, because the whole input is decoded in one call.
    QStringDecoder decoder(*encoding, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return bytes; // left to the JSON parser to refuse
    return text.toUtf8();
}

// Qt's JSON reader drops a U+FEFF that starts a string; written as an escape it keeps it.
// Outside strings the character is not JSON, with or without the escape.
QByteArray withEscapedByteOrderMarks(QByteArray utf8) {
    // Every occurrence is escaped, not just a leading one; a leading mark has already been
    // stripped by asUtf8.
    if (utf8.contains("\xEF\xBB\xBF"))
        utf8.replace("\xEF\xBB\xBF", "\\ufeff");
    return utf8;
}

// ---- Writing ----

class Writer {
public:
    bool failed() const { return m_failure.has_value(); }
    HARCodingError takeFailure() { return std::move(*m_failure); }
    // Writing fails only on a value JSON cannot hold, so every writer failure is invalidValue.
    void fail(QString description) {
        if (!m_failure)
            m_failure =
                HARCodingError{HARCodingError::Kind::invalidValue, m_path, std::move(description)};
    }

    struct Scope {
        Writer& writer;
        Scope(Writer& w, HARCodingError::PathItem item) : writer(w) {
            writer.m_path.push_back(std::move(item));
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { writer.m_path.pop_back(); }
    };

private:
    std::vector<HARCodingError::PathItem> m_path;
    std::optional<HARCodingError> m_failure;
};

QJsonValue write(Writer&, const QString& v) {
    return v;
}
QJsonValue write(Writer&, bool v) {
    return v;
}
QJsonValue write(Writer&, int64_t v) {
    return static_cast<qint64>(v);
}
// Widened to qint64 so the full unsigned range is written as a non-negative integer.
QJsonValue write(Writer&, uint32_t v) {
    return static_cast<qint64>(v);
}
QJsonValue write(Writer& w, double v) {
    // JSON has no NaN or infinity; Qt would write null without a word.
    if (!std::isfinite(v)) {
        w.fail(QStringLiteral("Unable to encode the non-finite number %1 in JSON.").arg(v));
        return {};
    }
    return v;
}
// A date that cannot be written records the failure with its Unix seconds and returns an undefined
// placeholder; encode then discards the partial tree.
QJsonValue write(Writer& w, const HTTPArchive::Date& v) {
    std::optional<QString> text = harDateScriptContext().dateToISO8601(v);
    if (!text) {
        w.fail(
            QStringLiteral("Unable to encode the date %1 seconds after 1970: it is out of range.")
                .arg(v.unixSeconds()));
        return {};
    }
    return *text;
}

QJsonValue write(Writer& w, const HTTPArchive::Log& v);
QJsonValue write(Writer& w, const HTTPArchive::Log::Creator& v);
QJsonValue write(Writer& w, const Entry& v);
QJsonValue write(Writer& w, const Entry::Cache& v);
QJsonValue write(Writer& w, const Entry::Timings& v);
QJsonValue write(Writer& w, const Entry::HeaderItem& v);
QJsonValue write(Writer& w, const Entry::Cookie& v);
QJsonValue write(Writer& w, const Entry::Request& v);
QJsonValue write(Writer& w, const Entry::Request::QueryStringItem& v);
QJsonValue write(Writer& w, const Entry::Request::PostData& v);
QJsonValue write(Writer& w, const Entry::Request::PostData::Param& v);
QJsonValue write(Writer& w, const Entry::Response& v);
QJsonValue write(Writer& w, const Entry::Response::Content& v);

template <typename T> QJsonValue write(Writer& w, const std::vector<T>& v) {
    QJsonArray array;
    // Elements after a failure are not written, and the index stays in the path while each element
    // is written.
    for (size_t i = 0; i < v.size() && !w.failed(); ++i) {
        const Writer::Scope scope(w, static_cast<int>(i));
        array.append(write(w, v[i]));
    }
    return array;
}

// A Nullable null is written as an explicit JSON null, whereas an absent std::optional leaves the
// key out.
template <typename T> QJsonValue write(Writer& w, const Nullable<T>& v) {
    if (v.isNull())
        return QJsonValue(QJsonValue::Null);
    return write(w, v.value());
}

// Skips everything once failed; the key is pushed first so a failure deep inside has a path like
// log.entries[0].time.
template <typename T> void put(Writer& w, QJsonObject& o, const char* key, const T& value) {
    if (w.failed())
        return;
    const QString name = QLatin1String(key);
    const Writer::Scope scope(w, name);
    o.insert(name, write(w, value));
}

// An absent optional writes no key at all.
template <typename T>
void put(Writer& w, QJsonObject& o, const char* key, const std::optional<T>& value) {
    if (value)
        put(w, o, key, *value);
}

QJsonValue write(Writer& w, const HTTPArchive::Log& v) {
    QJsonObject o;
    put(w, o, "version", v.version);
    put(w, o, "creator", v.creator);
    put(w, o, "entries", v.entries);
    return o;
}

QJsonValue write(Writer& w, const HTTPArchive::Log::Creator& v) {
    QJsonObject o;
    put(w, o, "name", v.name);
    put(w, o, "version", v.version);
    return o;
}

QJsonValue write(Writer& w, const Entry& v) {
    QJsonObject o;
    put(w, o, "startedDateTime", v.startedDateTime);
    put(w, o, "time", v.time);
    put(w, o, "cache", v.cache);
    put(w, o, "timings", v.timings);
    put(w, o, "request", v.request);
    put(w, o, "response", v.response);
    return o;
}

// The cache record is always written as an empty object, since its contents are not kept when
// reading.
QJsonValue write(Writer&, const Entry::Cache&) {
    return QJsonObject();
}

QJsonValue write(Writer& w, const Entry::Timings& v) {
    QJsonObject o;
    put(w, o, "send", v.send);
    put(w, o, "wait", v.wait);
    put(w, o, "receive", v.receive);
    return o;
}

QJsonValue write(Writer& w, const Entry::HeaderItem& v) {
    QJsonObject o;
    put(w, o, "name", v.name);
    put(w, o, "value", v.value);
    return o;
}

QJsonValue write(Writer& w, const Entry::Cookie& v) {
    QJsonObject o;
    put(w, o, "name", v.name);
    put(w, o, "value", v.value);
    put(w, o, "path", v.path);
    put(w, o, "domain", v.domain);
    put(w, o, "expires", v.expires);
    put(w, o, "httpOnly", v.httpOnly);
    put(w, o, "secure", v.secure);
    return o;
}

QJsonValue write(Writer& w, const Entry::Request& v) {
    QJsonObject o;
    put(w, o, "method", v.method);
    put(w, o, "url", v.url);
    put(w, o, "httpVersion", v.httpVersion);
    put(w, o, "cookies", v.cookies);
    put(w, o, "headers", v.headers);
    put(w, o, "headersSize", v.headerSize);
    put(w, o, "bodySize", v.bodySize);
    put(w, o, "queryString", v.queryString);
    put(w, o, "postData", v.postData);
    return o;
}

QJsonValue write(Writer& w, const Entry::Request::QueryStringItem& v) {
    QJsonObject o;
    put(w, o, "name", v.name);
    put(w, o, "value", v.value);
    return o;
}

QJsonValue write(Writer& w, const Entry::Request::PostData& v) {
    QJsonObject o;
    put(w, o, "mimeType", v.mimeType);
    put(w, o, "params", v.params);
    put(w, o, "text", v.text);
    return o;
}

QJsonValue write(Writer& w, const Entry::Request::PostData::Param& v) {
    QJsonObject o;
    put(w, o, "name", v.name);
    put(w, o, "value", v.value);
    put(w, o, "fileName", v.fileName);
    put(w, o, "contentType", v.contentType);
    return o;
}

QJsonValue write(Writer& w, const Entry::Response& v) {
    QJsonObject o;
    put(w, o, "httpVersion", v.httpVersion);
    put(w, o, "status", v.status);
    put(w, o, "statusText", v.statusText);
    put(w, o, "cookies", v.cookies);
    put(w, o, "headers", v.headers);
    put(w, o, "headersSize", v.headerSize);
    put(w, o, "redirectURL", v.redirectURL);
    put(w, o, "bodySize", v.bodySize);
    put(w, o, "content", v.content);
    return o;
}

QJsonValue write(Writer& w, const Entry::Response::Content& v) {
    QJsonObject o;
    put(w, o, "size", v.size);
    put(w, o, "compression", v.compression);
    put(w, o, "mimeType", v.mimeType);
    put(w, o, "text", v.text);
    put(w, o, "encoding", v.encoding);
    return o;
}

} // namespace

// The document is one top-level object holding "log". Output is compact, and byte-order marks are
// escaped so a string that starts with U+FEFF survives a round trip through the decoder.
Expected<QByteArray, HARCodingError> HARJSONEncoder::encode(const HTTPArchive& archive) const {
    Writer writer;
    QJsonObject top;
    put(writer, top, "log", archive.log);
    if (writer.failed())
        return Unexpected{writer.takeFailure()};
    return withEscapedByteOrderMarks(QJsonDocument(top).toJson(QJsonDocument::Compact));
}

Expected<HTTPArchive, HARCodingError> HARJSONDecoder::decode(const QByteArray& bytes) const {
    // Encoding detection comes first, so the escaping always works on UTF-8 bytes.
    const QByteArray utf8 = withEscapedByteOrderMarks(asUtf8(bytes));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &parseError);
    Reader reader;
    QJsonValue top;
    // A successful parse always gives an object or an array; an array fails later as a mismatch
    // against "Dictionary".
    if (parseError.error == QJsonParseError::NoError) {
        top = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    } else {
        // A bare scalar is JSON too, just not a HAR document; say so rather than "not JSON".
        QJsonParseError wrappedError{};
        // Example: 42 fails to parse on its own, but [42] parses to one element, so the error
        // becomes "Expected to decode Dictionary but found a number instead.". The input 1,2 wraps
        // to two elements and is reported as not JSON, using the offset from the first parse.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + utf8 + "]", &wrappedError);
        if (wrappedError.error != QJsonParseError::NoError || wrapped.array().size() != 1) {
            return Unexpected{
                HARCodingError{HARCodingError::Kind::dataCorrupted,
                               {},
                               QStringLiteral("The given data was not valid JSON: %1 at offset %2.")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset)}};
        }
        top = wrapped.array().at(0);
    }
    HTTPArchive archive;
    QJsonObject object;
    // The top-level object must carry log; a missing key gives keyNotFound at path "log".
    if (asObject(reader, top, object))
        required(reader, object, "log", archive.log);
    if (reader.failed())
        return Unexpected{reader.takeFailure()};
    return archive;
}

const HARJSONEncoder& harJSONEncoder() {
    // Built once on first use; the coders keep no state, so sharing one instance across callers is
    // enough.
    static const HARJSONEncoder encoder;
    return encoder;
}

const HARJSONDecoder& harJSONDecoder() {
    static const HARJSONDecoder decoder;
    return decoder;
}

} // namespace wendax
