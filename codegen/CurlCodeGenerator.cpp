#include "codegen/CurlCodeGenerator.h"

#include <QStringList>

namespace wendax {

QString shellWord(const QString& text) {
    QString word = text;
    word.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + word + u'\'';
}

std::optional<GeneratorResult> CurlCodeGenerator::generate(const Flow::HttpRequest& request) const {
    const auto& body = request.body();
    if (!body)
        return std::nullopt;

    // The recorded text goes out as it came in: a form body too, so "+" and encoded names
    // reach the server unchanged (re-encoding decoded items would turn "+" into "%2B").
    std::optional<QString> bodyOption;
    if (!body->data().isEmpty() && body->string())
        bodyOption = QStringLiteral("--data-raw ") + shellWord(*body->string());

    QStringList options;
    // curl reads [] and {} in a URL as ranges and lists unless told not to.
    static const QString globCharacters = QStringLiteral("[]{}");
    if (std::any_of(request.urlString().cbegin(), request.urlString().cend(),
                    [](QChar c) { return globCharacters.contains(c); }))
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
    const QString command = QStringLiteral("curl ") + shellWord(request.urlString()) + separator +
                            options.join(separator);
    return GeneratorResult{GeneratedCode::plain(command, QStringLiteral("shell")), false};
}

} // namespace wendax
