/*
 * Tests the request and response code generators, which produce curl command lines, Python
 * Requests scripts and coloured raw HTTP text, along with the jsonQuoted and quotedForm helpers.
 * Helpers in the anonymous namespace build an HttpRequest from a method, a URL, ordered header
 * pairs and an optional body. Passing std::nullopt leaves the body unset, and the generators tried
 * on such a request return nothing. Most tests are tables of cases compared with the exact
 * expected text, with SCOPED_TRACE naming the failing case. One test covers bodies the code cannot
 * carry inline and must read from a saved file.
 */
#include <gtest/gtest.h>

#include "Core/Flow.h"
#include "codegen/CurlCodeGenerator.h"
#include "codegen/HTTPCodeGenerator.h"
#include "codegen/PythonRequestsGenerator.h"

using namespace wendax;

namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Appends in the given order, keeping repeated names and their recorded case.
HttpHeaderCollection collection(const Headers& headers) {
    HttpHeaderCollection result;
    for (const auto& [field, value] : headers)
        result.append(field, value);
    return result;
}

// The default empty QByteArray still counts as a body. Only std::nullopt skips setBody, leaving a
// request the generators refuse.
std::shared_ptr<Flow::HttpRequest> request(const QString& method, const QString& url,
                                           const Headers& headers,
                                           std::optional<QByteArray> body = QByteArray()) {
    auto message =
        Flow::HttpRequest::make(url, method, collection(headers), QStringLiteral("HTTP/1.1"));
    if (body)
        message->setBody(Flow::HttpMessage::Body::make(*body, message.get()));
    return message;
}

// Yields an empty string when generation failed or produced attributed rather than plain code, so
// comparisons fail visibly instead of dereferencing an empty optional.
QString plainText(const std::optional<GeneratorResult>& result) {
    return result && result->code.asPlain() ? result->code.asPlain()->text : QString();
}

} // namespace

