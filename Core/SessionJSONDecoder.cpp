/*
 * Decodes a session document from JSON in three stages: a strict syntax check, Qt's parser, and a
 * Reader that walks the object tree into WendaxSession fields. Reader has one read overload per
 * field type, and keyed members go through required and optional. Each read carries a Path chained
 * to its parent, so the first failure names where it happened. Every method returns false from
 * then on, so the whole walk stops. Error kinds and wording tell apart a missing key, a null
 * value, a wrong JSON kind, and a value that is present but unusable.
 */
#include "Core/SessionJSONDecoder.h"
#include "Core/JsonSyntax.h"
#include "Core/SessionJSONPath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace wendax {

namespace {

using Session = WendaxSession;
using Message = Session::Flow::HttpMessage;
using Body = Message::Body;
using Request = Session::Flow::HttpRequest;
using Response = Session::Flow::HttpResponse;
using WebSocket = Response::WebSocket;
using Kind = SessionReadError::Kind;

// Base64 with the standard alphabet and "=" padding, nothing else: no line breaks, no
// blanks, no missing or misplaced padding. Leftover bits of the last group are ignored.
std::optional<QByteArray> decodeBase64(QStringView text) {
    // Maps each alphabet character to its six-bit value and every other ASCII code to -1; built
    // once, at compile time.
    static constexpr auto table = [] {
        std::array<signed char, 128> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    const qsizetype size = text.size();
    // A text of 6 characters fails here at once; a text of 8 goes on to the padding check.
    if (size % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (size > 0 && text[size - 1] == u'=')
        padding = (size > 1 && text[size - 2] == u'=') ? 2 : 1;
    // The output size follows from the text: for TWE= it is 4 / 4 * 3 - 1 = 2 bytes.
    QByteArray data(size / 4 * 3 - padding, Qt::Uninitialized);
    char* out = data.data();
    const char16_t* in = text.utf16();
    const qsizetype end = size - padding;
    quint32 group = 0;
    int bits = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t unit = in[i];
        if (unit >= 128 || table[unit] < 0)
            return std::nullopt;
        // Bits accumulate six at a time, and a byte is written whenever eight are available.
        // Tracing TWE=: after two characters, 12 bits give one byte with 4 left over. The third
        // character adds 6 more for a second byte, and the last 2 bits are dropped.
        group = (group << 6) | quint32(table[unit]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out++ = char((group >> bits) & 0xff);
        }
    }
    return data;
}

// Names a JSON kind in the wording of error descriptions; an absent value reads as nothing.
QString jsonKindName(const QJsonValue& value) {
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
        return QStringLiteral("a dictionary");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

QString numberText(const QJsonValue& value) {
    // Whole numbers print without a fraction. Others, such as 3.5, where the two fallbacks differ,
    // print with 17 significant digits.
    const qint64 whole = value.toInteger(0);
    if (whole == value.toInteger(1))
        return QString::number(whole);
    return QString::number(value.toDouble(), 'g', 17);
}

using Path = SessionJSONPath;

// Every reader returns false after recording the first failure; callers stop at once.
class Reader {
public:
    // Holds the first failure only; fail sets it, and decode reads it when document returns false.
    std::optional<SessionReadError> error;

    bool document(const QJsonObject& top, Session& session) {
        const Path root;
        // The version is always set to the current one and is never read from the document.
        // Top-level keys other than flows and filters are ignored.
        session.version = Session::currentVersion;
        return optional(top, root, "flows", session.flows) &&
               optional(top, root, "filters", session.filters);
    }

private:
    bool fail(Kind kind, const Path& at, QString description) {
        // The path is rendered from the chain ending at the failing value.
        error = SessionReadError{kind, render(&at), std::move(description)};
        return false;
    }

    // A required value must be present and not null; then its JSON kind is checked.
    bool expect(const QJsonValue& value, const Path& at, QJsonValue::Type type,
                const char* typeName) {
        if (value.type() == type)
            return true;
        // A missing or null required value is valueNotFound. Any other wrong kind is typeMismatch,
        // naming what was found, as in Expected to decode String but found a number instead.
        if (value.isNull() || value.isUndefined())
            return fail(Kind::valueNotFound, at,
                        QStringLiteral("Expected %1 value but found null instead.")
                            .arg(QLatin1StringView(typeName)));
        return fail(Kind::typeMismatch, at,
                    QStringLiteral("Expected to decode %1 but found %2 instead.")
                        .arg(QLatin1StringView(typeName), jsonKindName(value)));
    }

    template <typename T>
    bool required(const QJsonObject& object, const Path& at, const char* key, T& out) {
        const auto found = object.constFind(QLatin1StringView(key));
        // An absent key is keyNotFound; a present null falls through to read, which reports
        // valueNotFound.
        if (found == object.constEnd())
            return fail(
                Kind::keyNotFound, at,
                QStringLiteral("No value associated with key \"%1\".").arg(QLatin1StringView(key)));
        // The child path extends the caller's path with this key.
        return read(found.value(), Path{&at, key}, out);
    }

    // Missing and null both give none.
    template <typename T>
    bool optional(const QJsonObject& object, const Path& at, const char* key,
                  std::optional<T>& out) {
        // Reset first, so a failed or absent read leaves the member empty rather than holding an
        // earlier value.
        out.reset();
        const auto found = object.constFind(QLatin1StringView(key));
        if (found == object.constEnd() || found.value().isNull())
            return true;
        T value{};
        if (!read(found.value(), Path{&at, key}, value))
            return false;
        out = std::move(value);
        return true;
    }

    template <typename T> bool read(const QJsonValue& value, const Path& at, QList<T>& out) {
        if (!expect(value, at, QJsonValue::Array, "Array"))
            return false;
        const QJsonArray array = value.toArray();
        // The list is cleared before filling, so reading into a used list gives only the new
        // elements.
        out.clear();
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            T item{};
            // Elements carry their index in the path, with no key.
            if (!read(array.at(i), Path{&at, nullptr, i}, item))
                return false;
            out.append(std::move(item));
        }
        return true;
    }

    bool object(const QJsonValue& value, const Path& at, QJsonObject& out) {
        if (!expect(value, at, QJsonValue::Object, "Dictionary"))
            return false;
        out = value.toObject();
        return true;
    }

    bool read(const QJsonValue& value, const Path& at, QString& out) {
        if (!expect(value, at, QJsonValue::String, "String"))
            return false;
        out = value.toString();
        return true;
    }

    bool read(const QJsonValue& value, const Path& at, QByteArray& out) {
        if (!expect(value, at, QJsonValue::String, "String"))
            return false;
        // Binary data is Base64 text; the strict decoder above refuses anything else as
        // dataCorrupted.
        auto data = decodeBase64(value.toString());
        if (!data)
            return fail(Kind::dataCorrupted, at,
                        QStringLiteral("Encountered Data is not valid Base64."));
        out = std::move(*data);
        return true;
    }

    bool read(const QJsonValue& value, const Path& at, bool& out) {
        if (!expect(value, at, QJsonValue::Bool, "Bool"))
            return false;
        out = value.toBool();
        return true;
    }

    // Dates: any JSON number, as seconds since the reference date.
    bool read(const QJsonValue& value, const Path& at, double& out) {
        if (!expect(value, at, QJsonValue::Double, "Double"))
            return false;
        out = value.toDouble();
        // Infinite or NaN values are refused as dataCorrupted.
        if (!std::isfinite(out))
            return fail(Kind::dataCorrupted, at,
                        QStringLiteral("Parsed JSON number <%1> does not fit in Double.").arg(out));
        return true;
    }

    // A whole number within [low, high]; toInteger() answers its fallback for anything that
    // is not a whole number in 64 bits, so two different fallbacks tell the cases apart.
    bool integer(const QJsonValue& value, const Path& at, const char* typeName, qint64 low,
                 qint64 high, qint64& out) {
        if (!expect(value, at, QJsonValue::Double, typeName))
            return false;
        const qint64 whole = value.toInteger(0);
        // Example for UInt32: 4294967296 is whole but above the high bound, so it fails with does
        // not fit in UInt32. The value 2.5 fails because toInteger(0) and toInteger(1) differ.
        if (whole != value.toInteger(1) || whole < low || whole > high)
            return fail(Kind::dataCorrupted, at,
                        QStringLiteral("Parsed JSON number <%1> does not fit in %2.")
                            .arg(numberText(value), QLatin1StringView(typeName)));
        out = whole;
        return true;
    }

    bool read(const QJsonValue& value, const Path& at, std::uint32_t& out) {
        qint64 whole = 0;
        if (!integer(value, at, "UInt32", 0, std::numeric_limits<std::uint32_t>::max(), whole))
            return false;
        // The range check above makes this narrowing exact.
        out = std::uint32_t(whole);
        return true;
    }

    bool read(const QJsonValue& value, const Path& at, std::int64_t& out) {
        qint64 whole = 0;
        if (!integer(value, at, "Int64", std::numeric_limits<qint64>::min(),
                     std::numeric_limits<qint64>::max(), whole))
            return false;
        out = whole;
        return true;
    }

    // An enumeration is one of its case texts, letter case included.
    template <typename Enum, std::size_t N>
    bool enumeration(const QJsonValue& value, const Path& at, const char* name,
                     const std::array<Enum, N>& cases, Enum& out) {
        QString text;
        if (!read(value, at, text))
            return false;
        for (const Enum candidate : cases) {
            // The comparison is exact text equality, so a value that differs only in letter case
            // fails as dataCorrupted.
            if (sessionEnumText(candidate) == text) {
                out = candidate;
                return true;
            }
        }
        return fail(Kind::dataCorrupted, at,
                    QStringLiteral("Cannot initialize ") + QLatin1StringView(name) +
                        QStringLiteral(" from invalid String value ") + text);
    }

    bool read(const QJsonValue& value, const Path& at, Body::Type& out) {
        // Candidates are tried in this order, and the first whose text matches wins.
        static constexpr std::array cases{Body::Type::streamed, Body::Type::upgraded,
                                          Body::Type::normal};
        return enumeration(value, at, "Type", cases, out);
    }

    bool read(const QJsonValue& value, const Path& at, WebSocket::Message::Type& out) {
        static constexpr std::array cases{WebSocket::Message::Type::text,
                                          WebSocket::Message::Type::binary};
        return enumeration(value, at, "Type", cases, out);
    }

    bool read(const QJsonValue& value, const Path& at, WebSocket::Sender& out) {
        static constexpr std::array cases{WebSocket::Sender::client, WebSocket::Sender::server};
        return enumeration(value, at, "Sender", cases, out);
    }

    bool read(const QJsonValue& value, const Path& at, Session::Filter& out) {
        QJsonObject o;
        // Both filter members are required; each one's path is the filter's path plus its key.
        return object(value, at, o) && required(o, at, "name", out.name) &&
               required(o, at, "nspredicateData", out.nspredicateData);
    }

    bool read(const QJsonValue& value, const Path& at, Session::Flow& out) {
        QJsonObject o;
        // Only request is required in a flow; origin, response and error may be missing or null.
        return object(value, at, o) && optional(o, at, "originFileName", out.originFileName) &&
               required(o, at, "request", out.request) &&
               optional(o, at, "response", out.response) && optional(o, at, "error", out.error);
    }

    bool read(const QJsonValue& value, const Path& at, Request& out) {
        QJsonObject o;
        return object(value, at, o) && required(o, at, "message", out.message) &&
               required(o, at, "method", out.method) && required(o, at, "path", out.path) &&
               optional(o, at, "startDate", out.startDate) &&
               optional(o, at, "endDate", out.endDate);
    }

    bool read(const QJsonValue& value, const Path& at, Response& out) {
        QJsonObject o;
        return object(value, at, o) && required(o, at, "message", out.message) &&
               optional(o, at, "webSocket", out.webSocket) &&
               required(o, at, "status", out.status) && required(o, at, "reason", out.reason) &&
               optional(o, at, "headDate", out.headDate) && optional(o, at, "endDate", out.endDate);
    }

    bool read(const QJsonValue& value, const Path& at, Message& out) {
        QJsonObject o;
        // A message without a headers key fails, while an empty headers array is accepted.
        return object(value, at, o) && required(o, at, "httpVersion", out.httpVersion) &&
               required(o, at, "headers", out.headers) && optional(o, at, "body", out.body) &&
               optional(o, at, "countOfTransmittedBodyBytes", out.countOfTransmittedBodyBytes);
    }

    bool read(const QJsonValue& value, const Path& at, Message::HeaderItem& out) {
        QJsonObject o;
        return object(value, at, o) && required(o, at, "field", out.field) &&
               required(o, at, "value", out.value);
    }

    bool read(const QJsonValue& value, const Path& at, Body& out) {
        QJsonObject o;
        // type and data are both required, even for marker bodies.
        return object(value, at, o) && required(o, at, "type", out.type) &&
               required(o, at, "data", out.data) &&
               optional(o, at, "keepsContentCoding", out.keepsContentCoding);
    }

    bool read(const QJsonValue& value, const Path& at, WebSocket& out) {
        QJsonObject o;
        return object(value, at, o) && required(o, at, "messages", out.messages) &&
               optional(o, at, "closeMessage", out.closeMessage);
    }

    // Whether the content member matches "type" is checked when flows are rebuilt.
    bool read(const QJsonValue& value, const Path& at, WebSocket::Message& out) {
        QJsonObject o;
        return object(value, at, o) && required(o, at, "type", out.type) &&
               optional(o, at, "text", out.text) && optional(o, at, "binary", out.binary) &&
               required(o, at, "sender", out.sender) && required(o, at, "date", out.date);
    }

    bool read(const QJsonValue& value, const Path& at, WebSocket::CloseMessage& out) {
        QJsonObject o;
        // In a close message, code, sender and date are required; reason may be absent.
        return object(value, at, o) && required(o, at, "code", out.code) &&
               optional(o, at, "reason", out.reason) && required(o, at, "sender", out.sender) &&
               required(o, at, "date", out.date);
    }
};

// Qt refuses a bare scalar as a document; parsed inside a list it tells "not an object"
// apart from "not JSON".
std::optional<QJsonValue> bareScalar(const QByteArray& json) {
    QByteArray wrapped;
    wrapped.reserve(json.size() + 2);
    // Example: null becomes [null], which Qt accepts as a one-element array.
    wrapped += '[';
    wrapped += json;
    wrapped += ']';
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &parseError);
    // Exactly one element is required, so input such as 1,2, which wraps to a valid two-element
    // array, is still treated as not JSON.
    if (parseError.error != QJsonParseError::NoError || !document.isArray() ||
        document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0);
}

SessionReadError notJSON(const QString& reason, qsizetype offset) {
    // Top-level errors carry an empty path.
    return SessionReadError{Kind::dataCorrupted, QString(),
                            QStringLiteral("The given data was not valid JSON: %1 at offset %2.")
                                .arg(reason)
                                .arg(offset)};
}

} // namespace

