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

} // namespace

std::optional<GeneratorResult> CurlCodeGenerator::generate(const Flow::HttpRequest& request) const {
    const auto& body = request.body();
    if (!body)
        return std::nullopt;

    // The recorded text goes out as it came in: a form body too, so "+" and encoded names
    // reach the server unchanged (re-encoding decoded items would turn "+" into "%2B").
    // Bytes the script cannot carry are sent from the saved body file; until there is one the
    // command names a placeholder and says that it needs the path.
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
    }

    const QString url = commandURL(request.urlString());
    QStringList options;
    // curl reads [] and {} in a URL as ranges and lists unless told not to.
    static const QString globCharacters = QStringLiteral("[]{}");
    if (std::any_of(url.cbegin(), url.cend(), [](QChar c) { return globCharacters.contains(c); }))
        options << QStringLiteral("--globoff");
    const QString& method = request.method();
    if (method == u"HEAD")
        options << QStringLiteral("--head"); // "-X HEAD" waits for a body that never comes
    else if (method != u"GET" || bodyOption) // with data, curl would send POST instead
        options << QStringLiteral("-X ") + shellWord(method);
    for (const HttpHeaderItem& item : request.headers()) {
        if (isIgnoredHeaderName(item.field))
            continue;
        // "Name:" would make curl drop the header; "Name;" sends it with an empty value.
        const QString line = item.value.isEmpty()
                                 ? QString::fromUtf8(item.field) + u';'
                                 : QString::fromUtf8(item.field) + QStringLiteral(": ") +
                                       QString::fromUtf8(item.value);
        options << QStringLiteral("-H ") + shellWord(line);
    }
    if (bodyOption)
        options << *bodyOption;

    static const QString separator = QStringLiteral(" \\\n  ");
    const QString command =
        QStringLiteral("curl ") + shellWord(url) + separator + options.join(separator);
    return GeneratorResult{GeneratedCode::plain(command, QStringLiteral("shell")),
                           isBodyPathRequired, isBodyPathRequired ? bodyFileNotice() : QString()};
}

} // namespace wendax
