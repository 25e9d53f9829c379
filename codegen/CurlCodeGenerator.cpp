#include "codegen/CurlCodeGenerator.h"

#include <QStringList>

namespace wendax {

QString shellWord(const QString& text) {
    QString word = text;
    word.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + word + u'\'';
}

namespace {

// The script is UTF-8 text and a shell word cannot hold a NUL: a body goes inline only when
// its bytes are exactly the UTF-8 of its text.
bool isInlineText(const FlowBody& body) {
    const auto& text = body.string();
    return text && !text->contains(QChar(0)) && text->toUtf8() == body.data();
}

// Scheme and authority as recorded (an international host must not be percent-encoded); the
// rest with what curl refuses in a URL (a space, a control character) percent-encoded.
QString commandURL(const QString& url) {
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    if (scheme < 0)
        return withEncodedTargetCharacters(url);
    qsizetype pathStart = scheme + 3;
    while (pathStart < url.size() && !QStringView(u"/?#").contains(url[pathStart]))
        ++pathStart;
    return url.first(pathStart) + withEncodedTargetCharacters(url.sliced(pathStart));
}

bool isChunked(const HttpHeaderItem& item) {
    return headerNameEquals(item.field, "transfer-encoding") &&
           item.value.trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<GeneratorResult> CurlCodeGenerator::generate(const Flow::HttpRequest& request) const {
    const auto& body = request.body();
    if (!body)
        return std::nullopt;

    const HttpHeaderCollection& headers = request.headers();
    const auto recorded = [&](QByteArrayView name) {
        return std::any_of(headers.begin(), headers.end(), [&](const HttpHeaderItem& item) {
            return headerNameEquals(item.field, name);
        });
    };
    const QString& method = request.method();
    // "--head" takes no data.
    const bool head = method == u"HEAD";

    // The recorded text goes out as it came in: a form body too, so "+" and encoded names
    // reach the server unchanged (re-encoding decoded items would turn "+" into "%2B").
    // Bytes the script cannot carry are sent from the saved body file; until there is one the
    // command names a placeholder and says that it needs the path. An empty body that was
    // framed (a POST with "Content-Length: 0") is sent as empty data, so that it is framed too.
    std::optional<QString> bodyOption;
    bool isBodyPathRequired = false;
    if (!body->data().isEmpty()) {
        if (isInlineText(*body)) {
            bodyOption = QStringLiteral("--data-raw ") + shellWord(*body->string());
        } else {
            bodyOption = QStringLiteral("--data-binary ") +
                         shellWord(u'@' + body->savedPath().value_or(binaryBodyPlaceholder()));
            isBodyPathRequired = !body->savedPath();
        }
    } else if (!head && (recorded("content-length") || recorded("transfer-encoding"))) {
        bodyOption = QStringLiteral("--data-raw ''");
    }

    const QString url = commandURL(request.urlString());
    QStringList options;
    // curl reads [] and {} in a URL as ranges and lists unless told not to.
    static const QString globCharacters = QStringLiteral("[]{}");
    if (std::any_of(url.cbegin(), url.cend(), [](QChar c) { return globCharacters.contains(c); }))
        options << QStringLiteral("--globoff");
    if (head)
        options << QStringLiteral("--head"); // "-X HEAD" waits for a body that never comes
    else if (method != u"GET" || bodyOption) // with data, curl would send POST instead
        options << QStringLiteral("-X ") + shellWord(method);
    const auto headerOption = [](const QByteArray& field, const QByteArray& value) {
        // "Name:" would make curl drop the header; "Name;" sends it with an empty value.
        const QString line = value.isEmpty() ? QString::fromUtf8(field) + u';'
                                             : QString::fromUtf8(field) + QStringLiteral(": ") +
                                                   QString::fromUtf8(value);
        return QStringLiteral("-H ") + shellWord(line);
    };
    for (const HttpHeaderItem& item : headers) {
        // Given "Transfer-Encoding: chunked", curl sends its data chunked, as it was.
        if (isLeftOutOfCode(item, request) && !(bodyOption && isChunked(item)))
            continue;
        options << headerOption(item.field, item.value);
    }
    // curl adds headers of its own unless told not to ("Name:" drops one): the request goes
    // with the recorded ones only. curl sends Expect for data above 1 MiB (older curls above
    // 1 KiB) and then waits for the server's 100.
    const auto withoutDefault = [&](const char* name) {
        if (!recorded(name))
            options << QStringLiteral("-H ") + shellWord(QLatin1StringView(name) + u':');
    };
    withoutDefault("User-Agent");
    withoutDefault("Accept");
    if (bodyOption) {
        withoutDefault("Content-Type");
        if (body->size() > 1024)
            withoutDefault("Expect");
        options << *bodyOption;
    }

    const QString notice = joinedNotices({isBodyPathRequired ? bodyFileNotice() : QString(),
                                          bodyCodingNotice(request, ChunkedBody::repeated)});
    static const QString separator = QStringLiteral(" \\\n  ");
    QString command = QStringLiteral("curl ") + shellWord(url);
    if (!options.isEmpty())
        command += separator + options.join(separator);
    return GeneratorResult{GeneratedCode::plain(command, QStringLiteral("shell")),
                           isBodyPathRequired, notice};
}

} // namespace wendax