Expected<WendaxSession, SessionReadError> SessionJSONDecoder::decode(const QByteArray& json) const {
    // Qt's reader takes what JSON refuses (a raw control character in a string, "\q", "1."),
    // which in a file we wrote can only be damage: it must not load as other data.
    if (const auto syntax = jsonSyntaxError(json))
        return Unexpected{notJSON(syntax->reason, syntax->offset)};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Qt fails a bare scalar document such as null or 5, so those are sorted out here before
        // the parse error is reported.
        const auto scalar = bareScalar(json);
        // A bare null gives valueNotFound; any other bare scalar, such as 5, gives typeMismatch
        // naming a number.
        if (scalar && scalar->isNull())
            return Unexpected{SessionReadError{
                Kind::valueNotFound, QString(),
                QStringLiteral("Expected Dictionary value but found null instead.")}};
        if (scalar)
            return Unexpected{SessionReadError{
                Kind::typeMismatch, QString(),
                QStringLiteral("Expected to decode Dictionary but found %1 instead.")
                    .arg(jsonKindName(*scalar))}};
        // The reason and offset come from parsing the original bytes, not the wrapped copy.
        return Unexpected{notJSON(parseError.errorString(), parseError.offset)};
    }
    // Since Qt refuses bare scalars, a parsed document that is not an object is an array.
    if (!document.isObject())
        return Unexpected{
            SessionReadError{Kind::typeMismatch, QString(),
                             QStringLiteral("Expected to decode Dictionary but found an array "
                                            "instead.")}};
    WendaxSession session;
    // A fresh Reader per call keeps decode const and shares no error between calls.
    Reader reader;
    if (!reader.document(document.object(), session))
        return Unexpected{std::move(*reader.error)};
    return session;
}

const SessionJSONDecoder& sessionJSONDecoder() {
    // One shared instance, built on first use.
    static const SessionJSONDecoder decoder;
    return decoder;
}

} // namespace wendax
