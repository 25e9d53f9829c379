#include "codegen/HTTPCodeGenerator.h"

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
    const auto& body = message.body();
    const bool showsText = body && body->string();
    // The text shown stands for its UTF-8 bytes; a body sent in another charset (or with a byte
    // order mark) was other bytes, which the viewer says. Bytes read as UTF-8 are that text's
    // UTF-8 again, and are not copied to find out.
    qint64 shownLength = 0;
    QString notice;
    if (showsText && !body->data().isEmpty()) {
        const auto encoding =
            message.contentType() ? message.contentType()->encoding() : std::nullopt;
        const bool sentAsShown = encoding.value_or(TextEncoding::UTF8) != TextEncoding::GB18030 &&
                                 !body->data().startsWith("\xEF\xBB\xBF");
        const QByteArray shown = sentAsShown ? QByteArray() : body->string()->toUtf8();
        shownLength = sentAsShown ? body->size() : shown.size();
        if (!sentAsShown && shown != body->data()) {
            const QString charset =
                message.contentType()
                    ? message.contentType()->parameters().value(QStringLiteral("charset"))
                    : QString();
            notice =
                QStringLiteral("The body is shown as decoded text, not as the %1 bytes that "
                               "were sent")
                    .arg(body->size()) +
                (charset.isEmpty() ? QStringLiteral(".") : QStringLiteral(" in %1.").arg(charset));
        }
    }
    for (const HttpHeaderItem& item : message.headers()) {
        // The body shown is the decoded one, so its encodings do not apply.
        const QByteArray lower = item.field.toLower();
        if (lower == "content-encoding" || lower == "transfer-encoding")
            continue;
        QString value = QString::fromUtf8(item.value);
        // The length is that of the body shown; none stands next to the placeholder. An empty
        // body keeps the recorded length (the answer to HEAD, a 304).
        if (lower == "content-length" && body && !body->data().isEmpty()) {
            if (!showsText)
                continue;
            value = QString::number(shownLength);
        }
        text.append(QString::fromUtf8(item.field), operatorColor);
        text.append(headerSeparator, operatorColor);
        text.append(value, keywordColor);
        text.append(lineEnd);
    }
    text.append(lineEnd);
    text.append(showsText ? *body->string() : binaryBodyPlaceholder());
    return notice;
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