TEST(CurlCodeGenerator, WritesOneOptionPerLine) {
    const CurlCodeGenerator curl;
    EXPECT_EQ(curl.name(), QStringLiteral("curl"));
    // A request whose body was never set gives no result.
    EXPECT_FALSE(curl.generate(*request("GET", "http://a/", {}, std::nullopt)));

    struct Case {
        const char* name;
        std::shared_ptr<Flow::HttpRequest> message;
        QString expected;
    };
    // curl sends a User-Agent, an Accept, and for data a Content-Type of its own unless told
    // not to: a header recorded with none is held back.
    const QString own = QStringLiteral(" \\\n  -H 'User-Agent:' \\\n  -H 'Accept:'");
    const QString ownForData = own + QStringLiteral(" \\\n  -H 'Content-Type:'");
    // Across these cases, Host and Connection are never written. -X is left out only for an
    // upper-case GET without a body, and HEAD uses --head instead. Each ' becomes '\''. A body
    // over 1024 bytes adds -H 'Expect:'. Brackets or braces in the URL add --globoff, and an empty
    // header value is written as 'Name;'. In the bare get, Host is dropped and no -X is needed, so
    // only the quoted URL and own remain.
    const QList<Case> cases{
        {"bare get", request("GET", "http://a/", {{"Host", "a"}}), "curl 'http://a/'" + own},
        {"recorded User-Agent and Accept are sent instead",
         request("GET", "http://a/", {{"Accept", "*/*"}, {"user-agent", "x/1"}}),
         "curl 'http://a/' \\\n  -H 'Accept: */*' \\\n  -H 'user-agent: x/1'"},
        {"lower-case method and mixed-case ignored names",
         request("get", "http://a/", {{"HOST", "a"}, {"CONNECTION", "close"}, {"X-A", "1"}}),
         "curl 'http://a/' \\\n  -X 'get' \\\n  -H 'X-A: 1'" + own},
        {"an empty body framed by its length is sent as empty data",
         request("POST", "http://a/", {{"Content-LENGTH", "0"}}),
         "curl 'http://a/' \\\n  -X 'POST'" + ownForData + " \\\n  --data-raw ''"},
        {"duplicates in order, recorded case",
         request("DELETE", "http://a/", {{"x-dup", "1"}, {"X-Other", "o"}, {"X-DUP", "2"}}),
         "curl 'http://a/' \\\n  -X 'DELETE' \\\n  -H 'x-dup: 1' \\\n  -H 'X-Other: o' \\\n  "
         "-H 'X-DUP: 2'" +
             own},
        {"quotes, dollars, back quotes and line breaks stand in the word",
         request("POST", "http://a/it's", {{"X-Q", "a'b$c`d"}}, "l1\nl2 'x' $(y) \\z"),
         "curl 'http://a/it'\\''s' \\\n  -X 'POST' \\\n  -H 'X-Q: a'\\''b$c`d'" + ownForData +
             " \\\n  --data-raw 'l1\nl2 '\\''x'\\'' $(y) \\z'"},
        {"form body replayed as recorded",
         request("POST", "http://a/", {{"Content-Type", "application/x-www-form-urlencoded"}},
                 "a=1+2&b=%2B&c"),
         "curl 'http://a/' \\\n  -X 'POST' \\\n  -H 'Content-Type: "
         "application/x-www-form-urlencoded'" +
             own + " \\\n  --data-raw 'a=1+2&b=%2B&c'"},
        {"a chunked body goes chunked",
         request("POST", "http://a/",
                 {{"Content-Type", "text/plain"}, {"Transfer-Encoding", "chunked"}}, "abc"),
         "curl 'http://a/' \\\n  -X 'POST' \\\n  -H 'Content-Type: text/plain' \\\n  "
         "-H 'Transfer-Encoding: chunked'" +
             own + " \\\n  --data-raw 'abc'"},
        {"data past 1 KiB holds back Expect",
         request("PUT", "http://a/", {{"Content-Type", "text/plain"}}, QByteArray(1025, 'x')),
         "curl 'http://a/' \\\n  -X 'PUT' \\\n  -H 'Content-Type: text/plain'" + own +
             " \\\n  -H 'Expect:' \\\n  --data-raw '" + QString(1025, u'x') + "'"},
        {"spaces and letters outside ASCII in the URL are percent-encoded, the host is not",
         request("GET", QStringLiteral("http://b\u00fccher.test/p q/caf\u00e9?x=a b"), {}),
         "curl 'http://b\u00fccher.test/p%20q/caf%C3%A9?x=a%20b'" + own},
        {"get with a body keeps its method", request("GET", "http://a/", {}, "q"),
         "curl 'http://a/' \\\n  -X 'GET'" + ownForData + " \\\n  --data-raw 'q'"},
        {"head without waiting for a body", request("HEAD", "http://a/", {}),
         "curl 'http://a/' \\\n  --head" + own},
        {"globbing off for brackets and braces, empty header value",
         request("GET", "http://a/?x[]=1&y={z}", {{"X-Empty", ""}}),
         "curl 'http://a/?x[]=1&y={z}' \\\n  --globoff \\\n  -H 'X-Empty;'" + own},
    };
    // Every result has to be plain shell code that needs no body path, and a second call must give
    // an equal result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = curl.generate(*c.message);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->isBodyPathRequired);
        EXPECT_EQ(result->code.asPlain()->language, QStringLiteral("shell"));
        EXPECT_EQ(plainText(result), c.expected);
        EXPECT_EQ(curl.generate(*c.message), result); // no state between calls
    }
}

