/*
 * Checks that media types map to code languages by exact match, and that a message body is
 * coloured and beautified asynchronously with the results cached on the message. The helpers build
 * a 200 response with an optional Content-Type and attach a body. The wait template starts a
 * request with a callback and spins the event loop until that callback has answered. The tests
 * cover immediate answers from the cache, clearing caches, remembered "none" results, size limits
 * that leave text plain, and cancelled requests that store nothing.
 */
#include <gtest/gtest.h>

#include <QThread>

#include "Core/Flow.h"
#include "codegen/CodeTheme.h"
#include "codegen/MessageCode.h"
#include "tests/support/EventLoop.h"

using namespace wendax;

namespace {

// An empty content type leaves the header collection empty rather than adding a blank
// Content-Type.
std::shared_ptr<Flow::HttpResponse> response(const QByteArray& contentType) {
    HttpHeaderCollection headers;
    if (!contentType.isEmpty())
        headers.append("Content-Type", contentType);
    return Flow::HttpResponse::make(200, headers, QStringLiteral("OK"), QStringLiteral("HTTP/1.1"));
}

void setBody(const std::shared_ptr<Flow::HttpResponse>& message, const QByteArray& data) {
    message->setBody(Flow::HttpMessage::Body::make(data, message.get()));
}

// Runs a request and waits for its answer.
template <typename Start> std::optional<AttributedText> wait(Start&& start) {
    QObject context;
    // The outer optional separates "not answered yet" from an answer, since the answer itself may
    // be none.
    std::optional<std::optional<AttributedText>> answer;
    // The ticket is kept alive until return; the cancellation test shows that dropping a ticket
    // early means the callback never runs.
    CodeRenderTicket ticket =
        start(&context, [&](std::optional<AttributedText> text) { answer = std::move(text); });
    // On a 60-second timeout the failure is recorded, but the function still returns.
    EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 60000));
    // A request that never answered reads as none here.
    return answer.value_or(std::nullopt);
}

std::optional<AttributedText> highlighted(const MessageRef& message, bool on = true) {
    return wait([&](QObject* context, auto done) {
        return highlightedBody(message, on, context, std::move(done));
    });
}

std::optional<AttributedText> formatted(const MessageRef& message, bool on = true) {
    return wait([&](QObject* context, auto done) {
        return formattedBody(message, on, context, std::move(done));
    });
}

} // namespace

TEST(CodeLanguage, TableMatchesWholeMediaTypesExactly) {
    EXPECT_EQ(codeLanguageForMime(QStringLiteral("application/json")), CodeLanguage::js);
    EXPECT_EQ(codeLanguageForMime(QStringLiteral("image/svg+xml")), CodeLanguage::markup);
    EXPECT_EQ(codeLanguageForMime(QStringLiteral("text/css")), CodeLanguage::css);
    // Matching is case-sensitive and exact, so parameters, leading spaces and the empty string all
    // give no language.
    for (const char* other :
         {"Application/JSON", "application/json; charset=utf-8", "text/plain", " text/css", ""})
        EXPECT_FALSE(codeLanguageForMime(QString::fromLatin1(other))) << other;
    EXPECT_FALSE(codeLanguageForMime(std::nullopt));
    // Each raw value round-trips through parsing and back to the same string.
    for (const char* raw : {"js", "css", "markup"})
        EXPECT_EQ(rawValue(*codeLanguageFromRawValue(QString::fromLatin1(raw))),
                  QString::fromLatin1(raw));
    EXPECT_FALSE(codeLanguageFromRawValue(u"JS"));
    // "json" is not a raw value, even though application/json maps to js.
    EXPECT_FALSE(codeLanguageFromRawValue(u"json"));
}

TEST(MessageCode, JsonIsBeautifiedAndColouredAsJavaScript) {
    const auto message = response("application/json");
    setBody(message, R"({"a":[1,true]})");
    EXPECT_EQ(cachedCodeLanguage(message), CodeLanguage::js);

    const auto pretty = formatted(message);
    ASSERT_TRUE(pretty);
    // Beautifying puts the object's member on its own line indented by four spaces and adds a
    // space after the array comma.
    EXPECT_EQ(pretty->text(), QStringLiteral("{\n    \"a\": [1, true]\n}"));
    EXPECT_EQ(pretty->colorAt(pretty->text().indexOf(u"true")),
              prismThemeAttributes().value("boolean"));
    const auto coloured = highlighted(message);
    ASSERT_TRUE(coloured);
    EXPECT_EQ(coloured->text(), QStringLiteral(R"({"a":[1,true]})"));
    EXPECT_EQ(coloured->colorAt(coloured->text().indexOf(u"true")),
              prismThemeAttributes().value("boolean"));
    // Offset 0 is the opening brace.
    EXPECT_EQ(coloured->colorAt(0), prismThemeAttributes().value("punctuation"));

    // Cached: the next answers come at once and equal the first.
    bool immediate = false;
    QObject context;
    // The result is already cached, so the callback runs synchronously inside formattedBody,
    // before it returns.
    CodeRenderTicket ticket = formattedBody(message, true, &context, [&](auto text) {
        immediate = true;
        EXPECT_EQ(text, pretty);
    });
    EXPECT_TRUE(immediate);
    EXPECT_EQ(cachedHighlightedBody(message), coloured);
}

