/*
 * Tests the HTTP value types and helpers: header collections that keep names as sent and in order,
 * and lookups that fold only ASCII case. It also covers the special splitting of Set-Cookie
 * values, version and chunk formatting, the status reason table, URL splitting, and request and
 * response heads as values. Most tests are tables checked one case at a time, with the failing
 * input printed on a mismatch.
 */
#include "Core/HTTPHead.h"
#include "Core/HttpHeaderCollection.h"
#include "Core/HttpStatusReasons.h"
#include "Core/HttpVersion.h"
#include "Core/HttpWire.h"

#include <gtest/gtest.h>

using namespace wendax;

namespace {

// Appends each pair in order, so duplicate names and case variants are kept as given.
HttpHeaderCollection headers(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    HttpHeaderCollection collection;
    for (const auto& [name, value] : pairs)
        collection.append(name, value);
    return collection;
}

QList<QByteArray> bytesList(std::initializer_list<const char*> texts) {
    QList<QByteArray> list;
    for (const char* text : texts)
        list.append(text);
    return list;
}

} // namespace

TEST(HttpVersion, TextForm) {
    EXPECT_EQ(httpVersionString({1, 1}), "HTTP/1.1");
    EXPECT_EQ(httpVersionString({1, 0}), "HTTP/1.0");
    EXPECT_EQ(httpVersionString({0, 9}), "HTTP/0.9");
    EXPECT_EQ(httpVersionString({2, 0}), "HTTP/2.0");
    EXPECT_EQ(httpVersionString({65535, 10}), "HTTP/65535.10");
    EXPECT_TRUE((HttpVersion{1, 1} == HttpVersion{1, 1}));
    EXPECT_FALSE((HttpVersion{1, 1} == HttpVersion{1, 0}));
}

TEST(HttpHeaderCollection, HeaderValueFindsFirstIgnoringCase) {
    const auto h = headers({{"Host", "h"}, {"Content-Type", "a/b"}, {"content-type", "c/d"}});
    // Of two Content-Type entries differing only in case, the first, a/b, wins whatever case the
    // query uses.
    EXPECT_EQ(h.headerValue("CONTENT-TYPE"), QByteArray("a/b"));
    EXPECT_EQ(h.headerValue("content-type"), QByteArray("a/b"));
    EXPECT_EQ(h.headerValue("Content-Length"), std::nullopt);
    // A prefix of a name is not a match.
    EXPECT_EQ(h.headerValue("Content-Typ"), std::nullopt);
    EXPECT_EQ(HttpHeaderCollection().headerValue("Host"), std::nullopt);
    // An empty value is a value, not an absent header.
    EXPECT_EQ(headers({{"X", ""}}).headerValue("x"), QByteArray(""));
}

TEST(HttpHeaderCollection, SetHeaderRemovesAllAndAppends) {
    struct Case {
        HttpHeaderCollection before;
        std::optional<QByteArray> value;
        HttpHeaderCollection after;
    };
    // Setting removes every entry of the name in any case and appends one entry, spelled as
    // passed, at the end. Here content-length leaves the middle and Content-Length: 7 follows
    // Accept.
    const auto base = headers({{"Host", "h"}, {"content-length", "5"}, {"Accept", "*/*"}});
    const Case cases[] = {
        {base, "7", headers({{"Host", "h"}, {"Accept", "*/*"}, {"Content-Length", "7"}})},
        {base, std::nullopt, headers({{"Host", "h"}, {"Accept", "*/*"}})},
        {{}, "7", headers({{"Content-Length", "7"}})},
        {{}, std::nullopt, {}},
        {headers({{"CONTENT-LENGTH", "1"}, {"A", "1"}, {"Content-length", "2"}}), "3",
         headers({{"A", "1"}, {"Content-Length", "3"}})},
    };
    for (const Case& c : cases) {
        HttpHeaderCollection h = c.before;
        // With nullopt only the removal happens, so an empty collection stays empty.
        h.setHeader("Content-Length", c.value);
        EXPECT_EQ(h, c.after) << h.description().toStdString();
    }
}

TEST(HttpHeaderCollection, CopiesAreIndependent) {
    const auto original = headers({{"A", "1"}});
    HttpHeaderCollection copy = original;
    copy.setHeader("A", "2");
    copy.append("B", "3");
    // Writes to the copy leave the collection it was copied from unchanged.
    EXPECT_EQ(original, headers({{"A", "1"}}));
    EXPECT_EQ(copy, headers({{"A", "2"}, {"B", "3"}}));
}

