#include "formats/HARImport.h"

#include "Core/ContentType.h"
#include "Core/Flow.h"
#include "Core/HttpStatusReasons.h"
#include "Core/SessionConversion.h"
#include "formats/HARDateScriptContext.h"

#include <QFile>
#include <QStringEncoder>

#include <cmath>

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

enum class BodyEncoding { utf8, gb18030, ascii };

std::optional<BodyEncoding> namedEncoding(const std::optional<QString>& mimeType) {
    if (!mimeType)
        return std::nullopt;
    const auto contentType = ContentType::parse(*mimeType);
    const auto encoding = contentType ? contentType->encoding() : std::nullopt;
    if (!encoding)
        return std::nullopt;
    switch (*encoding) {
    case TextEncoding::UTF8:
        return BodyEncoding::utf8;
    case TextEncoding::GB18030:
        return BodyEncoding::gb18030;
    case TextEncoding::ASCII:
        return BodyEncoding::ascii;
    }
    return std::nullopt;
}

// HAR holds decoded text; the bytes must decode back to it the way the flow model reads a body:
// by the charset of the message's Content-Type, and as UTF-8 without one. Browsers often leave
// the charset out of the HAR mime type, so the header's charset counts too.
BodyEncoding bodyEncoding(const std::optional<QString>& mimeType,
                          const std::optional<QString>& contentTypeHeader) {
    if (const auto encoding = namedEncoding(mimeType))
        return *encoding;
    return namedEncoding(contentTypeHeader).value_or(BodyEncoding::utf8);
}

std::optional<QByteArray> encodeWith(QStringEncoder encoder, const QString& text) {
    if (!encoder.isValid())
        return std::nullopt;
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> utf8Bytes(const QString& text) {
    // A lone surrogate from a "\ud800" escape cannot be written as UTF-8.
    return encodeWith(QStringEncoder(QStringConverter::Utf8, QStringEncoder::Flag::Stateless),
                      text);
}

// The text in the encoding; none when a character has no representation in it.
std::optional<QByteArray> encodeText(const QString& text, BodyEncoding encoding) {
    switch (encoding) {
    case BodyEncoding::ascii:
        for (const QChar ch : text) {
            if (ch.unicode() > 0x7F)
                return std::nullopt;
        }
        return text.toLatin1();
    case BodyEncoding::utf8:
        return utf8Bytes(text);
    case BodyEncoding::gb18030:
        return encodeWith(QStringEncoder("GB18030", QStringEncoder::Flag::Stateless), text);
    }
    return std::nullopt;
}

// Standard alphabet with padding, nothing else: no line breaks, spaces or URL-safe letters.
std::optional<QByteArray> strictBase64(const QString& text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        const bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!inAlphabet)
            return std::nullopt;
    }
    auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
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

// A number from a HAR field that counts: present and not null.
std::optional<double> given(const std::optional<Nullable<double>>& value) {
    if (!value)
        return std::nullopt;
    return value->asOptional();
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
    static const SessionBody body{SessionBody::Type::normal, QByteArray()};
    return body;
}

SessionBody harPostDataBody(const std::optional<QString>& mimeType,
                            const std::optional<QString>& text,
                            const std::optional<QString>& contentTypeHeader) {
    SessionBody body{SessionBody::Type::normal, QByteArray()};
    if (!text)
        return body;
    if (auto bytes = encodeText(*text, bodyEncoding(mimeType, contentTypeHeader)))
        body.data = std::move(*bytes);
    else if (auto utf8 = utf8Bytes(*text))
        body.data = std::move(*utf8);
    return body;
}

SessionBody harContentBody(const std::optional<QString>& mimeType,
                           const std::optional<QString>& text,
                           const std::optional<QString>& encoding,
                           const std::optional<QString>& contentTypeHeader) {
    if (!text)
        return SessionBody{SessionBody::Type::normal, QByteArray()};
    if (encoding && encoding->toLower() == QLatin1String("base64")) {
        if (auto bytes = strictBase64(*text))
            return SessionBody{SessionBody::Type::normal, std::move(*bytes)};
        return SessionBody{SessionBody::Type::normal, utf8Bytes(*text).value_or(QByteArray())};
    }
    return harPostDataBody(mimeType, text, contentTypeHeader);
}

WendaxSession::Flow::HttpRequest harRequestToSessionRequest(const Entry::Request& request) {
    WendaxSession::Flow::HttpRequest record;
    record.message.httpVersion = request.httpVersion.toUpper();
    record.message.headers = sessionHeaders(request.headers);
    record.message.body = request.postData
                              ? harPostDataBody(request.postData->mimeType, request.postData->text,
                                                contentTypeHeader(request.headers))
                              : defaultSessionBody();
    record.method = request.method ? request.method->toUpper() : QStringLiteral("GET");
    record.path = request.url;
    return record;
}

std::optional<WendaxSession::Flow::HttpResponse>
harResponseToSessionResponse(const Entry::Response& response) {
    if (!response.status || *response.status == 0)
        return std::nullopt;
    WendaxSession::Flow::HttpResponse record;
    record.message.httpVersion = response.httpVersion;
    record.message.headers = sessionHeaders(response.headers);
    record.message.body = response.content
                              ? harContentBody(response.content->mimeType, response.content->text,
                                               response.content->encoding)
                              : defaultSessionBody();
    record.status = *response.status;
    record.reason = QString::fromLatin1(httpStatusReasonOrUnknown(*response.status));
    return record;
}

WendaxSession::Flow harEntryToSessionFlow(const Entry& entry) {
    WendaxSession::Flow record;
    record.request = harRequestToSessionRequest(entry.request);
    if (entry.response)
        record.response = harResponseToSessionResponse(*entry.response);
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

QList<std::shared_ptr<Flow>> flowsFromHAREntries(const std::vector<Entry>& entries) {
    QList<std::shared_ptr<Flow>> flows;
    flows.reserve(static_cast<qsizetype>(entries.size()));
    for (const Entry& entry : entries) {
        WendaxSession::Flow record = harEntryToSessionFlow(entry);
        harTimingsToDates(entry, record);
        // Records made here carry no WebSocket messages, the one thing the conversion refuses.
        auto flow = flowFromSessionFlow(record);
        if (flow)
            flows.push_back(std::move(flow).value());
    }
    return flows;
}

} // namespace wendax
