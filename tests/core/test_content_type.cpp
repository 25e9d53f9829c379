/*
 * Checks media-type parsing, formatting and charset mapping, then text decoding and suffix-based
 * MIME lookup, each as a table of inputs and expected results. ContentType::parse feeds both
 * formatted() and encoding(). decodeText serves as the reference that the cheap checks
 * decodesToNonEmptyText and isASCII must match over fixed and pseudo-random byte strings.
 */
#include "Core/ContentType.h"
#include "Core/TextEncoding.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

using namespace wendax;

namespace {

// Reads a named file from the "core" fixture group; both Chinese-text cases depend on its bytes.
QByteArray fixture(const char* name) {
    return test::fixture("core", name);
}

using Params = QMap<QString, QString>;

} // namespace

TEST(ContentType, ParsesMediaTypes) {
    struct Case {
        QString value;
        QString type;
        Params parameters;
    };
    // The type is lowercased and trimmed, and parameter names are lowercased while values keep
    // their case. Quotes and backslash escapes are removed, and empty segments and a trailing
    // semicolon are skipped. A repeated name keeps its last value, so "x=1; x=2" gives x=2.
    const Case cases[] = {
        {"text/html; charset=UTF-8", "text/html", {{"charset", "UTF-8"}}},
        {"Application/JSON", "application/json", {}},
        {"  text/plain  ", "text/plain", {}},
        {"text/plain;CHARSET=\"gbk\"", "text/plain", {{"charset", "gbk"}}},
        {"multipart/form-data; boundary=\"a b;c\\\"d\"",
         "multipart/form-data",
         {{"boundary", "a b;c\"d"}}},
        {"application/json;", "application/json", {}},
        {"a/b;;x=1 ;\ty=2", "a/b", {{"x", "1"}, {"y", "2"}}},
        {"a/b; x=1; x=2", "a/b", {{"x", "2"}}},
        {"a/b; x=\"\"", "a/b", {{"x", ""}}},
        {"application/vnd.api+json", "application/vnd.api+json", {}},
    };
    for (const Case& c : cases) {
        const auto parsed = ContentType::parse(c.value);
        ASSERT_TRUE(parsed) << c.value.toStdString();
        EXPECT_EQ(parsed->type(), c.type) << c.value.toStdString();
        EXPECT_EQ(parsed->parameters(), c.parameters) << c.value.toStdString();
    }
}

TEST(ContentType, RejectsWhatIsNotAMediaType) {
    // Each input fails as a whole rather than being cut to a valid prefix: a missing subtype,
    // trailing words, a parameter without name or value, an unclosed quote, a control byte in
    // quotes and a non-ASCII letter in the type all give nullopt.
    for (const QString value :
         {"", "   ", "text", "text/", "/html", "text/html extra", "text/html; charset",
          "text/html; charset=", "text/html; =x", "text/html; a=\"open", "text/html; a=b c",
          "te xt/html", "text/html/x", "text/html; a=\"\x01\"", "tëxt/html"}) {
        EXPECT_FALSE(ContentType::parse(value)) << value.toStdString();
    }
}

TEST(ContentType, FormatsBack) {
    // Output must match these texts exactly, so a value with a space, quote or backslash comes
    // back quoted and escaped, and a plain token comes back bare.
    const QString values[] = {"text/html; charset=UTF-8", "multipart/form-data; boundary=\"a b\"",
                              "a/b; x=\"q\\\"\\\\\"", "image/png"};
    for (const QString& value : values) {
        const auto parsed = ContentType::parse(value);
        ASSERT_TRUE(parsed);
        const auto text = parsed->formatted();
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, value);
        // Parsing the output again must give an equal ContentType, so formatting and parsing stay
        // inverse on every case here.
        EXPECT_EQ(ContentType::parse(*text), parsed);
    }
    auto changed = *ContentType::parse(QStringLiteral("a/b"));
    // The setters accept anything; an invalid type or parameter name only shows up as nullopt from
    // formatted().
    changed.setType(QStringLiteral("not a type"));
    EXPECT_FALSE(changed.formatted());
    changed.setType(QStringLiteral("a/b"));
    changed.setParameters({{"bad name", "x"}});
    EXPECT_FALSE(changed.formatted());
}

