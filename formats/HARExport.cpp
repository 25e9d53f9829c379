#include "formats/HARExport.h"

#include "Core/Flow.h"
#include "Core/TextEncoding.h"
#include "formats/HARDateScriptContext.h"
#include "formats/HARImport.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <cmath>

namespace wendax {

using Entry = HTTPArchive::Log::Entry;

namespace {

// Header bytes as text: UTF-8 when they are valid UTF-8, otherwise Latin-1, so that no byte
// turns into a replacement character.
QString text(const QByteArray& bytes) {
    if (auto utf8 = decodeText(bytes, TextEncoding::UTF8))
        return *utf8;
    return QString::fromLatin1(bytes);
}

QString headerText(const HttpHeaderCollection& headers, QByteArrayView name) {
    const std::optional<QByteArray> value = headers.headerValue(name);
    return value ? text(*value) : QString();
}

std::vector<Entry::HeaderItem> harHeaders(const HttpHeaderCollection& headers) {
    std::vector<Entry::HeaderItem> items;
    items.reserve(static_cast<size_t>(headers.size()));
    for (const HttpHeaderItem& item : headers)
        items.push_back(Entry::HeaderItem{text(item.field), text(item.value)});
    return items;
}

// Milliseconds from one date to the other, null when either is missing. A difference that is
// not a finite number (dates that were never real) is written as null too, not refused.
Nullable<double> milliseconds(const std::optional<Date>& from, const std::optional<Date>& to) {
    if (!from || !to)
        return Nullable<double>::null();
    const double ms = (to->secondsSinceReferenceDate - from->secondsSinceReferenceDate) * 1000.0;
    if (!std::isfinite(ms))
        return Nullable<double>::null();
    return Nullable<double>::some(ms);
}

// HAR readers require a start. A flow without one (a record imported without it), or with one
// the script engine cannot write (a corrupt or absurd date), starts at its first other moment
// that can be written, else at the Unix epoch, so one such flow neither stops the export nor
// makes the file invalid.
Nullable<HTTPArchive::Date> startedDateTime(const FlowHttpRequest& request,
                                            const FlowHttpResponse* response) {
    const std::optional<Date> candidates[] = {
        request.startDate(),
        request.endDate(),
        response ? response->headDate() : std::nullopt,
        response ? response->endDate() : std::nullopt,
    };
    for (const std::optional<Date>& date : candidates)
        if (date && HARDateScriptContext::isRepresentable(*date))
            return Nullable<HTTPArchive::Date>::some(*date);
    return Nullable<HTTPArchive::Date>::some(Date::fromUnixSeconds(0));
}

// Bytes the flow model has no text for, read in a charset their Content-Type names that the
// converters know (ISO-8859-1, windows-1252, ...).
std::optional<QString> charsetText(const FlowHttpMessage& message, const QByteArray& data) {
    const auto& contentType = message.contentType();
    if (!contentType)
        return std::nullopt;
    const QByteArray charset =
        contentType->parameters().value(QStringLiteral("charset")).toLatin1();
    if (charset.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString charsetName(const FlowHttpMessage& message) {
    const auto encoding = message.contentType() ? message.contentType()->encoding() : std::nullopt;
    switch (encoding.value_or(TextEncoding::UTF8)) {
    case TextEncoding::GB18030:
        return QStringLiteral("GB18030");
    case TextEncoding::ASCII:
        return QStringLiteral("US-ASCII");
    case TextEncoding::UTF8:
        break;
    }
    return QStringLiteral("UTF-8");
}

// `mimeType` with its charset parameter set; none when it is no media type.
std::optional<QString> withCharset(const QString& mimeType, const QString& charset) {
    auto contentType = ContentType::parse(mimeType);
    if (!contentType)
        return std::nullopt;
    auto parameters = contentType->parameters();
    parameters.insert(QStringLiteral("charset"), charset);
    contentType->setParameters(parameters);
    return contentType->formatted();
}

// Body text with the mime type written beside it.
struct BodyText {
    QString text;
    QString mimeType;
};

bool startsWithByteOrderMark(const QByteArray& data) {
    return data.startsWith("\xEF\xBB\xBF") || data.startsWith("\xFF\xFE") ||
           data.startsWith("\xFE\xFF");
}

// HAR has no bytes, only text, which import turns back into bytes by the charset the mime
// type or the header names, else by the media type (Latin-1 where it is not a text type), and
// by what the entry's headers and size say of the body (`context`, as import will see it). A
// text is written only in a form that gives the very bytes again: as the model decoded it, in
// the header's charset, or (`latin1Reading`) as the Latin-1 reading every byte has; with the
// mime type as recorded, or naming the charset the text is in where import would read it in
// another one. None when no form gives the bytes.
std::optional<BodyText> exactText(const FlowHttpMessage& message, const FlowBody& body,
                                  const HARBodyContext& context, bool latin1Reading) {
    const QByteArray& data = body.data();
    const QString mimeType = headerText(message.headers(), "content-type");
    // The text must give the bytes in its charset alone too, as any reader takes it: the charset
    // is named where it matters, and no reader has to guess at a byte-per-character reading.
    const HARBodyContext textOnly{context.contentTypeHeader, {}, context.writer, false};
    const auto readsBack = [&](const QString& type, const QString& text) {
        return harPostDataBody(type, text, textOnly).data == data &&
               harPostDataBody(type, text, context).data == data;
    };
    const auto inForm = [&](QString text, const QString& charset) -> std::optional<BodyText> {
        if (readsBack(mimeType, text))
            return BodyText{std::move(text), mimeType};
        if (const auto marked = withCharset(mimeType, charset); marked && readsBack(*marked, text))
            return BodyText{std::move(text), *marked};
        return std::nullopt;
    };
    // Decoders drop a byte order mark at the start; the text keeps it as U+FEFF.
    const bool markDropped = startsWithByteOrderMark(data);
    const auto attempt = [&](std::optional<QString> text,
                             const QString& charset) -> std::optional<BodyText> {
        if (!text)
            return std::nullopt;
        if (markDropped && !text->startsWith(QChar(0xFEFF))) {
            if (auto found = inForm(QChar(0xFEFF) + *text, charset))
                return found;
        }
        return inForm(std::move(*text), charset);
    };
    if (auto found = attempt(body.string(), charsetName(message)))
        return found;
    if (message.contentType()) {
        const QString charset =
            message.contentType()->parameters().value(QStringLiteral("charset"));
        if (auto found = attempt(charsetText(message, data), charset))
            return found;
    }
    if (latin1Reading)
        return attempt(QString::fromLatin1(data), QStringLiteral("ISO-8859-1"));
    return std::nullopt;
}

// A required time that is not known is written as 0: null would make the file invalid.
Nullable<double> requiredTime(const Nullable<double>& time) {
    return time.isNull() ? Nullable<double>::some(0) : time;
}

} // namespace

const Entry::Response& defaultHARResponse() {
    static const Entry::Response response = [] {
        Entry::Response r;
        r.httpVersion = QString();
        r.status = 0;
        r.statusText = QString();
        r.cookies = std::vector<Entry::Cookie>{};
        r.headers = std::vector<Entry::HeaderItem>{};
        r.headerSize = -1;
        r.redirectURL = QString();
        r.bodySize = -1;
        r.content = Entry::Response::Content{-1, -1, QString(), std::nullopt, std::nullopt};
        return r;
    }();
    return response;
}

std::optional<Entry::Request> harRequestFromFlow(const FlowHttpRequest& request) {
    const std::shared_ptr<FlowBody>& body = request.body();
    if (!body)
        return std::nullopt;
    Entry::Request har;
    har.method = request.method();
    har.url = request.urlString();
    har.httpVersion = request.httpVersion();
    har.cookies = std::vector<Entry::Cookie>{};
    har.headers = harHeaders(request.headers());
    har.headerSize = request.headSize();
    har.bodySize = body->size();

    // As the server reads them (and as browsers write them): "+" is a space.
    std::vector<Entry::Request::QueryStringItem> query;
    if (const auto& url = request.url()) {
        if (const auto encoded = url->percentEncodedQuery()) {
            for (const QueryItem& item : formURLEncodedItems(*encoded))
                query.push_back({item.name, item.value.value_or(QString())});
        }
    }
    har.queryString = std::move(query);

    if (body->size() >= 1) {
        Entry::Request::PostData postData;
        // Read as the server reads the form, like the query above: "+" is a space.
        if (body->form() && body->string()) {
            std::vector<Entry::Request::PostData::Param> params;
            for (const QueryItem& item : formURLEncodedItems(*body->string()))
                params.push_back({item.name, item.value, std::nullopt, std::nullopt});
            postData.params = std::move(params);
        }
        // Every byte has a Latin-1 reading, so a body without a text form still has text.
        BodyText text = exactText(request, *body, harBodyContext(har.headers, har.bodySize), true)
                            .value_or(BodyText{QString::fromLatin1(body->data()),
                                               headerText(request.headers(), "content-type")});
        postData.mimeType = std::move(text.mimeType);
        postData.text = std::move(text.text);
        har.postData = std::move(postData);
    }
    return har;
}

std::optional<Entry::Response>
harResponseFromFlow(const FlowHttpResponse& response,
                    const HTTPArchive::ExportOptions::Version& version) {
    const std::shared_ptr<FlowBody>& body = response.body();
    if (!body)
        return std::nullopt;
    // A response streamed to the client keeps no bytes, only their count.
    const qint64 size =
        body == FlowBody::streamedBody() ? response.countOfTransmittedBodyBytes() : body->size();
    std::optional<std::vector<Entry::HeaderItem>> headers = harHeaders(response.headers());
    Entry::Response::Content content;
    content.size = size;
    content.mimeType = headerText(response.headers(), "content-type");
    if (body->size() >= 1) {
        // A text body that no other text form gives back has its Latin-1 reading, where Base64
        // may not stand in.
        const bool latin1Reading = !version.includesBinary() && body->string();
        if (auto text = exactText(response, *body, harBodyContext(headers, size), latin1Reading)) {
            content.text = std::move(text->text);
            content.mimeType = std::move(text->mimeType);
        } else if (version.includesBinary()) {
            content.text = QString::fromLatin1(body->data().toBase64());
            content.encoding = QStringLiteral("base64");
        } else {
            return std::nullopt;
        }
    }

    Entry::Response har;
    har.httpVersion = response.httpVersion();
    har.status = response.statusCode();
    har.statusText = response.reason();
    har.cookies = std::vector<Entry::Cookie>{};
    har.headers = std::move(headers);
    har.headerSize = response.headSize();
    har.redirectURL = headerText(response.headers(), "location");
    har.bodySize = size;
    har.content = std::move(content);
    return har;
}

std::optional<Entry> harEntryFromFlow(const Flow& flow,
                                      const HTTPArchive::ExportOptions::Version& version) {
    std::optional<Entry::Request> request = harRequestFromFlow(*flow.request());
    if (!request)
        return std::nullopt;
    const std::shared_ptr<FlowHttpResponse>& response = flow.response();
    std::optional<Entry::Response> harResponse;
    if (response) {
        harResponse = harResponseFromFlow(*response, version);
        if (!harResponse)
            return std::nullopt;
    } else {
        harResponse = defaultHARResponse();
    }

    const FlowHttpRequest& req = *flow.request();
    const auto none = std::optional<Date>();
    Entry entry;
    entry.startedDateTime = startedDateTime(req, response.get());
    entry.cache = Entry::Cache{};
    entry.timings = Entry::Timings{
        requiredTime(milliseconds(req.startDate(), req.endDate())),
        requiredTime(milliseconds(req.endDate(), response ? response->headDate() : none)),
        requiredTime(milliseconds(response ? response->headDate() : none,
                                  response ? response->endDate() : none)),
    };
    // Without an end (a WebSocket that is still open, a flow that failed) the entry lasted as
    // long as its timings, which HAR readers add up.
    entry.time = milliseconds(req.startDate(), response ? response->endDate() : none);
    if (entry.time->isNull())
        entry.time =
            Nullable<double>::some(entry.timings->send->value() + entry.timings->wait->value() +
                                   entry.timings->receive->value());
    entry.request = std::move(*request);
    entry.response = std::move(harResponse);
    return entry;
}

HTTPArchive archiveFromFlows(const QList<std::shared_ptr<Flow>>& flows,
                             const HTTPArchive::ExportOptions& options) {
    HTTPArchive archive;
    archive.log.version = options.version.kind == HTTPArchive::ExportOptions::Version::Kind::v1_1
                              ? QStringLiteral("1.1")
                              : QStringLiteral("1.2");
    archive.log.creator = HTTPArchive::Log::Creator{QCoreApplication::applicationName(),
                                                    QCoreApplication::applicationVersion()};
    for (const std::shared_ptr<Flow>& flow : flows) {
        if (auto entry = harEntryFromFlow(*flow, options.version))
            archive.log.entries.push_back(std::move(*entry));
    }
    return archive;
}

} // namespace wendax