TEST(PythonRequestsGenerator, WritesTheScript) {
    const PythonRequestsGenerator python;
    EXPECT_EQ(python.name(), QStringLiteral("Python Requests"));
    // As with curl, a request without a body yields no script.
    EXPECT_FALSE(python.generate(*request("GET", "http://a/", {}, std::nullopt)));

    const QString head = QStringLiteral("import requests\n\n");
    struct Case {
        const char* name;
        std::shared_ptr<Flow::HttpRequest> message;
        QString expected;
    };
    // Across these cases, Host and Connection are dropped and strings are double-quoted with
    // backslash escapes. JSON is re-laid out inside json.dumps(json.loads(...)) with an extra
    // import. Form data is decoded, with + as a space, into a tuple of pairs. Repeated names merge
    // by case-insensitive name, keep the first spelling and join with ", ", or with "; " for
    // Cookie. Methods without a requests shortcut go through requests.request.
    const QList<Case> cases{
        {"empty body: no payload, all headers ignored",
         request("GET", "http://a/", {{"Host", "a"}, {"Connection", "close"}}),
         head + "r = requests.get(\n  \"http://a/\",\n  headers={}\n)\nprint(r.content)"},
        {"header values quoted only when needed",
         request("OPTIONS", "http://a/", {{"X-Plain", "v"}, {"X-Q", "say \"hi\""}}),
         head + "r = requests.options(\n  \"http://a/\",\n  headers={\n    \"X-Plain\": \"v\",\n"
                "    \"X-Q\": \"say \\\"hi\\\"\"\n  }\n)\nprint(r.content)"},
        {"text body", request("POST", "http://a/", {{"Content-Type", "text/plain"}}, "line\nnext"),
         head + "payload = \"line\\nnext\"\nr = requests.post(\n  \"http://a/\",\n  headers={\n"
                "    \"Content-Type\": \"text/plain\"\n  },\n  data=payload\n)\nprint(r.content)"},
        {"non-ASCII text leaves as UTF-8 bytes", request("PUT", "http://a/", {}, "\xC3\xA9"),
         head + "payload = \"\u00e9\".encode(\"utf-8\")\nr = requests.put(\n  \"http://a/\",\n"
                "  headers={},\n  data=payload\n)\nprint(r.content)"},
        {"json read by json.loads, scalars included",
         request("POST", "http://a/", {{"Content-Type", "application/json"}}, "[true,null]"),
         "import requests\nimport json\n\npayload = json.dumps(json.loads(\"[\\n    "
         "true,\\n    null\\n]\"))\nr = requests.post(\n  \"http://a/\",\n  headers={\n    "
         "\"Content-Type\": \"application/json\"\n  },\n  data=payload\n)\nprint(r.content)"},
        {"json scalar", request("PATCH", "http://a/", {{"Content-Type", "application/json"}}, "42"),
         "import requests\nimport json\n\npayload = json.dumps(json.loads(\"42\"))\n"
         "r = requests.patch(\n  \"http://a/\",\n  headers={\n    \"Content-Type\": "
         "\"application/json\"\n  },\n  data=payload\n)\nprint(r.content)"},
        {"a single form item is still a sequence of pairs",
         request("POST", "http://a/", {{"Content-Type", "application/x-www-form-urlencoded"}},
                 "a=1+2"),
         head + "payload = (\n  (\"a\", \"1 2\"),\n)\nr = requests.post(\n  \"http://a/\",\n  "
                "headers={\n    \"Content-Type\": \"application/x-www-form-urlencoded\"\n  },\n"
                "  data=payload\n)\nprint(r.content)"},
        {"repeated names are one header, as a server reads them",
         request("GET", "http://a/",
                 {{"X-Dup", "1"}, {"Cookie", "a=1"}, {"x-DUP", "2"}, {"Cookie", "b=2"}}),
         head + "r = requests.get(\n  \"http://a/\",\n  headers={\n    \"X-Dup\": \"1, 2\",\n"
                "    \"Cookie\": \"a=1; b=2\"\n  }\n)\nprint(r.content)"},
        {"method without a shortcut keeps its spelling", request("M-SEARCH", "http://a/", {}),
         head + "r = requests.request(\n  \"M-SEARCH\",\n  \"http://a/\",\n  headers={}\n)\n"
                "print(r.content)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = python.generate(*c.message);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->code.asPlain()->language, QStringLiteral("python"));
        EXPECT_EQ(plainText(result), c.expected);
    }
}

// The recorded JSON text is embedded as it is, only laid out again: no number goes through a
// double (12345678901234567890 would become 12345678901234567000).
TEST(PythonRequestsGenerator, JSONNumbersStayAsRecorded) {
    // The body mixes a number beyond 64-bit range, exponent and negative-zero spellings, a string
    // full of JSON punctuation and an escaped quote, and empty containers.
    const auto message =
        request("POST", "http://a/", {{"Content-Type", "application/json"}},
                "{\"big\":12345678901234567890, \"f\":[0.1,1.5E300,-0.0],\"s\":\"a, b: [c] {\\\"\","
                "\"e\":{},\"l\":[ ]}");
    // This is the recorded text indented four spaces per level with a space after each colon. "[
    // ]" becomes "[]", while "{}" and the spellings 1.5E300 and -0.0 stay as recorded.
    const QString layout = QStringLiteral("{\n    \"big\": 12345678901234567890,\n    \"f\": [\n"
                                          "        0.1,\n        1.5E300,\n        -0.0\n    ],\n"
                                          "    \"s\": \"a, b: [c] {\\\"\",\n    \"e\": {},\n"
                                          "    \"l\": []\n}");
    // The expected literal is built with pythonQuoted instead of being spelled out by hand.
    EXPECT_TRUE(plainText(PythonRequestsGenerator().generate(*message))
                    .contains(QStringLiteral("payload = json.dumps(json.loads(") +
                              pythonQuoted(layout) + QStringLiteral("))\n")))
        << plainText(PythonRequestsGenerator().generate(*message)).toStdString();
}

// A body the code cannot hold byte for byte (curl: no NUL, only UTF-8 text; Python: only text
// that encodes back to the bytes) is read from the saved body file; until the body is saved
// the code names a placeholder, asks for the path, and its notice says so.
TEST(CodeGenerators, BodiesTheCodeCannotHoldComeFromTheSavedFile) {
    // Each row pairs a body with whether curl and Python must read it from the file. curl needs
    // the file for all six rows, Python only for the first four; the gbk row and the text row with
    // an embedded NUL stay inline for Python.
    const struct {
        Headers headers;
        QByteArray bytes;
        bool curlNeedsFile, pythonNeedsFile;
    } bodies[] = {
        {{}, QByteArray("\xff\xfe\x00", 3), true, true},
        {{{"Content-Type", "multipart/form-data; boundary=x"}},
         "--x\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.jpg\"\r\n\r\n"
         "\xff\xd8\xff\r\n--x--\r\n",
         true,
         true},
        {{{"Content-Type", "text/plain"}}, "caf\xE9", true, true},
        {{{"Content-Type", "text/plain; charset=utf-8"}}, "\xEF\xBB\xBFhi", true, true},
        {{{"Content-Type", "text/plain; charset=gbk"}}, "\xD6\xD0\xCE\xC4", true, false},
        {{{"Content-Type", "text/plain"}}, QByteArray("a\0b", 3), true, false},
    };
    // The path holds a single quote, double quotes and a space, so the expected fromFile strings
    // show curl's '\'' escaping and Python's backslash-escaped double quotes.
    const QString path = QStringLiteral("/tmp/it's \"body\".bin");
    // placeholder is expected in the code before the body is saved, and fromFile after
    // setBodySavedPath.
    const struct {
        std::shared_ptr<RequestCodeGenerator> generator;
        QString placeholder, fromFile;
    } generators[] = {
        {std::make_shared<CurlCodeGenerator>(), " \\\n  --data-binary '@<Binary body>'",
         " \\\n  --data-binary '@/tmp/it'\\''s \"body\".bin'"},
        {std::make_shared<PythonRequestsGenerator>(), "\npayload = \"<Binary body>\"\nr = ",
         "\nwith open(\"/tmp/it's \\\"body\\\".bin\", \"rb\") as body_file:\n"
         "  payload = body_file.read()\nr = "},
    };
    for (const auto& body : bodies) {
        for (const auto& [generator, placeholder, fromFile] : generators) {
            SCOPED_TRACE(generator->name().toStdString() + " " + body.bytes.toHex().toStdString());
            // The generators are told apart by name to pick the matching column of the row.
            const bool needsFile =
                generator->name() == u"curl" ? body.curlNeedsFile : body.pythonNeedsFile;
            const auto message = request("PUT", "http://a/", body.headers, body.bytes);
            // Before saving, needing the file must show in all three places, the flag, the notice
            // and the placeholder. A body that fits inline shows none of them.
            const auto unsaved = generator->generate(*message);
            ASSERT_TRUE(unsaved);
            EXPECT_EQ(unsaved->isBodyPathRequired, needsFile);
            EXPECT_EQ(unsaved->notice, needsFile ? bodyFileNotice() : QString());
            EXPECT_EQ(plainText(unsaved).contains(placeholder), needsFile)
                << plainText(unsaved).toStdString();
            // Once a path is set, the flag and the notice clear, and only bodies that needed the
            // file refer to it.
            message->setBodySavedPath(path);
            const auto saved = generator->generate(*message);
            ASSERT_TRUE(saved);
            EXPECT_FALSE(saved->isBodyPathRequired);
            EXPECT_TRUE(saved->notice.isEmpty());
            EXPECT_EQ(plainText(saved).contains(fromFile), needsFile)
                << plainText(saved).toStdString();
        }
    }
    // GBK text is written as text and sent in GBK by Python.
    const auto gbk =
        request("POST", "http://a/", {{"Content-Type", "text/plain; charset=gbk"}}, "\xD6\xD0");
    EXPECT_TRUE(plainText(PythonRequestsGenerator().generate(*gbk))
                    .contains(u"payload = \"\u4e2d\".encode(\"gb18030\")\n"));
}

TEST(HTTPCodeGenerator, WritesColouredHeads) {
    const HTTPCodeGenerator http;
    // One object serves both interfaces and gives the same name through each.
    const RequestCodeGenerator& asRequest = http;
    const ResponseCodeGenerator& asResponse = http;
    EXPECT_EQ(asRequest.name(), QStringLiteral("HTTP"));
    EXPECT_EQ(asResponse.name(), QStringLiteral("HTTP"));

    const auto theme = [](const char* name) { return prismThemeAttributes().value(name); };
    // In the expected text, Transfer-Encoding and CONTENT-ENCODING are dropped while Host,
    // Content-Length and both X-D lines stay in order. The request line carries only the path and
    // query.
    const auto message = request("POST", "http://a/p%20q?q",
                                 {{"Host", "a"},
                                  {"Transfer-Encoding", "chunked"},
                                  {"CONTENT-ENCODING", "gzip"},
                                  {"Content-Length", "2"},
                                  {"X-D", "1"},
                                  {"X-D", "2"}},
                                 "hi");
    const auto result = http.generate(*message);
    ASSERT_TRUE(result && result->code.asAttributed());
    const AttributedText& text = *result->code.asAttributed();
    EXPECT_EQ(text.text(),
              QStringLiteral("POST /p%20q?q HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n"
                             "X-D: 1\r\nX-D: 2\r\n\r\nhi"));
    // Offsets: 0 falls in "POST", 4 is the space after it, 5 starts the target and 14 starts
    // "HTTP/1.1". Header names and ": " take the operator colour, values take keyword, and the
    // body's last character is uncoloured.
    EXPECT_EQ(text.colorAt(0), theme("string"));
    EXPECT_EQ(text.colorAt(5), theme("tag"));
    EXPECT_EQ(text.colorAt(4), std::nullopt);
    EXPECT_EQ(text.colorAt(14), theme("doctype"));
    EXPECT_EQ(text.colorAt(text.text().indexOf(u"Host")), theme("operator"));
    EXPECT_EQ(text.colorAt(text.text().indexOf(u": a")), theme("operator"));
    EXPECT_EQ(text.colorAt(text.text().indexOf(u": a") + 2), theme("keyword"));
    EXPECT_EQ(text.colorAt(text.text().size() - 1), std::nullopt);

    // Without "keyword" in the theme, values are plain and the rest keeps its colours.
    ThemeAttributes partial = prismThemeAttributes();
    // Removing one theme entry leaves only that role uncoloured.
    partial.remove(QStringLiteral("keyword"));
    const auto uncoloured = HTTPCodeGenerator(partial).generate(*message);
    const AttributedText& plainValues = *uncoloured->code.asAttributed();
    EXPECT_EQ(plainValues.colorAt(plainValues.text().indexOf(u": a") + 2), std::nullopt);
    EXPECT_EQ(plainValues.colorAt(0), theme("string"));

    // Responses: code alone without a reason, binary placeholder, empty body.
    const auto response = Flow::HttpResponse::make(204, collection({{"X-A", "b"}}), QString(),
                                                   QStringLiteral("HTTP/1.1"));
    // A response with no body set gives no result. Once an empty body is set, a status line
    // without a reason phrase ends right after the code.
    EXPECT_FALSE(http.generate(*response));
    response->setBody(Flow::HttpMessage::Body::make(QByteArray(), response.get()));
    EXPECT_EQ(http.generate(*response)->code.asAttributed()->text(),
              QStringLiteral("HTTP/1.1 204\r\nX-A: b\r\n\r\n"));
    const auto binary =
        Flow::HttpResponse::make(200, {}, QStringLiteral("OK"), QStringLiteral("HTTP/1.0"));
    binary->setBody(Flow::HttpMessage::Body::make(QByteArray("\xff\xfe", 2), binary.get()));
    // Bytes without a text form are replaced by <Binary body>. Offset 9 is the first digit of 200
    // after "HTTP/1.0 ", which is coloured as a string.
    const AttributedText binaryText = *http.generate(*binary)->code.asAttributed();
    EXPECT_EQ(binaryText.text(), QStringLiteral("HTTP/1.0 200 OK\r\n\r\n<Binary body>"));
    EXPECT_EQ(binaryText.colorAt(9), theme("string"));
}

// The request line holds a valid target, and Content-Length is that of the body shown.
TEST(HTTPCodeGenerator, HeadMatchesWhatIsShown) {
    const HTTPCodeGenerator http;
    const auto spaced = request("GET", QStringLiteral("http://a/p q/\u00e9?x=a b"), {});
    // Spaces and non-ASCII letters in the path and query become percent escapes, and the host is
    // left out of the target.
    EXPECT_TRUE(http.generate(*spaced)->code.asAttributed()->text().startsWith(
        u"GET /p%20q/%C3%A9?x=a%20b HTTP/1.1\r\n"))
        << http.generate(*spaced)->code.asAttributed()->text().toStdString();

    struct Case {
        const char* name;
        Headers headers;
        QByteArray body;
        QString expected;
        QString notice = {};
    };
    // Content-Encoding is dropped and Content-Length is recomputed from the UTF-8 text shown, so
    // "hello" gives 5 where 25 was recorded. Placeholders drop the length. In the gbk case, 7 sent
    // bytes become 9: the two characters shown take three UTF-8 bytes each, plus " ok". For
    // latin-1, "café" gives 3 + 2 = 5.
    const QList<Case> cases{
        {"decoded body",
         {{"Content-Encoding", "gzip"}, {"Content-Length", "25"}, {"Content-Type", "text/plain"}},
         "hello",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello"},
        {"placeholder",
         {{"Content-Length", "3"}},
         "\xff\xfe\xfd",
         "HTTP/1.1 200 OK\r\n\r\n<Binary body>",
         "The body's 3 bytes have no text form. They are not shown."},
        {"placeholder for bytes that do not read in their charset",
         {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "2"}},
         "\xff\xfe",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n<Binary body>",
         "The body's 2 bytes have no text form in utf-8. They are not shown."},
        // The text shown is UTF-8: its length, and a notice that the bytes sent were others.
        {"text in another charset",
         {{"Content-Type", "text/plain; charset=gbk"}, {"Content-Length", "7"}},
         "\xD6\xD0\xCE\xC4 ok",
         QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=gbk\r\n"
                        "Content-Length: 9\r\n\r\n\u4e2d\u6587 ok"),
         "The body is shown as decoded text, not as the 7 bytes that were sent in gbk."},
        {"latin-1 text",
         {{"Content-Type", "text/plain; charset=iso-8859-1"}, {"Content-Length", "4"}},
         "caf\xE9",
         QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                        "Content-Length: 5\r\n\r\ncaf\u00e9"),
         "The body is shown as decoded text, not as the 4 bytes that were sent in iso-8859-1."},
        // Read by the charset declared, even where the bytes would also read as UTF-8.
        {"latin-1 text that reads as UTF-8 too",
         {{"Content-Type", "text/plain; charset=ISO-8859-1"}},
         "caf\xC3\xA9",
         QStringLiteral("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
                        "Content-Length: 7\r\n\r\ncaf\u00c3\u00a9"),
         "The body is shown as decoded text, not as the 5 bytes that were sent in ISO-8859-1."},
        {"text behind a byte order mark",
         {{"Content-Length", "5"}},
         "\xEF\xBB\xBFhi",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
         "The body is shown as decoded text, not as the 5 bytes that were sent."},
        {"chunked: the length takes the place of the transfer coding",
         {{"Transfer-Encoding", "chunked"}, {"X-A", "1"}},
         "abc",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-A: 1\r\n\r\nabc"},
        {"an empty body has the length of nothing",
         {{"Content-Encoding", "gzip"}, {"Content-Length", "20"}},
         "",
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = Flow::HttpResponse::make(
            200, collection(c.headers), QStringLiteral("OK"), QStringLiteral("HTTP/1.1"));
        // Each case builds a fresh 200 OK response whose only varying parts are its headers and
        // its body.
        response->setBody(Flow::HttpMessage::Body::make(c.body, response.get()));
        EXPECT_EQ(http.generate(*response)->code.asAttributed()->text(), c.expected);
        EXPECT_EQ(http.generate(*response)->notice, c.notice);
    }
}

// A response that has no body by its kind keeps the length it was sent with; one whose body
// was streamed and not kept claims no length, and says why nothing follows.
TEST(HTTPCodeGenerator, ResponsesWithoutABodyKeepTheirLength) {
    const HTTPCodeGenerator http;
    const struct {
        const char* name;
        const char* method;
        quint32 status;
        bool streamed;
        QString expected;
        QString notice = {};
    } cases[] = {
        {"answer to HEAD", "HEAD", 200, false, "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"},
        {"not modified", "GET", 304, false, "HTTP/1.1 304 OK\r\nContent-Length: 1234\r\n\r\n"},
        {"streamed", "GET", 200, true, "HTTP/1.1 200 OK\r\n\r\n",
         "The body was streamed to the client and not kept."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flow pairs each response with a request of the case's method, which is what
        // separates the HEAD case from an ordinary 200.
        auto flow = Flow::make(1, request(c.method, "http://a/", {}));
        const auto response = Flow::HttpResponse::make(
            c.status, collection({{"Transfer-Encoding", "chunked"}, {"Content-Length", "1234"}}),
            QStringLiteral("OK"), QStringLiteral("HTTP/1.1"));
        flow->setResponse(response);
        // The streamed case sets the shared streamed marker body, while the others get an empty
        // recorded body.
        response->setBody(c.streamed ? FlowBody::streamedBody()
                                     : Flow::HttpMessage::Body::make({}, response.get()));
        const auto result = http.generate(*response);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->code.asAttributed()->text(), c.expected);
        EXPECT_EQ(result->notice, c.notice);
    }
}

// No generated line is made of blanks alone.
TEST(CodeGenerators, WriteNoLineOfBlanks) {
    // Six requests cover no body, headers only, JSON, a form, bytes without a text form and
    // multi-line text, and each goes through all three generators.
    const std::shared_ptr<Flow::HttpRequest> requests[] = {
        request("GET", "http://a/", {}),
        request("GET", "http://a/", {{"Host", "a"}, {"Accept-Encoding", "gzip"}}),
        request("POST", "http://a/", {{"Content-Type", "application/json"}}, "{\"a\":[1,{}]}"),
        request("POST", "http://a/", {{"Content-Type", "application/x-www-form-urlencoded"}},
                "a=1&b"),
        request("PUT", "http://a/", {}, QByteArray("\0\xff", 2)),
        request("POST", "http://a/", {{"Content-Type", "text/plain"}}, "a\n  \nb"),
    };
    const std::shared_ptr<RequestCodeGenerator> generators[] = {
        std::make_shared<CurlCodeGenerator>(), std::make_shared<PythonRequestsGenerator>(),
        std::make_shared<HTTPCodeGenerator>()};
    for (const auto& generator : generators) {
        for (const auto& message : requests) {
            const auto result = generator->generate(*message);
            ASSERT_TRUE(result);
            QString code = result->code.asPlain() ? result->code.asPlain()->text
                                                  : result->code.asAttributed()->text();
            // A body shown as it is may hold such lines; the code around it may not.
            code.remove(QStringLiteral("a\n  \nb"));
            // Lines are split on \n and their \r removed, so the HTTP generator's CRLF line ends
            // leave empty lines rather than blank-only ones.
            for (const QString& line : code.split(u'\n')) {
                const QString bare = QString(line).remove(u'\r');
                EXPECT_TRUE(bare.isEmpty() || !bare.trimmed().isEmpty())
                    << generator->name().toStdString() << ":\n"
                    << code.toStdString();
            }
        }
    }
}

// jsonQuoted returns nullopt when a text can stand bare, and an escaped, quoted form otherwise.
// quotedForm gives that form, or else the text between double quotes.
TEST(JsonQuoted, QuotesOnlyTextsThatNeedIt) {
    struct Case {
        QString text;
        std::optional<QString> quoted;
    };
    // Here an empty text, spaces, a control character and é stand bare. A tab, a carriage return
    // and line feed, brackets with quotes, or a backslash force quoting, and / is not escaped.
    const QList<Case> cases{
        {QString(), std::nullopt},
        {QStringLiteral("plain \x01 ctl \u00e9"), std::nullopt},
        {QStringLiteral("a\tb"), QStringLiteral("\"a\\tb\"")},
        {QStringLiteral("[\"x\"] "), QStringLiteral("\"[\\\"x\\\"] \"")},
        {QStringLiteral("\\ and /"), QStringLiteral("\"\\\\ and /\"")},
        {QStringLiteral("\r\n\u00e9"), QStringLiteral("\"\\r\\n\u00e9\"")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonQuoted(c.text), c.quoted) << c.text.toStdString();
        EXPECT_EQ(quotedForm(c.text), c.quoted.value_or(u'"' + c.text + u'"'));
    }
}
