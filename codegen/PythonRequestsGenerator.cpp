#include "codegen/PythonRequestsGenerator.h"

#include "Core/URLComponents.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

namespace wendax {

namespace {

const QString indent = QStringLiteral("  ");

bool isAscii(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// Valid JSON text laid out one member or element per line, indented by four spaces; every
// token is kept as written, so no number passes through a double on the way.
QString indentedJSON(QStringView json) {
    QString out;
    out.reserve(json.size() * 2);
    int depth = 0;
    const auto newLine = [&] { out += u'\n' + QString(depth * 4, u' '); };
    const auto nextToken = [&](qsizetype from) {
        while (from < json.size() && json[from].isSpace())
            ++from;
        return from < json.size() ? json[from] : QChar();
    };
    for (qsizetype i = 0; i < json.size(); ++i) {
        const QChar c = json[i];
        if (c.isSpace())
            continue;
        if (c == u'"') {
            const qsizetype start = i;
            for (++i; i < json.size() && json[i] != u'"'; ++i) {
                if (json[i] == u'\\')
                    ++i;
            }
            out += json.sliced(start, std::min(i + 1, json.size()) - start);
        } else if (c == u'{' || c == u'[') {
            const QChar close = c == u'{' ? u'}' : u']';
            out += c;
            if (nextToken(i + 1) == close) {
                out += close;
                i = json.indexOf(close, i + 1);
                if (i < 0)
                    break;
                continue;
            }
            ++depth;
            newLine();
        } else if (c == u'}' || c == u']') {
            --depth;
            newLine();
            out += c;
        } else if (c == u',') {
            out += c;
            newLine();
        } else if (c == u':') {
            out += QStringLiteral(": ");
        } else {
            out += c;
        }
    }
    return out;
}

// A text for the wire: bytes through Python's "utf-8" (or the body's charset) when it is not
// ASCII, since requests would otherwise send a str as Latin-1 or fail on it.
QString encodedText(const QString& text, const char* codec) {
    if (isAscii(text))
        return pythonQuoted(text);
    return pythonQuoted(text) + QStringLiteral(".encode(\"%1\")").arg(QLatin1StringView(codec));
}

// A header value as a Python literal. Header bytes are sent by Python as Latin-1, so UTF-8
// text becomes bytes of its own and anything else is given as Latin-1 characters, which
// leave as the very bytes that were recorded.
QString headerValueLiteral(const QByteArray& value) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(value);
    if (!decoder.hasError())
        return encodedText(text, "utf-8");
    return pythonQuoted(QString::fromLatin1(value));
}

// The bytes requests sends for what encodedText writes: a text in ASCII as it is, any other as
// its bytes in `codec`.
QByteArray sentBytes(const QString& text, const char* codec) {
    if (qstrcmp(codec, "gb18030") != 0)
        return text.toUtf8();
    QStringEncoder encoder("GB18030", QStringEncoder::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    return encoder.hasError() ? QByteArray() : bytes;
}

const char* pythonCodec(const Flow::HttpRequest& request) {
    const auto encoding = request.contentType() ? request.contentType()->encoding() : std::nullopt;
    switch (encoding.value_or(TextEncoding::UTF8)) {
    case TextEncoding::GB18030:
        return "gb18030";
    case TextEncoding::ASCII:
    case TextEncoding::UTF8:
        break;
    }
    return "utf-8";
}

QString methodCall(const QString& method) {
    // The functions requests has for a method; any other method, or one in another letter
    // case, goes through requests.request so it is sent as recorded.
    static const QStringList shortcuts{QStringLiteral("GET"),   QStringLiteral("OPTIONS"),
                                       QStringLiteral("HEAD"),  QStringLiteral("POST"),
                                       QStringLiteral("PUT"),   QStringLiteral("PATCH"),
                                       QStringLiteral("DELETE")};
    if (shortcuts.contains(method))
        return QStringLiteral("requests.") + method.toLower() + QStringLiteral("(\n");
    return QStringLiteral("requests.request(\n") + indent + pythonQuoted(method) +
           QStringLiteral(",\n");
}

} // namespace

QString pythonQuoted(const QString& text) {
    QString literal;
    literal.reserve(text.size() + 2);
    literal += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            literal += QStringLiteral("\\\"");
            break;
        case u'\\':
            literal += QStringLiteral("\\\\");
            break;
        case u'\n':
            literal += QStringLiteral("\\n");
            break;
        case u'\r':
            literal += QStringLiteral("\\r");
            break;
        case u'\t':
            literal += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                literal += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
            else
                literal += c;
        }
    }
    literal += u'"';
    return literal;
}