TEST(ContentType, EncodingFromCharset) {
    struct Case {
        QString value;
        std::optional<TextEncoding> encoding;
    };
    // Charset names match regardless of case or quotes, and GBK and gb2312 both map to GB18030.
    // Unknown names such as iso-8859-1 or the unhyphenated utf8 give nullopt, as does a missing
    // charset.
    const Case cases[] = {
        {"text/html; charset=UTF-8", TextEncoding::UTF8},
        {"text/html; charset=GBK", TextEncoding::GB18030},
        {"text/html; charset=gb2312", TextEncoding::GB18030},
        {"text/html; charset=\"GB18030\"", TextEncoding::GB18030},
        {"text/plain; charset=US-ASCII", TextEncoding::ASCII},
        {"text/html; charset=iso-8859-1", std::nullopt},
        {"text/html; charset=utf8", std::nullopt},
        {"text/html", std::nullopt},
        {"text/html; format=flowed", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContentType::parse(c.value)->encoding(), c.encoding) << c.value.toStdString();
}

TEST(TextEncoding, DecodesRealBytesAndReportsInvalidOnes) {
    const QByteArray gbk = fixture("hello.gbk");
    const QByteArray fourByte = fixture("fourbyte.gb18030");
    struct Case {
        QByteArray bytes;
        TextEncoding encoding;
        std::optional<QString> text;
    };
    // Decoding is strict: GBK bytes read as UTF-8, a cut final sequence, the overlong C0 AF and
    // any byte above 0x7F read as ASCII all give nullopt. Empty input gives an empty string, and
    // an embedded NUL is kept.
    const Case cases[] = {
        {gbk, TextEncoding::GB18030, QString::fromUtf8("你好，世界")},
        {fourByte, TextEncoding::GB18030, QString::fromUtf8("€ é 𠀀")},
        {gbk, TextEncoding::UTF8, std::nullopt},
        // A sequence cut at the end is an error, not pending input.
        {gbk.chopped(1), TextEncoding::GB18030, std::nullopt},
        {fourByte.chopped(2), TextEncoding::GB18030, std::nullopt},
        {QByteArray::fromHex("e4bd"), TextEncoding::UTF8, std::nullopt},
        {QByteArray::fromHex("c0af"), TextEncoding::UTF8, std::nullopt},
        {QByteArray("plain"), TextEncoding::ASCII, QString("plain")},
        {QByteArray("caf\xc3\xa9"), TextEncoding::ASCII, std::nullopt},
        {QByteArray("caf\xc3\xa9"), TextEncoding::UTF8, QString::fromUtf8("café")},
        {QByteArray(), TextEncoding::UTF8, QString("")},
        {QByteArray("a\0b", 3), TextEncoding::UTF8, QString::fromUtf8("a\0b", 3)},
    };
    for (const Case& c : cases) {
        const auto text = decodeText(c.bytes, c.encoding);
        EXPECT_EQ(text.has_value(), c.text.has_value()) << c.bytes.toHex().toStdString();
        if (text && c.text) {
            EXPECT_EQ(*text, *c.text);
        }
    }
}

// The cheap check must agree with the decoder on every input: edge cases, then many short
// strings of bytes that start, end or break UTF-8 sequences.
TEST(TextEncoding, NonEmptyTextCheckAgreesWithTheDecoder) {
    // Fixed cases cover the byte order mark, overlong forms, surrogates, noncharacters, the
    // U+10FFFF limit, a cut sequence, and bad bytes inside or after a run of plain bytes.
    QList<QByteArray> inputs = {
        {},
        "a",
        QByteArray("\0", 1),
        "\xef\xbb\xbf",             // a byte order mark alone reads as no text
        "\xef\xbb\xbf\xef\xbb\xbf", // the second one is a character
        "\xc2\x80",
        "\xc1\xbf",     // overlong
        "\xe0\x9f\xbf", // overlong
        "\xed\x9f\xbf",
        "\xed\xa0\x80",     // surrogate
        "\xef\xbf\xbe",     // noncharacter
        "\xf0\x8f\xbf\xbf", // overlong
        "\xf4\x8f\xbf\xbf",
        "\xf4\x90\x80\x80", // above U+10FFFF
        "\xf5\x80\x80\x80",
        "\x80",
        "\xe4\xbd",             // cut at the end
        "12345678\xe4\xbd\xa0", // after a run of plain bytes
        "1234567\xff"
        "89abcdefgh",
    };
    // The bytes sit at UTF-8 range edges (ASCII, continuation bytes, lead bytes of two, three and
    // four byte forms, and F5), so short random strings often start, end or break sequences.
    const char alphabet[] = {'\0',   'a',    '\x7f', '\x80', '\x8f', '\x90',
                             '\x9f', '\xa0', '\xbb', '\xbf', '\xc2', '\xdf',
                             '\xe0', '\xed', '\xef', '\xf0', '\xf4', '\xf5'};
    quint32 seed = 12345;
    // The fixed seed makes all 20000 inputs identical on every run, so a failure can be reproduced
    // from its hex dump.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 20000; ++i) {
        // The high sixteen bits of each draw pick a length of 0 to 12 and then each byte, avoiding
        // this generator's short-period low bits.
        QByteArray bytes(int(next() >> 16) % 13, Qt::Uninitialized);
        for (char& c : bytes)
            c = alphabet[(next() >> 16) % sizeof alphabet];
        inputs.append(bytes);
    }
    for (const QByteArray& bytes : inputs) {
        // For UTF-8 and ASCII alike, the check must be true exactly when decoding succeeds with
        // non-empty text, so a lone byte order mark must give false.
        for (const TextEncoding encoding : {TextEncoding::UTF8, TextEncoding::ASCII}) {
            const auto text = decodeText(bytes, encoding);
            ASSERT_EQ(decodesToNonEmptyText(bytes, encoding), text && !text->isEmpty())
                << bytes.toHex().toStdString() << " as " << int(encoding);
        }
        ASSERT_EQ(isASCII(bytes), decodeText(bytes, TextEncoding::ASCII).has_value())
            << bytes.toHex().toStdString();
    }
}

TEST(MimeTypeForPath, SuffixTable) {
    struct Case {
        QString path;
        std::optional<QString> mime;
    };
    // Only a lowercase suffix at the very end counts: a query after it, an upper-case suffix or a
    // path without a dot gives nullopt. .jsx shares the JavaScript type, and .xhtml maps to
    // application/xml.
    const Case cases[] = {
        {"/a/b.json", "application/json"},
        {"/x.jsx", "application/javascript"},
        {"/x.js", "application/javascript"},
        {"/page.xhtml", "application/xml"},
        {"http://h/index.html", "text/html"},
        {"/a.png?x=1", std::nullopt},
        {"/A.PNG", std::nullopt},
        {"/a.tiff", "image/tiff"},
        {"/a.jpg", "image/jpeg"},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"json", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mimeTypeForPath(c.path), c.mime) << c.path.toStdString();
}
