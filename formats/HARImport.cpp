#include "formats/HARImport.h"

#include "Core/ContentCoding.h"
#include "Core/ContentType.h"
#include "Core/Flow.h"
#include "Core/HttpStatusReasons.h"
#include "Core/SessionConversion.h"
#include "formats/HARDateScriptContext.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace wendax {

using Entry = HTTPArchive::Log::Entry;
using SessionBody = WendaxSession::Flow::HttpMessage::Body;
using SessionHeader = WendaxSession::Flow::HttpMessage::HeaderItem;

QString describe(const HARLoadError& error) {
    return std::visit([](const auto& e) { return e.message(); }, error);
}

Expected<HTTPArchive, HARLoadError> loadHTTPArchive(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return Unexpected{HARLoadError{HARFileError{fileName, file.error(), file.errorString()}}};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Unexpected{HARLoadError{HARFileError{fileName, file.error(), file.errorString()}}};
    auto archive = harJSONDecoder().decode(bytes);
    if (!archive)
        return Unexpected{HARLoadError{std::move(archive).error()}};
    return std::move(archive).value();
}

namespace {

// A charset by the name its converters go by. The charsets the flow model reads come first;
// any other one the converters know (ISO-8859-1, windows-1252, ...) is used as named, so the
// bytes are the ones the writer of the file had.
struct Charset {
    QByteArray name;
    bool asciiOnly = false;
};

const Charset utf8Charset{QByteArrayLiteral("UTF-8")};
const Charset latin1Charset{QByteArrayLiteral("ISO-8859-1")};

std::optional<Charset> namedCharset(const std::optional<QString>& mimeType) {
    if (!mimeType)
        return std::nullopt;
    const auto contentType = ContentType::parse(*mimeType);
    if (!contentType)
        return std::nullopt;
    const QString charset = contentType->parameters().value(QStringLiteral("charset"));
    if (charset.isEmpty())
        return std::nullopt;
    if (const auto encoding = textEncodingForCharset(charset)) {
        switch (*encoding) {
        case TextEncoding::UTF8:
            return utf8Charset;
        case TextEncoding::GB18030:
            return Charset{QByteArrayLiteral("GB18030")};
        case TextEncoding::ASCII:
            return Charset{QByteArrayLiteral("ISO-8859-1"), true};
        }
    }
    const QByteArray name = charset.toLatin1();
    if (!QStringEncoder(name.constData()).isValid() || !QStringDecoder(name.constData()).isValid())
        return std::nullopt;
    return Charset{name};
}

std::optional<QString> mediaType(const std::optional<QString>& value) {
    if (!value)
        return std::nullopt;
    const auto contentType = ContentType::parse(*value);
    return contentType ? std::optional(contentType->type()) : std::nullopt;
}

// Types whose bodies writers give as the text they decoded; without a charset that is UTF-8,
// what browsers send and what the flow model reads.
bool isTextMediaType(const QString& type) {
    static const QStringList textTypes{
        QStringLiteral("application/json"),
        QStringLiteral("application/xml"),
        QStringLiteral("application/javascript"),
        QStringLiteral("application/x-javascript"),
        QStringLiteral("application/ecmascript"),
        QStringLiteral("application/x-www-form-urlencoded"),
    };
    return type.startsWith(u"text/") || type.endsWith(u"+json") || type.endsWith(u"+xml") ||
           textTypes.contains(type);
}

// HAR holds decoded text; the bytes must decode back to it the way the writer decoded them: by
// the charset of the message's Content-Type (browsers often leave it out of the HAR mime type,
// so the header's counts too). Without one, a text type was decoded as UTF-8; the bytes of any
// other type, or of none, have no text of their own and are written as their Latin-1 reading
// (a text that Latin-1 cannot hold was not, and goes as UTF-8).
Charset bodyCharset(const std::optional<QString>& mimeType,
                    const std::optional<QString>& contentTypeHeader) {
    if (auto charset = namedCharset(mimeType))
        return std::move(*charset);
    if (auto charset = namedCharset(contentTypeHeader))
        return std::move(*charset);
    const auto type = mediaType(mimeType) ? mediaType(mimeType) : mediaType(contentTypeHeader);
    return type && isTextMediaType(*type) ? utf8Charset : latin1Charset;
}

// `run` in the charset; none when a character has no representation in it. Some converters
// (Latin-1) write "?" without a word, so the bytes must also read back as the same text; the
// UTF-8 one reports every character it cannot write.
std::optional<QByteArray> encodeRun(QStringView run, const Charset& charset) {
    if (charset.asciiOnly &&
        std::any_of(run.begin(), run.end(), [](QChar c) { return c.unicode() > 0x7F; }))
        return std::nullopt;
    QStringEncoder encoder(charset.name.constData(), QStringEncoder::Flag::Stateless);
    // A U+FEFF that starts the run is a character of the text, not a mark to drop.
    QStringDecoder decoder(charset.name.constData(), QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
    if (!encoder.isValid() || !decoder.isValid())
        return std::nullopt;
    QByteArray bytes = encoder.encode(run);
    if (encoder.hasError())
        return std::nullopt;
    if (charset.name == utf8Charset.name)
        return bytes;
    const QString readBack = decoder.decode(bytes);
    if (decoder.hasError() || readBack != run)
        return std::nullopt;
    return bytes;
}

// A lone low surrogate U+DC80..U+DCFF is how some writers (Python's "surrogateescape") carry
// a byte 0x80..0xFF that did not decode in the declared charset.
bool isEscapedByte(QStringView text, qsizetype i) {
    const char16_t c = text[i].unicode();
    if (c < 0xDC80 || c > 0xDCFF)
        return false;
    return i == 0 || !text[i - 1].isHighSurrogate();
}

// The text with its escaped bytes put back as they were and every run between them written
// by `encode`; none when `encode` fails on a run.
template <typename Encode> std::optional<QByteArray> encodeText(QStringView text, Encode encode) {
    QByteArray bytes;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isEscapedByte(text, i))
            continue;
        if (i > runStart) {
            const auto run = encode(text.sliced(runStart, i - runStart));
            if (!run)
                return std::nullopt;
            bytes += *run;
        }
        if (i < text.size())
            bytes += char(text[i].unicode() - 0xDC00);
        runStart = i + 1;
    }
    return bytes;
}