TEST(MessageCode, HighlightingOffGivesPlainTexts) {
    const auto message = response("text/css");
    setBody(message, "a{b:c}");
    const auto plainBody = highlighted(message, false);
    ASSERT_TRUE(plainBody);
    // With highlighting off the text has no colours, yet formatting still beautifies it.
    EXPECT_EQ(*plainBody, AttributedText::plain(QStringLiteral("a{b:c}")));
    const auto plainFormatted = formatted(message, false);
    ASSERT_TRUE(plainFormatted);
    EXPECT_EQ(*plainFormatted, AttributedText::plain(QStringLiteral("a {\n    b: c\n}")));

    // After the text caches are cleared, turning highlighting on colours both.
    clearCodeTextCaches(message);
    EXPECT_FALSE(cachedHighlightedBody(message));
    EXPECT_FALSE(cachedFormattedBody(message));
    EXPECT_EQ(highlighted(message)->colorAt(0), prismThemeAttributes().value("selector"));
    EXPECT_EQ(formatted(message)->colorAt(0), prismThemeAttributes().value("selector"));
}

TEST(MessageCode, WithoutLanguageOrBodyText) {
    // No language: plain highlighted text, and a formatted "none" remembered at once,
    // body or not.
    const auto plain = response("text/plain");
    EXPECT_FALSE(formatted(plain));
    ASSERT_TRUE(cachedFormattedBody(plain));
    // A cached entry exists but is an uncomputed "none" marker.
    EXPECT_FALSE(cachedFormattedBody(plain)->isComputed());
    EXPECT_FALSE(highlighted(plain)); // no body yet: nothing stored
    EXPECT_FALSE(cachedHighlightedBody(plain));
    setBody(plain, "x = 1");
    EXPECT_EQ(highlighted(plain), AttributedText::plain(QStringLiteral("x = 1")));
    EXPECT_FALSE(formatted(plain));

    // A known language before the body arrived: nothing stored for either text.
    const auto early = response("text/javascript");
    EXPECT_FALSE(formatted(early));
    EXPECT_FALSE(highlighted(early));
    EXPECT_FALSE(cachedFormattedBody(early));
    setBody(early, "var a=1");
    EXPECT_EQ(formatted(early)->text(), QStringLiteral("var a = 1"));

    // Bytes that are not text give none from both.
    const auto binary = response("application/javascript");
    // These three bytes are not valid text.
    setBody(binary, QByteArray("\xff\xfe\x00", 3));
    EXPECT_FALSE(highlighted(binary));
    EXPECT_FALSE(formatted(binary));
}

TEST(MessageCode, LargeBodiesStayPlain) {
    const auto message = response("application/javascript");
    // The quoted run alone is highlightSizeLimit long, so the whole body exceeds the highlight
    // limit and stays one uncoloured run.
    const QByteArray big = "var a=\"" + QByteArray(highlightSizeLimit, 'x') + "\";";
    setBody(message, big);
    const auto body = highlighted(message);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->runs().size(), 1);
    EXPECT_EQ(body->colorAt(0), std::nullopt);
    // Beautified, but too long to colour.
    const auto pretty = formatted(message);
    ASSERT_TRUE(pretty);
    EXPECT_EQ(pretty->runs().size(), 1);
    EXPECT_TRUE(pretty->text().startsWith(u"var a = \"xxx"));

    const auto huge = response("text/css");
    // One byte over formatSizeLimit: no formatted text is produced, but the "none" result is still
    // cached.
    setBody(huge, QByteArray(formatSizeLimit + 1, 'a'));
    EXPECT_FALSE(formatted(huge));
    ASSERT_TRUE(cachedFormattedBody(huge));
}

TEST(MessageCode, CancelledRequestsStoreNothing) {
    const auto message = response("application/javascript");
    setBody(message, "function f() { return 1; }");
    bool called = false;
    QObject context;
    {
        CodeRenderTicket ticket =
            highlightedBody(message, true, &context, [&](auto) { called = true; });
        CodeRenderTicket other =
            formattedBody(message, true, &context, [&](auto) { called = true; });
    }
    // This gives any late result time to arrive and be delivered before the checks.
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_FALSE(cachedHighlightedBody(message));
    EXPECT_FALSE(cachedFormattedBody(message));
    // A fresh request after cancellation still produces a result.
    EXPECT_TRUE(highlighted(message));
}