std::optional<GeneratorResult>
PythonRequestsGenerator::generate(const Flow::HttpRequest& request) const {
    const auto& body = request.body();
    if (!body)
        return std::nullopt;

    QString payloadLine;
    QString extraImport;
    bool isBodyPathRequired = false;
    if (!body->data().isEmpty()) {
        QString payload;
        if (body->hasJSON()) {
            // Python has no true, false or null: the JSON text is read by json.loads, which
            // keeps big integers exact. The recorded text is laid out as it is, so no number
            // is rewritten; a body that reads as JSON is UTF-8 whatever its charset says.
            const QString json =
                indentedJSON(body->string() ? *body->string() : QString::fromUtf8(body->data()));
            payload = QStringLiteral("json.dumps(json.loads(") + pythonQuoted(json) +
                      QStringLiteral("))");
            extraImport = QStringLiteral("\nimport json");
        } else if (body->form() && body->string()) {
            QStringList items;
            // "+" read as a space: requests encodes the fields again the same way.
            for (const QueryItem& item : formURLEncodedItems(*body->string()))
                items << u'(' + encodedText(item.name, "utf-8") + QStringLiteral(", ") +
                             encodedText(item.value.value_or(QString()), "utf-8") +
                             QStringLiteral("),");
            // A trailing comma after each pair keeps a single pair a sequence of pairs.
            payload =
                QStringLiteral("(\n") + indent + items.join(u'\n' + indent) + QStringLiteral("\n)");
        } else if (const char* codec = pythonCodec(request);
                   body->string() && sentBytes(*body->string(), codec) == body->data()) {
            payload = encodedText(*body->string(), codec);
        } else if (const auto path = body->savedPath()) {
            // Bytes a literal would not give back are read from the file the body was saved to.
            payloadLine = QStringLiteral("with open(") + pythonQuoted(*path) +
                          QStringLiteral(", \"rb\") as body_file:\n") + indent +
                          QStringLiteral("payload = body_file.read()\n");
        } else {
            payload = pythonQuoted(binaryBodyPlaceholder());
            isBodyPathRequired = true;
        }
        if (payloadLine.isEmpty())
            payloadLine = QStringLiteral("payload = ") + payload + u'\n';
    }

    // requests sends one value per name and matches names ignoring case, so a repeated header
    // goes as one line, its values joined as a server reads them: with ", " (cookies with
    // "; "), at the place of the first.
    QList<std::pair<QByteArray, QByteArray>> fields;
    QHash<QByteArray, qsizetype> fieldIndex;
    for (const HttpHeaderItem& item : request.headers()) {
        if (isLeftOutOfCode(item, request))
            continue;
        const QByteArray name = item.field.toLower();
        const auto found = fieldIndex.constFind(name);
        if (found == fieldIndex.constEnd()) {
            fieldIndex.insert(name, fields.size());
            fields.append({item.field, item.value});
        } else {
            fields[*found].second += (name == "cookie" ? "; " : ", ") + item.value;
        }
    }
    QStringList entries;
    for (const auto& [field, value] : fields)
        entries << pythonQuoted(QString::fromUtf8(field)) + QStringLiteral(": ") +
                       headerValueLiteral(value);
    // No line of blanks where there is no entry.
    const QString dictionary = entries.isEmpty()
                                   ? QStringLiteral("{}")
                                   : QStringLiteral("{\n") + indent + indent +
                                         entries.join(QStringLiteral(",\n") + indent + indent) +
                                         u'\n' + indent + u'}';
    const QString dataArgument =
        payloadLine.isEmpty() ? QString()
                              : QStringLiteral(",\n") + indent + QStringLiteral("data=payload");

    const QString script = QStringLiteral("import requests") + extraImport +
                           QStringLiteral("\n\n") + payloadLine + QStringLiteral("r = ") +
                           methodCall(request.method()) + indent +
                           pythonQuoted(request.urlString()) + QStringLiteral(",\n") + indent +
                           QStringLiteral("headers=") + dictionary + dataArgument +
                           QStringLiteral("\n)\nprint(r.content)");
    const QString notice = joinedNotices({isBodyPathRequired ? bodyFileNotice() : QString(),
                                          bodyCodingNotice(request, ChunkedBody::sentWithLength)});
    return GeneratorResult{GeneratedCode::plain(script, QStringLiteral("python")),
                           isBodyPathRequired, notice};
}

} // namespace wendax
