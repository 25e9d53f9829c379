#include "Core/URLComponents.h"

#include <gtest/gtest.h>

using namespace wendax;

namespace {

using Range = URLComponents::Range;
QString at(const URLComponents& url, std::optional<Range> range) {
    return range ? url.text().sliced(range->start, range->length) : QStringLiteral("<none>");
}

} // namespace

TEST(URLComponents, ComponentsAndTheirRanges) {
    struct Case {
        QString text;
        QString scheme, user, password, host, port, path, query, fragment;
    };
    const QString none = "<none>";
    const Case cases[] = {
        {"https://u:p@example.com:8443/a/b%20c?x=1&y#frag", "https", "u", "p", "example.com",
         "8443", "/a/b%20c", "x=1&y", "frag"},
        {"http://h", "http", none, none, "h", none, "", none, none},
        {"http://h:/", "http", none, none, "h", "", "/", none, none},
        {"http://[::1]:8080/x", "http", none, none, "::1", "8080", "/x", none, none},
        {"/a/b&c", none, none, none, none, none, "/a/b&c", none, none},
        {"?a=1", none, none, none, none, none, "", "a=1", none},
        {"mailto:a@b", "mailto", none, none, none, none, "a@b", none, none},
        {"//h/p", none, none, none, "h", none, "/p", none, none},
        {"ws://h/a b|{}?q=é", "ws", none, none, "h", none, "/a b|{}", "q=é", none},
        {"", none, none, none, none, none, "", none, none},
        {"http://user@h/", "http", "user", none, "h", none, "/", none, none},
    };
    for (const Case& c : cases) {
        const auto url = URLComponents::parse(c.text);
        ASSERT_TRUE(url) << c.text.toStdString();
        EXPECT_EQ(at(*url, url->schemeRange()), c.scheme) << c.text.toStdString();
        EXPECT_EQ(at(*url, url->userRange()), c.user) << c.text.toStdString();
        EXPECT_EQ(at(*url, url->passwordRange()), c.password) << c.text.toStdString();
        EXPECT_EQ(at(*url, url->hostRange()), c.host) << c.text.toStdString();
        EXPECT_EQ(at(*url, url->portRange()), c.port) << c.text.toStdString();
        EXPECT_EQ(at(*url, url->pathRange()), c.path) << c.text.toStdString();
        EXPECT_EQ(at(*url, url->queryRange()), c.query) << c.text.toStdString();
        EXPECT_EQ(at(*url, url->fragmentRange()), c.fragment) << c.text.toStdString();
    }
}

TEST(URLComponents, DecodedValues) {
    // Each component is percent-decoded on its own. %61 gives "a" in the host, and %2F becomes "/"
    // in path() while percentEncodedPath keeps it. Three escaped bytes make one character, the
    // malformed %zz stays literal, and "+" in the query is not turned into a space.
    const auto url = URLComponents::parse("http://h%61:81/a%2Fb/%E4%BD%A0%zz?q=%41+#f%20");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "ha");
    EXPECT_EQ(url->port(), 81);
    EXPECT_EQ(url->path(), QString::fromUtf8("/a/b/你%zz"));
    EXPECT_EQ(url->percentEncodedPath(), "/a%2Fb/%E4%BD%A0%zz");
    EXPECT_EQ(url->query(), "q=A+");
    EXPECT_EQ(url->fragment(), "f ");
    // Invalid UTF-8 after decoding is replaced, not dropped.
    EXPECT_EQ(percentDecoded(u"%FFa"), QString::fromUtf8("\xEF\xBF\xBD"
                                                         "a"));
    // A trailing "%" with nothing after it is left as it is.
    EXPECT_EQ(percentDecoded(u"100%"), "100%");
}

TEST(URLComponents, RejectsBrokenStructure) {
    // In order: a scheme starting with a digit, a space in the scheme, a non-digit port, a port
    // above 65535, an unclosed bracket, text after the closing bracket, and a space inside the
    // brackets.
    for (const QString text : {"1http://h/", "a b:/x", "http://h:80a/", "http://h:65536/",
                               "http://[::1/", "http://[::1]x/", "http://[a b]/"}) {
        EXPECT_FALSE(URLComponents::parse(text)) << text.toStdString();
    }
    // 65535 itself is accepted, which brackets the range check together with 65536 above.
    EXPECT_TRUE(URLComponents::parse("http://h:65535/"));
}

TEST(URLComponents, QueryItemsKeepMissingValues) {
    struct Case {
        QString text;
        std::optional<QList<QueryItem>> items;
    };
    // Items split on "&" and then at the first "=". "c" without "=" has a null value while "d="
    // has an empty one, and "+" is kept. An empty query gives an empty list, no query gives
    // nullopt, and a "?" after "#" belongs to the fragment.
    const Case cases[] = {
        {"/p?a=1&b=%20x&c&d=&e=f=g",
         QList<QueryItem>{{"a", "1"}, {"b", " x"}, {"c", {}}, {"d", ""}, {"e", "f=g"}}},
        {"/p?a+b=c+d", QList<QueryItem>{{"a+b", "c+d"}}},
        {"/p?", QList<QueryItem>{}},
        {"/p?a&&b", QList<QueryItem>{{"a", {}}, {"", {}}, {"b", {}}}},
        {"/p", std::nullopt},
        {"/p#?a=1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(URLComponents::parse(c.text)->queryItems(), c.items) << c.text.toStdString();
}