TEST(HttpHeaderCollection, FromFlatList) {
    // A flat list alternates name and value. An odd count leaves a name without a value and gives
    // no collection, while an empty list gives an empty one.
    EXPECT_EQ(HttpHeaderCollection::headersFromFlatList(bytesList({"A", "1", "B"})), std::nullopt);
    EXPECT_EQ(HttpHeaderCollection::headersFromFlatList({}), HttpHeaderCollection());
    // Set-Cookie values from a flat list are not split.
    EXPECT_EQ(HttpHeaderCollection::headersFromFlatList(bytesList({"Set-Cookie", "a=1, b=2"})),
              headers({{"Set-Cookie", "a=1, b=2"}}));
    EXPECT_EQ(HttpHeaderCollection::headersFromFlatList(bytesList({"B", "2", "a", "1", "B", ""})),
              headers({{"B", "2"}, {"a", "1"}, {"B", ""}}));
}

TEST(HttpHeaderCollection, HeaderItemsSplitsOnlySetCookie) {
    using Items = HttpHeaderCollection::Items;
    // Only the name Set-Cookie, in any case, splits on comma-space into one item per cookie, each
    // keeping the name as spelled. Set-Cookie2 and other names stay whole.
    EXPECT_EQ(HttpHeaderCollection::headerItems("SET-COOKIE", "a=1, b=2"),
              (Items{{"SET-COOKIE", "a=1"}, {"SET-COOKIE", "b=2"}}));
    EXPECT_EQ(HttpHeaderCollection::headerItems("X-List", "a=1, b=2"),
              (Items{{"X-List", "a=1, b=2"}}));
    EXPECT_EQ(HttpHeaderCollection::headerItems("Set-Cookie2", "a=1, b=2").size(), 1);

    // headersFromPairs splits Set-Cookie in place, so two entries replace the one pair between
    // Host and X.
    const auto fromPairs = HttpHeaderCollection::headersFromPairs(
        {{"Host", "h"}, {"set-cookie", "a=1, b=2"}, {"X", "y"}});
    EXPECT_EQ(fromPairs,
              headers({{"Host", "h"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"X", "y"}}));

    QMap<QByteArray, QByteArray> map;
    map.insert("Set-Cookie", "a=1, b=2");
    map.insert("Server", "s");
    const auto fromMap = HttpHeaderCollection::headersFromDictionary(map);
    // The dictionary path splits too: two cookies plus Server make three entries.
    EXPECT_EQ(fromMap.size(), 3);
    EXPECT_EQ(fromMap.headerValue("server"), QByteArray("s"));
}

