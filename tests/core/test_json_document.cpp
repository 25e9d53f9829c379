/*
 * Tests JsonDocument, a strict JSON reader that keeps numbers as their text, object members in
 * their order with repeats, and strings decoded. It numbers every value in pre-order along with
 * its parent, row and name. readBack parses the text, checks that parse and isValid agree, and
 * prints the result compactly, so each case compares one line of text. The last test covers
 * FlowBody's cached JSON: shared while held, freed when no one holds it, with the verdict kept.
 */
#include "Core/Flow.h"
#include "Core/JsonDocument.h"
#include "tests/support/JsonText.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace wendax;

namespace {

std::optional<QByteArray> readBack(const QByteArray& text) {
    const auto document = JsonDocument::parse(text);
    // parse and isValid must agree on every input, valid or not.
    EXPECT_EQ(document != nullptr, JsonDocument::isValid(text)) << text.constData();
    return document ? std::optional(test::compactJSON(*document)) : std::nullopt;
}

// Builds depth opening brackets followed by as many closing ones, nesting empty arrays that deep.
QByteArray nested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

TEST(JsonDocument, KeepsTheTextAsSent) {
    const struct {
        QByteArray text;
        QByteArray readBack;
    } cases[] = {
        // Numbers as written, also where a double would change them.
        {"12345678901234567890", "12345678901234567890"},
        {"-9223372036854775809", "-9223372036854775809"},
        {"12345678901234567890123", "12345678901234567890123"},
        {"[1.50, -0, 1E+2, 0.1e-7, 9007199254740993]", "[1.50,-0,1E+2,0.1e-7,9007199254740993]"},
        {"[true, false, null]", "[true,false,null]"},
        // Members in the order sent, a repeated name kept.
        {R"({"b": 1, "a": 2, "b": 3, "": 4})", R"({"b":1,"a":2,"b":3,"":4})"},
        // Strings decoded, whether or not they had escapes.
        {R"(["plain", "a\"b\\c\/", "\u00e9\ud83d\ude00", "caf\u00e9 ok"])",
         "[\"plain\",\"a\\\"b\\\\c/\",\"\xc3\xa9\xf0\x9f\x98\x80\",\"caf\xc3\xa9 ok\"]"},
        {R"({"k\u0065y": "v"})", R"({"key":"v"})"},
        {" \t\r\n\"x\" \n", "\"x\""},
    };
    // Whitespace around the value is dropped, and the escape \/ comes back as a plain slash.
    for (const auto& c : cases)
        EXPECT_EQ(readBack(c.text), c.readBack) << c.text.constData();
}

TEST(JsonDocument, RejectsWhatIsNotOneStrictJSONValue) {
    const QByteArray cases[] = {
        "",
        " ",
        "1, 2",
        "1],[2",
        "[1,]",
        "{\"a\":1,}",
        "01",
        "1.",
        "+1",
        "NaN",
        "[1] // comment",
        "'single'",
        "\"unterminated",
        "\"tab\there\"",
        "\"lone \\ud800 surrogate\"",
        "\xef\xbb\xbf{}",       // a byte order mark
        "\"\xff\"",             // not UTF-8
        QByteArray("1\0 2", 4), // a NUL byte does not end the text
        QByteArray("{}\0", 3),
        "1e400", // beyond a double: the reader gives up on it
        nested(JsonDocument::nestingLimit + 1),
    };
    for (const QByteArray& text : cases)
        EXPECT_EQ(readBack(text), std::nullopt) << text.toPercentEncoding().constData();
    // The limit itself is accepted, and one level more is rejected.
    EXPECT_EQ(readBack(nested(JsonDocument::nestingLimit)), nested(JsonDocument::nestingLimit));
}

TEST(JsonDocument, NumbersValuesInPreOrderWithTheirPlaces) {
    // Values are numbered in pre-order: the root object is 0, the users array 1, its object 2 and
    // name 3, then 7 is 4, ok is 5 and none is 6.
    const auto document =
        JsonDocument::parse(R"({"users": [{"name": "ann"}, 7], "ok": true, "none": {}})");
    ASSERT_TRUE(document);
    using Kind = JsonDocument::Kind;
    const struct {
        Kind kind;
        int parent;
        int row;
        int children;
        QByteArray name;
        QByteArray text;
    } expected[] = {
        {Kind::object, -1, 0, 3, "", ""},    {Kind::array, 0, 0, 2, "users", ""},
        {Kind::object, 1, 0, 1, "", ""},     {Kind::string, 2, 0, 0, "name", "ann"},
        {Kind::number, 1, 1, 0, "", "7"},    {Kind::trueValue, 0, 1, 0, "ok", "true"},
        {Kind::object, 0, 2, 0, "none", ""},
    };
    ASSERT_EQ(document->size(), std::size(expected));
    for (int value = 0; value < document->size(); ++value) {
        const auto& e = expected[value];
        SCOPED_TRACE(value);
        EXPECT_EQ(document->kind(value), e.kind);
        EXPECT_EQ(document->parent(value), e.parent);
        EXPECT_EQ(document->row(value), e.row);
        EXPECT_EQ(document->childCount(value), e.children);
        EXPECT_EQ(document->hasName(value), !e.name.isEmpty());
        EXPECT_EQ(document->name(value), e.name);
        // Containers have empty text, while scalars give their source text, true giving true.
        EXPECT_EQ(document->text(value), e.text);
        // child is the inverse of parent and row: asking a parent for this row gives this value
        // back.
        if (e.parent >= 0)
            EXPECT_EQ(document->child(e.parent, e.row), value);
    }
}

// The parsed JSON lives as long as a reader holds it; the verdict stays, so the tab can be
// offered again without another parse.
TEST(JsonDocument, BodyKeepsItsDocumentOnlyWhileItIsHeld) {
    const auto request = FlowHttpRequest::make(
        "http://h/", "POST",
        HttpHeaderCollection::headersFromPairs({{"Content-Type", "application/json"}}), "HTTP/1.1");
    const auto body = FlowBody::make(R"({"a": [1, 2]})", request.get());

    std::vector<std::shared_ptr<const JsonDocument>> seen(4);
    std::vector<std::thread> readers;
    for (auto& slot : seen)
        readers.emplace_back([&] { slot = body->json(); });
    for (auto& reader : readers)
        reader.join();
    for (const auto& document : seen) {
        ASSERT_TRUE(document);
        EXPECT_EQ(test::compactJSON(*document), R"({"a":[1,2]})");
    }
    auto held = body->json();
    // While held, a later call hands back one of the documents already given out.
    EXPECT_TRUE(held == seen[0] || held == seen[1] || held == seen[2] || held == seen[3]);

    std::weak_ptr<const JsonDocument> watch = held;
    seen.clear();
    held.reset();
    // The body does not keep the document alive by itself: it expires once every holder lets go.
    EXPECT_TRUE(watch.expired());
    // The verdict outlives the document, and json parses again on demand.
    EXPECT_TRUE(body->hasJSON());
    ASSERT_TRUE(body->json());

    const auto broken = FlowBody::make("{", request.get());
    // A body that is not valid JSON reports none.
    EXPECT_FALSE(broken->hasJSON());
    EXPECT_FALSE(broken->json());
    // Given up: nothing is known yet.
    const auto stopped = FlowBody::make("[1]", request.get());
    // A callback returning true stops the parse, which then gives no document.
    EXPECT_FALSE(stopped->json([] { return true; }));
    EXPECT_TRUE(stopped->hasJSON());
}