// Text to bytes: the charset, else UTF-8, else UTF-8 with the replacement character for what
// not even UTF-8 holds (a lone surrogate), so text never becomes an empty body.
QByteArray charsetBytes(QStringView text, const Charset& charset) {
    if (auto bytes = encodeText(text, [&](QStringView run) { return encodeRun(run, charset); }))
        return std::move(*bytes);
    if (auto utf8 = encodeText(text, [](QStringView run) { return encodeRun(run, utf8Charset); }))
        return std::move(*utf8);
    return encodeText(
               text,
               [](QStringView run) {
                   return std::optional<QByteArray>(
                       QStringEncoder(QStringConverter::Utf8, QStringEncoder::Flag::Stateless)
                           .encode(run));
               })
        .value_or(QByteArray());
}

// The characters windows-1252 reads 0x80..0x9F as; 0 where it reads the byte as Latin-1 does.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The bytes a byte-per-character reading was made of: each character is a byte in Latin-1, or
// in windows-1252 for 0x80..0x9F. None when a character is neither.
std::optional<QByteArray> oneByteForm(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c <= 0xFF) {
            bytes += char(c);
            continue;
        }
        const auto* found = std::find(std::begin(windows1252High), std::end(windows1252High), c);
        if (found == std::end(windows1252High))
            return std::nullopt;
        bytes += char(0x80 + (found - std::begin(windows1252High)));
    }
    return bytes;
}

bool isLatin1(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

bool hasEscapedBytes(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i)
        if (isEscapedByte(text, i))
            return true;
    return false;
}

