#include "codegen/HTTPCodeGenerator.h"

#include "Core/MessageFraming.h"

#include <QStringDecoder>

namespace wendax {

namespace {
const QString space = QStringLiteral(" ");
const QString lineEnd = QStringLiteral("\r\n");
const QString headerSeparator = QStringLiteral(": ");
// The request target as it went on the wire: the path as recorded (not decoded) with its
// query; the decoded path alone would hide the query of every request.
// A space or a character outside ASCII would break the request line, so those are encoded.
QString requestTarget(const Flow::HttpRequest& request) {
    const auto& url = request.url();
    if (!url || !url->host() || url->host()->isEmpty())
        return withEncodedTargetCharacters(request.path());
    QString target = url->percentEncodedPath();
    if (target.isEmpty())
        target = QStringLiteral("/");
    if (const auto query = url->percentEncodedQuery())
        target += u'?' + *query;
    return withEncodedTargetCharacters(target);
}

// The body as the view shows it: its text by the charset it declares (or as UTF-8), the
// length of that text in UTF-8, and a notice when those are not the bytes that were sent.
struct ShownBody {
    std::optional<QString> text; // none: the body has no text form
    qint64 length = 0;
    QString notice;
};

QString declaredCharset(const Flow::HttpMessage& message) {
    return message.contentType()
               ? message.contentType()->parameters().value(QStringLiteral("charset"))
               : QString();
}

// The body's text in a charset the body model does not read itself (it reads UTF-8 then).
std::optional<QString> textInDeclaredCharset(const FlowBody& body, const QString& charset) {
    if (charset.isEmpty() || textEncodingForCharset(charset))
        return std::nullopt;
    QStringDecoder decoder(charset.toLatin1().constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(body.data());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

ShownBody shownBody(const Flow::HttpMessage& message) {
    const auto& body = message.body();
    if (body == FlowBody::streamedBody())
        return {QString(), 0, QStringLiteral("The body was streamed to the client and not kept.")};
    if (!body || body->data().isEmpty())
        return {QString(), 0, {}};
    const QString charset = declaredCharset(message);
    std::optional<QString> text = textInDeclaredCharset(*body, charset);
    const auto encoding = message.contentType() ? message.contentType()->encoding() : std::nullopt;
    const bool readAsUTF8 = !text && encoding.value_or(TextEncoding::UTF8) != TextEncoding::GB18030;
    if (!text)
        text = body->string();
    const QString sentIn =
        charset.isEmpty() ? QStringLiteral(".") : QStringLiteral(" in %1.").arg(charset);
    if (!text) {
        return {std::nullopt, 0,
                QStringLiteral("The body's %1 bytes have no text form%2 They are not shown.")
                    .arg(body->size())
                    .arg(sentIn)};
    }
    // Bytes read as UTF-8 are that text's UTF-8 again (unless behind a byte order mark), and
    // are not copied to find out.
    if (readAsUTF8 && !body->data().startsWith("\xEF\xBB\xBF"))
        return {std::move(text), body->size(), {}};
    const QByteArray utf8 = text->toUtf8();
    QString notice;
    if (utf8 != body->data())
        notice = QStringLiteral("The body is shown as decoded text, not as the %1 bytes that were "
                                "sent")
                     .arg(body->size()) +
                 sentIn;
    return {std::move(text), utf8.size(), std::move(notice)};
}

} // namespace

const ThemeAttributes& HTTPCodeGenerator::theme() const {
    return m_theme ? *m_theme : prismThemeAttributes();
}

std::optional<TextColor> HTTPCodeGenerator::colorOf(const QString& tokenClass) const {
    const auto found = theme().constFind(tokenClass);
    return found == theme().constEnd() ? std::nullopt : std::optional<TextColor>(*found);
}

QString HTTPCodeGenerator::appendHeadersAndBody(AttributedText& text,
                                                const Flow::HttpMessage& message) const {
    const auto operatorColor = colorOf(QStringLiteral("operator"));
    const auto keywordColor = colorOf(QStringLiteral("keyword"));
    const ShownBody shown = shownBody(message);
    // The length is that of the body shown; none stands next to the placeholder.
    WrittenBody written = writtenBody(message, shown.length);
    if (!shown.text && written.kind == WrittenBody::Kind::bytes)
        written.kind = WrittenBody::Kind::notKept;
    for (const HttpHeaderItem& item : headersOverWrittenBody(message.headers(), written)) {
        text.append(QString::fromUtf8(item.field), operatorColor);
        text.append(headerSeparator, operatorColor);
        text.append(QString::fromUtf8(item.value), keywordColor);
        text.append(lineEnd);
    }
    text.append(lineEnd);
    text.append(shown.text ? *shown.text : binaryBodyPlaceholder());
    return shown.notice;
}

std::optional<GeneratorResult> HTTPCodeGenerator::generate(const Flow::HttpRequest& request) const {
    if (!request.body())
        return std::nullopt;
    AttributedText text;
    text.append(request.method(), colorOf(QStringLiteral("string")));
    text.append(space);
    text.append(requestTarget(request), colorOf(QStringLiteral("tag")));
    text.append(space);
    text.append(request.httpVersion(), colorOf(QStringLiteral("doctype")));
    text.append(lineEnd);
    QString notice = appendHeadersAndBody(text, request);
    return GeneratorResult{GeneratedCode::attributed(std::move(text)), false, std::move(notice)};
}

std::optional<GeneratorResult>
HTTPCodeGenerator::generate(const Flow::HttpResponse& response) const {
    if (!response.body())
        return std::nullopt;
    AttributedText text;
    text.append(response.httpVersion(), colorOf(QStringLiteral("doctype")));
    text.append(space);
    text.append(statusText(response), colorOf(QStringLiteral("string")));
    text.append(lineEnd);
    QString notice = appendHeadersAndBody(text, response);
    return GeneratorResult{GeneratedCode::attributed(std::move(text)), false, std::move(notice)};
}

} // namespace wendax
