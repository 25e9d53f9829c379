#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

#include "Core/Flow.h"
#include "codegen/AttributedText.h"

namespace wendax {

// Generated code: plain text with the name of the syntax a code view colours it by, or text
// that is coloured already and shown as it is.
struct GeneratedCode {
    struct Plain {
        QString text;
        QString language; // "shell", "python"
        friend bool operator==(const Plain&, const Plain&) = default;
    };
    std::variant<Plain, AttributedText> value;

    static GeneratedCode plain(QString text, QString language) {
        return {Plain{std::move(text), std::move(language)}};
    }
    static GeneratedCode attributed(AttributedText text) { return {std::move(text)}; }
    const Plain* asPlain() const { return std::get_if<Plain>(&value); }
    const AttributedText* asAttributed() const { return std::get_if<AttributedText>(&value); }
    friend bool operator==(const GeneratedCode&, const GeneratedCode&) = default;
};

struct GeneratorResult {
    GeneratedCode code;
    // The code stands for a body it cannot carry itself, and that body has not been saved to a
    // file yet.
    bool isBodyPathRequired = false;
    // One line for the viewer to show above the code when the code does not stand for the
    // message as recorded: why, and the way out. Empty when it does.
    QString notice;
    friend bool operator==(const GeneratorResult&, const GeneratorResult&) = default;
};

// Turns a recorded request into code. Generators keep no state: the same message gives the
// same result. `name` is the title in the viewer's pop-up and the key it finds them by.
class RequestCodeGenerator {
public:
    virtual ~RequestCodeGenerator() = default;
    virtual QString name() const = 0;
    // None while the request has no body (it is not complete yet).
    virtual std::optional<GeneratorResult> generate(const Flow::HttpRequest& request) const = 0;
};

class ResponseCodeGenerator {
public:
    virtual ~ResponseCodeGenerator() = default;
    virtual QString name() const = 0;
    // None while the response has no body.
    virtual std::optional<GeneratorResult> generate(const Flow::HttpResponse& response) const = 0;
};

// Headers that the replaying tool sets itself (framing, connection, host, encoding), left
// out by the curl and Python generators when the lower-cased name is in the set.
const QSet<QByteArray>& ignoredHeaderNames();
bool isIgnoredHeaderName(const QByteArray& field);
// Whether code that sends `request`'s body leaves the header out: an ignored name, except a
// Content-Encoding over a body still in that coding, which is sent as it was recorded.
bool isLeftOutOfCode(const HttpHeaderItem& item, const Flow::HttpRequest& request);

// Written where a body has no text.
const QString& binaryBodyPlaceholder();

// The notice of code that needs the body from a file the user has not saved yet.
const QString& bodyFileNotice();

// Whether code sends a body recorded with "Transfer-Encoding: chunked" chunked again.
enum class ChunkedBody { repeated, sentWithLength };
// The notice of code that cannot send the request's body with the codings it was sent with: a
// Content-Encoding the proxy undid (the body is kept decoded), a Transfer-Encoding the code does
// not repeat. Empty when there is none, or no body.
QString bodyCodingNotice(const Flow::HttpRequest& request, ChunkedBody chunked);
// The non-empty notices, one after the other.
QString joinedNotices(const QStringList& notices);

// `target` with every character a request target cannot hold (space and other controls, DEL,
// anything outside ASCII) percent-encoded as UTF-8; everything else, "%" included, unchanged.
QString withEncodedTargetCharacters(const QString& target);

// The JSON string literal of `text` (quotes included) when it holds a double quote, CR, tab,
// LF or backslash; none otherwise, and none when the JSON writer cannot write it.
std::optional<QString> jsonQuoted(const QString& text);
// `jsonQuoted(text)`, or else the text between two double quotes.
QString quotedForm(const QString& text);

} // namespace wendax