// Bytes that read in the charset without a fault and hold a sequence of more than one byte:
// reading them byte by byte is what gives text that nobody writes on purpose.
bool isMultiByteText(const QByteArray& bytes, const Charset& charset) {
    if (charset.asciiOnly)
        return false;
    QStringDecoder decoder(charset.name.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return false;
    const QString text = decoder.decode(bytes);
    return !decoder.hasError() && text.size() < bytes.size();
}

// mitmproxy reads a body in the charset its Content-Type names; without one, a JSON type as
// UTF-8, HTML and CSS by the charset their text declares, and everything else as Latin-1.
bool readAsLatin1ByMitmproxy(QStringView text, const QString& contentType) {
    const auto parsed = ContentType::parse(contentType);
    if (parsed && !parsed->parameters().value(QStringLiteral("charset")).isEmpty())
        return false;
    if (contentType.contains(u"json"))
        return false;
    static const QRegularExpression htmlCharset(
        QStringLiteral(R"re(<meta[^>]+charset=['"]?([^'">]+))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cssCharset(QStringLiteral(R"re(^@charset "([^"]+)";)re"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (contentType.contains(u"html") && htmlCharset.match(text).hasMatch())
        return false;
    if (contentType.contains(u"text/css") && cssCharset.match(text).hasMatch())
        return false;
    return true;
}

// The body of a text: its bytes in the charset, or the bytes it is a byte-per-character
// reading of, where the entry shows that it is one. `contentType` is the message's, as its
// writer saw it.
QByteArray bodyBytes(QStringView text, const Charset& charset, const QString& contentType,
                     const HARBodyContext& context) {
    QByteArray inCharset = charsetBytes(text, charset);
    // Escaped bytes say the writer decoded the rest in the charset.
    const auto oneByte =
        !context.byteReadings || hasEscapedBytes(text) ? std::nullopt : oneByteForm(text);
    if (!oneByte || *oneByte == inCharset)
        return inCharset;
    for (const qint64 length : context.statedLengths) {
        const bool charsetFits = inCharset.size() == length;
        const bool oneByteFits = oneByte->size() == length;
        if (charsetFits != oneByteFits)
            return oneByteFits ? *oneByte : inCharset;
    }
    if (isMultiByteText(*oneByte, charset))
        return *oneByte;
    if (context.writer == HARWriter::mitmproxy && isLatin1(text) &&
        readAsLatin1ByMitmproxy(text, contentType))
        return *oneByte;
    return inCharset;
}

// Base64 as writers actually produce it: wrapped in lines, in the URL-safe alphabet, without
// padding. None when the text is not Base64 at all.
std::optional<QByteArray> lenientBase64(const QString& text) {
    QByteArray compact;
    compact.reserve(text.size());
    qsizetype padding = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v')
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0) // padding only at the end
            return std::nullopt;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '+' || c == '/')
            compact += char(c);
        else if (c == '-')
            compact += '+';
        else if (c == '_')
            compact += '/';
        else
            return std::nullopt;
    }
    const qsizetype remainder = compact.size() % 4;
    if (remainder == 1 || padding > 2 || (padding > 0 && (compact.size() + padding) % 4 != 0))
        return std::nullopt;
    if (remainder != 0)
        compact.append(4 - remainder, '=');
    auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QList<SessionHeader> sessionHeaders(const std::optional<std::vector<Entry::HeaderItem>>& headers) {
    QList<SessionHeader> items;
    if (!headers)
        return items;
    items.reserve(static_cast<qsizetype>(headers->size()));
    for (const Entry::HeaderItem& header : *headers)
        items.append(SessionHeader{header.name, header.value.value_or(QString())});
    return items;
}

// The first Content-Type header, as the flow model picks it.
std::optional<QString>
contentTypeHeader(const std::optional<std::vector<Entry::HeaderItem>>& headers) {
    if (!headers)
        return std::nullopt;
    for (const Entry::HeaderItem& header : *headers) {
        if (header.name.compare(QLatin1String("content-type"), Qt::CaseInsensitive) == 0)
            return header.value.value_or(QString());
    }
    return std::nullopt;
}

// The Content-Length of a message whose body it counts: none with a content coding or a
// transfer coding (the length, if any, is of other bytes), or when the header is not a number.
std::optional<qint64> contentLength(const std::optional<std::vector<Entry::HeaderItem>>& headers) {
    if (!headers)
        return std::nullopt;
    std::optional<qint64> length;
    for (const Entry::HeaderItem& header : *headers) {
        const QString value = header.value.value_or(QString()).trimmed();
        if (header.name.compare(QLatin1String("content-encoding"), Qt::CaseInsensitive) == 0 &&
            !value.isEmpty() && value.compare(QLatin1String("identity"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        if (header.name.compare(QLatin1String("transfer-encoding"), Qt::CaseInsensitive) == 0)
            return std::nullopt;
        if (header.name.compare(QLatin1String("content-length"), Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 number = value.toLongLong(&ok);
            const bool digits =
                !value.isEmpty() && std::all_of(value.begin(), value.end(),
                                                [](QChar c) { return c >= u'0' && c <= u'9'; });
            if (!ok || !digits || (length && *length != number))
                return std::nullopt;
            length = number;
        }
    }
    return length;
}

// A number from a HAR field that counts: present and not null. -1 is how writers say "not
// known"; it counts as no time at all rather than as going back a millisecond.
std::optional<double> given(const std::optional<Nullable<double>>& value) {
    if (!value)
        return std::nullopt;
    const auto number = value->asOptional();
    if (number && *number == -1)
        return 0.0;
    return number;
}

// Session dates are seconds since 2001, like Date. A date the export could not write again
// (past the script engine's range, or not finite after a huge "time") is left out.
std::optional<double> sessionDate(double secondsSinceReferenceDate) {
    if (!HARDateScriptContext::isRepresentable(Date{secondsSinceReferenceDate}))
        return std::nullopt;
    return secondsSinceReferenceDate;
}

std::optional<double> later(const std::optional<double>& date, const std::optional<double>& ms) {
    if (!date || !ms)
        return std::nullopt;
    return sessionDate(*date + *ms / 1000.0);
}

} // namespace

const SessionBody& defaultSessionBody() {
    static const SessionBody body{SessionBody::Type::normal, QByteArray(), std::nullopt};
    return body;
}

HARWriter harWriter(const std::optional<HTTPArchive::Log::Creator>& creator) {
    if (!creator || !creator->name)
        return HARWriter::other;
    // mitmproxy's own export, and the har_dump addon it ships.
    const QString name = creator->name->simplified();
    for (const char* writer : {"mitmproxy", "mitmproxy har_dump"})
        if (name.compare(QLatin1String(writer), Qt::CaseInsensitive) == 0)
            return HARWriter::mitmproxy;
    return HARWriter::other;
}

HARBodyContext harBodyContext(const std::optional<std::vector<Entry::HeaderItem>>& headers,
                              const std::optional<int64_t>& size, HARWriter writer) {
    HARBodyContext context{contentTypeHeader(headers), {}, writer, true};
    // What went over the wire first; a writer's own count may be of its text.
    if (const auto length = contentLength(headers))
        context.statedLengths.push_back(*length);
    if (size && *size >= 0)
        context.statedLengths.push_back(*size);
    return context;
}

SessionBody harPostDataBody(const std::optional<QString>& mimeType,
                            const std::optional<QString>& text, const HARBodyContext& context) {
    SessionBody body{SessionBody::Type::normal, QByteArray(), std::nullopt};
    if (text) {
        const QString contentType =
            context.contentTypeHeader.value_or(mimeType.value_or(QString()));
        body.data = bodyBytes(*text, bodyCharset(mimeType, context.contentTypeHeader), contentType,
                              context);
    }
    return body;
}

SessionBody harContentBody(const std::optional<QString>& mimeType,
                           const std::optional<QString>& text,
                           const std::optional<QString>& encoding, const HARBodyContext& context) {
    if (text && encoding && encoding->toLower() == QLatin1String("base64")) {
        if (auto bytes = lenientBase64(*text))
            return SessionBody{SessionBody::Type::normal, std::move(*bytes), std::nullopt};
    }
    return harPostDataBody(mimeType, text, context);
}

namespace {

// HAR holds bodies with their content coding undone, whatever coding the headers name.
void markDecoded(WendaxSession::Flow::HttpMessage& message) {
    if (message.body && message.body->type == SessionBody::Type::normal &&
        namesContentCoding(HttpHeaderCollection(headersFromSessionHeaders(message.headers))))
        message.body->keepsContentCoding = false;
}

} // namespace

WendaxSession::Flow::HttpRequest harRequestToSessionRequest(const Entry::Request& request,
                                                            HARWriter writer) {
    WendaxSession::Flow::HttpRequest record;
    record.message.httpVersion = request.httpVersion.toUpper();
    record.message.headers = sessionHeaders(request.headers);
    record.message.body =
        request.postData
            ? harPostDataBody(request.postData->mimeType, request.postData->text,
                              harBodyContext(request.headers, request.bodySize, writer))
            : defaultSessionBody();
    markDecoded(record.message);
    record.method = request.method ? request.method->toUpper() : QStringLiteral("GET");
    record.path = request.url;
    return record;
}

std::optional<WendaxSession::Flow::HttpResponse>
harResponseToSessionResponse(const Entry::Response& response, HARWriter writer) {
    if (!response.status || *response.status == 0)
        return std::nullopt;
    WendaxSession::Flow::HttpResponse record;
    record.message.httpVersion = response.httpVersion;
    record.message.headers = sessionHeaders(response.headers);
    record.message.body =
        response.content
            ? harContentBody(response.content->mimeType, response.content->text,
                             response.content->encoding,
                             harBodyContext(response.headers, response.content->size, writer))
            : defaultSessionBody();
    // A body written without its text (streamed through, or left out by the writer) is known
    // only by its size: it comes back as a streamed body of that many bytes, not as an empty one.
    if (response.content && response.content->text.value_or(QString()).isEmpty() &&
        response.content->size.value_or(0) > 0) {
        record.message.body = SessionBody{SessionBody::Type::streamed, QByteArray(), std::nullopt};
        record.message.countOfTransmittedBodyBytes = *response.content->size;
    }
    markDecoded(record.message);
    record.status = *response.status;
    record.reason = QString::fromLatin1(httpStatusReasonOrUnknown(*response.status));
    return record;
}

WendaxSession::Flow harEntryToSessionFlow(const Entry& entry, HARWriter writer) {
    WendaxSession::Flow record;
    record.request = harRequestToSessionRequest(entry.request, writer);
    if (entry.response)
        record.response = harResponseToSessionResponse(*entry.response, writer);
    if (!record.response)
        record.error = harMissingResponseError;
    return record;
}

void harTimingsToDates(const Entry& entry, WendaxSession::Flow& record) {
    std::optional<double> start;
    if (entry.startedDateTime && entry.startedDateTime->isSome())
        start = sessionDate(entry.startedDateTime->value().secondsSinceReferenceDate);
    const std::optional<double> send = entry.timings ? given(entry.timings->send) : std::nullopt;
    const std::optional<double> wait = entry.timings ? given(entry.timings->wait) : std::nullopt;
    const std::optional<double> receive =
        entry.timings ? given(entry.timings->receive) : std::nullopt;

    record.request.startDate = start;
    record.request.endDate = later(start, send);
    if (!record.response)
        return;
    record.response->headDate = later(record.request.endDate, wait);
    if (record.response->headDate && receive)
        record.response->endDate = later(record.response->headDate, receive);
    else
        record.response->endDate = later(start, given(entry.time));
}

QList<std::shared_ptr<Flow>> flowsFromHAREntries(const std::vector<Entry>& entries,
                                                 HARWriter writer) {
    QList<std::shared_ptr<Flow>> flows;
    flows.reserve(static_cast<qsizetype>(entries.size()));
    for (const Entry& entry : entries) {
        WendaxSession::Flow record = harEntryToSessionFlow(entry, writer);
        harTimingsToDates(entry, record);
        // Records made here carry no WebSocket messages, the one thing the conversion refuses.
        auto flow = flowFromSessionFlow(record);
        if (flow)
            flows.push_back(std::move(flow).value());
    }
    return flows;
}

QList<std::shared_ptr<Flow>> flowsFromHTTPArchive(const HTTPArchive& archive) {
    return flowsFromHAREntries(archive.log.entries, harWriter(archive.log.creator));
}

} // namespace wendax