TEST(SplitSetCookieValue, KeepsExpiryDatesTogether) {
    struct Case {
        const char* value;
        QList<QByteArray> cookies;
    };
    // Cases cover expiry dates kept whole, a bare comma that does not split, an Expires name in
    // any case with spaces or tabs before it, and empty input that still yields one empty cookie.
    const Case cases[] = {
        {"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Path=/, b=2",
         bytesList({"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Path=/", "b=2"})},
        // A cookie ending on its expiry absorbs the next piece that has no later ";".
        {"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT, b=2",
         bytesList({"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT, b=2"})},
        {"expires=Wed, x", bytesList({"expires=Wed", "x"})},
        {"", bytesList({""})},
        {"a=1, b=2, c=3", bytesList({"a=1", "b=2", "c=3"})},
        {"a=1,b=2", bytesList({"a=1,b=2"})},
        {"a=1; EXPIRES=Wed, 09 Jun 2021 10:18:14 GMT; Secure, b=2; expires=Thu, 01 Jan 1970 "
         "00:00:00 GMT; Path=/",
         bytesList({"a=1; EXPIRES=Wed, 09 Jun 2021 10:18:14 GMT; Secure",
                    "b=2; expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/"})},
        {"a=1;  \t expires=Wed, 09 Jun", bytesList({"a=1;  \t expires=Wed, 09 Jun"})},
        {", ", bytesList({"", ""})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitSetCookieValue(c.value), c.cookies) << c.value;
}

TEST(HttpHeaderCollection, DictionaryBytesAndDescription) {
    const auto h = headers({{"A", "1"}, {"a", "2"}, {"A", "3"}});
    // The dictionary groups by exact name, joining values with comma-space in order: A gives 1, 3,
    // and lowercase a stays apart.
    const auto dictionary = h.headerDictionary();
    EXPECT_EQ(dictionary.size(), 2);
    EXPECT_EQ(dictionary.value("A"), "1, 3");
    EXPECT_EQ(dictionary.value("a"), "2");

    // Each entry is written as name, colon-space, value and CRLF, with no blank line closing the
    // block.
    EXPECT_EQ(headers({{"A", "1"}, {"B", "2"}}).headerBytes(), QByteArray("A: 1\r\nB: 2\r\n"));
    EXPECT_EQ(HttpHeaderCollection().headerBytes(), QByteArray());

    // description joins entries with a single newline and has none at the end.
    EXPECT_EQ(headers({{"Host", "h"}, {"X", ""}}).description(), "Host: h\nX: ");
    EXPECT_EQ(HttpHeaderCollection().description(), "");
    EXPECT_EQ((HttpHeaderItem{"Host", "h"}).description(), "Host: h");
}

TEST(HttpHeaderCollection, BytesPassThroughUnchanged) {
    // Bytes that are not UTF-8 or that HTTP forbids are kept as they came.
    const QByteArray odd("\xff\xfe v\x01", 6);
    HttpHeaderCollection h;
    h.append("X-Odd", odd);
    EXPECT_EQ(h.headerValue("x-odd"), odd);
    EXPECT_EQ(h.headerBytes(), QByteArray("X-Odd: ") + odd + "\r\n");
    // Only ASCII letters fold: Latin-1 letters of different case stay different names.
    EXPECT_TRUE(headerNameEquals("X-ABC", "x-abc"));
    EXPECT_FALSE(headerNameEquals("\xc0", "\xe0"));
}

TEST(EncodeChunk, Framing) {
    // The length is written in upper-case hex, 26 giving 1A and 4096 giving 1000, followed by
    // CRLF, the data and CRLF.
    EXPECT_EQ(encodeChunk(QByteArray(26, 'x')), "1A\r\n" + QByteArray(26, 'x') + "\r\n");
    EXPECT_TRUE(encodeChunk(QByteArray(4096, 'x')).startsWith("1000\r\n"));
    // An empty chunk gives the zero-length form with its two CRLFs.
    EXPECT_EQ(encodeChunk({}), "0\r\n\r\n");
    EXPECT_EQ(encodeChunk("a"), "1\r\na\r\n");
}

TEST(HttpStatusReasons, Lookup) {
    EXPECT_EQ(httpStatusReason(418), QByteArray("I'm a teapot"));
    EXPECT_EQ(httpStatusReason(425), QByteArray("Unordered Collection"));
    EXPECT_EQ(httpStatusReason(100), QByteArray("Continue"));
    EXPECT_EQ(httpStatusReason(511), QByteArray("Network Authentication Required"));
    // Codes outside the table, including the largest quint32, give nullopt and the text Unknown.
    for (quint32 code : {0u, 99u, 306u, 451u, 512u, 999u, 0xffffffffu}) {
        EXPECT_EQ(httpStatusReason(code), std::nullopt) << code;
        EXPECT_EQ(httpStatusReasonOrUnknown(code), "Unknown");
    }
    int listed = 0;
    for (quint32 code = 0; code < 1000; ++code)
        listed += httpStatusReason(code).has_value();
    // Exactly 61 codes below 1000 have a reason, so adding or dropping one changes this count.
    EXPECT_EQ(listed, 61);
}

TEST(SplitURLString, Table) {
    struct Case {
        QString text;
        URLParts parts;
    };
    const Case cases[] = {
        {"ws://host:8080/a/b?x=1&y=2", {"ws", "host:8080", "/a/b?x=1", "y=2"}},
        {"ws://host", {"", "", "ws://host", std::nullopt}},
        {"/a/b", {"", "", "/a/b", std::nullopt}},
        {"ws://h/&", {"ws", "h", "/", ""}},
        {"/a/b&c", {"", "", "/a/b", "c"}},
        {"", {"", "", "", std::nullopt}},
        {"http://h/a&b&c", {"http", "h", "/a", "b&c"}},
        {"://x/y", {"", "x", "/y", std::nullopt}},
        {"h:1", {"", "", "h:1", std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitURLString(c.text), c.parts) << c.text.toStdString();
        const URLByteParts bytes = splitURLString(c.text.toUtf8());
        EXPECT_EQ(bytes.scheme, c.parts.scheme.toUtf8());
        EXPECT_EQ(bytes.authority, c.parts.authority.toUtf8());
        EXPECT_EQ(bytes.path, c.parts.path.toUtf8());
        // The byte form is compared only on whether a query is present, not on its contents.
        EXPECT_EQ(bytes.query.has_value(), c.parts.query.has_value());
    }
}

TEST(HTTPHeads, AreValues) {
    HTTPRequestHead request{"GET", "http://h/a", {1, 1}, headers({{"Host", "h"}})};
    HTTPRequestHead copy = request;
    copy.headers.setHeader("Host", "other");
    EXPECT_EQ(request.headers.headerValue("host"), QByteArray("h"));
    // The copy's changed Host leaves the first head unchanged and makes the two unequal.
    EXPECT_FALSE(request == copy);

    const HTTPResponseHead response{200, "OK", {1, 0}, {}};
    EXPECT_EQ(response, (HTTPResponseHead{200, "OK", {1, 0}, {}}));
}
