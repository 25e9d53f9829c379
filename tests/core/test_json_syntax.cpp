#include "Core/JsonSyntax.h"
#include "tests/support/StrictJsonReader.h"

#include <gtest/gtest.h>

using namespace wendax;

namespace {

// Offsets of the first fault; -1 for a text that is JSON.
struct Case {
    QByteArray text;
    qsizetype offset;
};

} // namespace

// What Qt's reader lets through is refused at its place; the oddities JSON allows pass.
TEST(JsonSyntax, RefusesWhatJSONRefusesAndNothingElse) {
    const Case cases[] = {
        {QByteArray("[\"keep\0alive\"]", 14), 6},
        {"[\"HTTP\x1b"
         "1.1\"]",
         6},
        {"{\"a\":\"tab\there\"}", 9},
        {"[\"line\nbreak\"]", 6},
        {"[\"\\q\"]", 2},
        {"[\"\\u12\"]", 2},
        {"[\"\\U0041\"]", 2},
        {"[1.]", 3},
        {"[.5]", 1},
        {"[1e]", 3},
        {"[-]", 2},
        {"[01]", 2},
        {"[+1]", 1},
        {"[1,]", 3},
        {"{\"a\":1,}", 7},
        {"{\"a\" 1}", 5},
        {"{a:1}", 1},
        {"[tru]", 1},
        {"[NaN]", 1},
        {"[1] x", 4},
        {QByteArray("{}\0", 3), 2},
        {"{\"a\":[1,2}", 9},
        {"[\"\xff\"]", 2},
        {"[\"\xc0\xaf\"]", 2},             // overlong
        {"[\"\xed\xa0\x80\"]", 2},         // an encoded surrogate
        {"[\"\xf4\x90\x80\x80\"]", 2},     // beyond U+10FFFF
        {"[\"caf\xc3\"]", 5},              // cut short
        {"{\"flows\":[{\"request\":", 21}, // truncated
        {"[\"open", 6},
        {"", 0},
        {" \n", 2},
        {"\xef\xbb\xbf", 3},
        {"\xef\xbb{}", 0},
        // What JSON allows, Qt's reader too.
        {"\xef\xbb\xbf{}", -1}, // a byte order mark, which a reader may ignore
        {" {\n\t\"a\" : [ 1 , -0 , 1E+2 , 0.5e-3 , 1e400 ] ,\r\n \"b\" : null } ", -1},
        {R"(["\ud800", "\udc00x", "\"\\\/\b\f\n\r\t\u0000"])", -1},
        {"[\"\x7f \xef\xbf\xbe \xf4\x8f\xbf\xbf \xe0\xa0\x80 \xc2\x80\"]", -1},
        {"\"a bare string\"", -1},
        {"[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]", -1},
        {"{\"\":{},\"a\":[],\"a\":true}", -1},
    };
    for (const Case& c : cases) {
        const auto error = jsonSyntaxError(c.text);
        SCOPED_TRACE(c.text.toPercentEncoding().toStdString());
        if (c.offset < 0) {
            EXPECT_FALSE(error) << error->reason.toStdString() << " at " << error->offset;
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->offset, c.offset) << error->reason.toStdString();
        EXPECT_FALSE(error->reason.isEmpty());
    }
}

// Every one-byte change of a text that holds each part of the grammar, judged against
// Python's reader: the two agree on what is JSON, both ways.
TEST(JsonSyntax, AgreesWithAnOutsideReaderOnEveryChangedByte) {
    const QByteArray sample = R"({"a":[-0.5e+2,10,true,false,null],"é\n":"x\u00e9\/","b":{}})";
    QList<QByteArray> texts;
    for (qsizetype at = 0; at < sample.size(); ++at) {
        for (int value = 0; value < 256; ++value) {
            if (char(value) == sample[at])
                continue;
            QByteArray text = sample;
            text[at] = char(value);
            texts.append(text);
        }
    }
    const auto pythonReads = test::pythonReadsAsJSON(texts);
    ASSERT_TRUE(pythonReads) << "python3 could not judge the texts";
    int disagreements = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const auto error = jsonSyntaxError(texts[i]);
        if (!error != pythonReads->at(i) && ++disagreements <= 5)
            ADD_FAILURE() << texts[i].toPercentEncoding().toStdString()
                          << (error ? " refused: " + error->reason.toStdString() : " accepted");
    }
    EXPECT_EQ(disagreements, 0) << "of " << texts.size();
}
