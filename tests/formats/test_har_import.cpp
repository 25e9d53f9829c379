/*
 * Tests HAR import from file to flows. loadHTTPArchive (or harJSONDecoder on raw bytes) yields an
 * archive or an error variant. flowsFromHAREntries and flowsFromHTTPArchive turn the archive's
 * entries into Flow objects, and FlowStore::addFlows later gives them ids and an origin.
 * Lower-level checks call harEntryToSessionFlow for the record mapping, harContentBody and
 * harPostDataBody with a HARBodyContext for turning HAR text back into bytes, and harBodyContext
 * for the lengths an entry states. The helpers at the top are shared by every test, and three
 * parameterised tables drive producers, bodies and timings.
 */
#include "Core/Flow.h"
#include "Core/FlowStore.h"
#include "formats/HARCoding.h"
#include "formats/HARDateScriptContext.h"
#include "formats/HARImport.h"
#include "formats/PerFlowExport.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

using namespace wendax;
using Entry = HTTPArchive::Log::Entry;

namespace {

// Joins the compile-time WENDAX_SOURCE_DIR literal with the HAR fixture folder, so these tests
// read their data from the source tree, not from the build directory.
QString fixture(const char* name) {
    return QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/har/") + QLatin1String(name);
}

// Parses an ISO 8601 string through harDateScriptContext and returns Unix seconds. A failed parse
// is recorded as a non-fatal failure and yields 0, so the calling test keeps running and shows
// every mismatch.
double unixSeconds(const char* iso) {
    const auto date = harDateScriptContext().ISO8601toDate(QString::fromLatin1(iso));
    EXPECT_TRUE(date) << iso;
    return date ? date->unixSeconds() : 0;
}

// Dates pass through seconds since 2001 as doubles; a microsecond is far below what HAR keeps.
void expectDate(const std::optional<Date>& date, std::optional<double> unix, const char* what) {
    // An ASSERT in a void helper returns from the helper only. It also means an expected nullopt
    // requires the date to be unset, not merely different.
    ASSERT_EQ(date.has_value(), unix.has_value()) << what;
    if (unix) {
        // A tolerance of 1e-6 seconds absorbs the double rounding of the conversion without hiding
        // any millisecond offset the tests compute.
        EXPECT_NEAR(date->unixSeconds(), *unix, 1e-6) << what;
    }
}

// Loads a fixture and converts all its entries. On a load failure it reports the described error
// and returns an empty list, so the caller's ASSERT_EQ on the size fails cleanly instead of
// indexing into nothing.
QList<std::shared_ptr<Flow>> importFile(const char* name) {
    const auto archive = loadHTTPArchive(fixture(name));
    // describe is only called when there is an error; on success the message part is empty and
    // unused.
    EXPECT_TRUE(archive) << (archive ? "" : describe(archive.error()).toStdString());
    if (!archive)
        return {};
    return flowsFromHAREntries(archive->log.entries);
}

// Reads a whole file into memory. A failed open is recorded as a failure, and readAll then returns
// empty bytes.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Five entries from a browser export cover an HTML page, a Base64 image, a JSON post, a form post
// and a blocked request, in file order.
TEST(HARImport, ChromeExport) {
    const auto flows = importFile("chrome-export.har");
    ASSERT_EQ(flows.size(), 5);
    for (const auto& flow : flows) {
        // Conversion alone gives id -1 and no origin; only FlowStore::addFlows assigns both, as
        // FlowsJoinTheStoreAsImported checks.
        EXPECT_EQ(flow->id(), -1);
        EXPECT_FALSE(flow->origin());
        ASSERT_TRUE(flow->request()->body()) << "every imported request is complete";
    }

    // The page: HTTP/2 pseudo headers stay headers; the request version is upper-cased, the
    // response version kept as written.
    const Flow& page = *flows[0];
    EXPECT_EQ(page.request()->method(), "GET");
    // The URL comes through as written, with its percent escapes and the valueless flag parameter
    // unchanged.
    EXPECT_EQ(page.request()->urlString(), "https://shop.example.test/?q=caf%C3%A9&page=2&flag");
    EXPECT_EQ(page.request()->httpVersion(), "HTTP/2.0");
    EXPECT_EQ(page.request()->headers()[0].field, ":authority");
    EXPECT_EQ(page.request()->body()->size(), 0);
    ASSERT_TRUE(page.response());
    EXPECT_EQ(page.response()->httpVersion(), "http/2.0");
    EXPECT_EQ(page.response()->statusCode(), 200u);
    EXPECT_EQ(page.response()->reason(), "OK") << "the table's phrase, not the empty statusText";
    ASSERT_TRUE(page.response()->body()->string());
    EXPECT_TRUE(page.response()->body()->string()->contains(QStringLiteral("Grüße")));
    EXPECT_FALSE(page.error());
    // Each date adds one more timing phase in seconds: the request ends 0.00025 s after start, the
    // head comes 0.1205 s later, and the body ends 0.02052 s after that, 0.14127 s past start in
    // all.
    const double start = unixSeconds("2026-12-14T09:30:00.119Z");
    expectDate(page.request()->startDate(), start, "start");
    expectDate(page.request()->endDate(), start + 0.00025, "request end");
    expectDate(page.response()->headDate(), start + 0.00025 + 0.1205, "head");
    expectDate(page.response()->endDate(), start + 0.00025 + 0.1205 + 0.02052, "end");

    // Base64 image: the exact PNG bytes.
    const Flow& image = *flows[1];
    const QByteArray png = image.response()->body()->data();
    EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(png.size(), 73) << "the content size the file states";
    // Binary bytes give no string reading, even though the bytes themselves come through exactly.
    EXPECT_FALSE(image.response()->body()->string());

    // JSON post and its JSON answer.
    const Flow& post = *flows[2];
    EXPECT_EQ(post.request()->body()->data(), R"({"item":42,"qty":"Zwei"})");
    ASSERT_TRUE(post.response()->body()->json());
    EXPECT_EQ(post.response()->reason(), "Created");

    // A form post: the body text, not the params, makes the bytes.
    const Flow& login = *flows[3];
    // The trailing x has no value, yet it still counts as one of the 3 form fields parsed from the
    // body text.
    EXPECT_EQ(login.request()->body()->data(), "user=ana&pass=s%C3%A9cret&x");
    ASSERT_TRUE(login.request()->body()->form());
    EXPECT_EQ(login.request()->body()->form()->size(), 3);
    EXPECT_EQ(login.response()->statusCode(), 302u);
    // A redirect with no content gives an empty body of size 0, not a streamed one.
    EXPECT_EQ(login.response()->body()->size(), 0);

    // Blocked by the client: status 0.
    const Flow& blocked = *flows[4];
    // A status of 0 produces a flow with no response at all, carrying harMissingResponseError. The
    // flow's status stops at requestEnd, yet its request end date is still derived.
    EXPECT_FALSE(blocked.response());
    EXPECT_EQ(blocked.error(), harMissingResponseError);
    EXPECT_EQ(blocked.status(), Flow::Status::requestEnd);
    expectDate(blocked.request()->endDate(), unixSeconds("2026-12-14T09:30:01.200Z"), "end");
}

TEST(HARImport, FirefoxExport) {
    const auto flows = importFile("firefox-export.har");
    ASSERT_EQ(flows.size(), 3);
    // Offsets read as the instant they name.
    expectDate(flows[0]->request()->startDate(), unixSeconds("2026-12-14T09:30:00.050Z"), "start");
    expectDate(flows[0]->response()->endDate(), unixSeconds("2026-12-14T09:30:00.056Z"), "end");
    ASSERT_TRUE(flows[0]->response()->body()->json());
    // Checks the child count that json() reports for index 0 of the parsed response.
    EXPECT_EQ(flows[0]->response()->body()->json()->childCount(0), 2);

    EXPECT_EQ(flows[1]->request()->method(), "PUT");
    // The PUT body is kept as UTF-8 bytes, and string() reads the same bytes back as text.
    EXPECT_EQ(flows[1]->request()->body()->data(), QByteArray("name=caf\xC3\xA9"));
    EXPECT_EQ(flows[1]->request()->body()->string(), QStringLiteral("name=café"));
    EXPECT_EQ(flows[1]->response()->reason(), "No Content");

    EXPECT_FALSE(flows[2]->response());
    EXPECT_EQ(flows[2]->error(), harMissingResponseError);
}

// The open path: file, flows, then the store gives ids and the file as origin.
// A HAR from a Python writer: bytes it could not decode as escaped surrogates, Base64 in MIME
// lines and in the URL-safe alphabet, charsets other than UTF-8, -1 for unknown timings, and
// bodies of no text type as the Latin-1 reading of their bytes.
TEST(HARImport, AnotherWritersBodiesByteForByte) {
    // Ten entries. Indexes 0 to 4 check response bytes, 5 checks unknown timings, and 6 to 9 check
    // bodies with binary or untyped content.
    const auto flows = importFile("python-proxy-export.har");
    ASSERT_EQ(flows.size(), 10);
    // Indexes flows without its own bounds check; the ASSERT on size 10 above makes every index
    // used here valid.
    const auto responseBytes = [&](int i) { return flows[i]->response()->body()->data(); };
    // The Latin-1 text must come back one byte per character (20 bytes), not re-encoded as UTF-8.
    EXPECT_EQ(responseBytes(0), QByteArray("Gr\xFC\xDF"
                                           "e aus K\xF6ln: \xE4\xF6\xFC!"))
        << "ISO-8859-1 stays 20 bytes";
    EXPECT_EQ(flows[1]->request()->body()->data(), QByteArray("\x80uro \x96 \x93quoted\x94"));
    EXPECT_EQ(responseBytes(1), QByteArray("\x80uro \x96 \x93quoted\x94"));
    EXPECT_EQ(responseBytes(2), QByteArray("caf\xC3\xA9 \xFF\xFE\x80 end"));
    // Builds the bytes 0 to 99 in order, so any byte that is dropped or re-encoded shifts the
    // comparison.
    QByteArray hundred;
    for (int i = 0; i < 100; ++i)
        hundred += char(i);
    EXPECT_EQ(responseBytes(3), hundred);
    EXPECT_EQ(responseBytes(4), QByteArray("\xFB\xFF\xBF\xFE\xFF"));

    const Flow& unknown = *flows[5];
    const double start = unixSeconds("2026-12-14T11:00:01.000Z");
    // The unknown -1 timings add no time: the request ends at its start, and the response ends at
    // its head, 10 ms on.
    expectDate(unknown.request()->endDate(), start, "request end");
    expectDate(unknown.response()->headDate(), start + 0.010, "head");
    expectDate(unknown.response()->endDate(), start + 0.010, "end");

    // Builds all 256 byte values. sliced(128) gives the upper half, bytes 128 to 255, and
    // sliced(100, 100) gives bytes 100 to 199.
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += char(i);
    const QByteArray upload = flows[6]->request()->body()->data();
    // The multipart upload must keep its full 174 bytes, including the embedded PNG signature.
    EXPECT_EQ(upload.size(), 174) << "multipart with a PNG";
    EXPECT_TRUE(upload.contains("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(flows[7]->request()->body()->data(), allBytes) << "octet-stream";
    EXPECT_EQ(responseBytes(8), allBytes.sliced(128)) << "no Content-Type";
    EXPECT_EQ(flows[9]->request()->body()->data(), allBytes.sliced(100, 100)) << "no Content-Type";
}

// Bodies of known bytes as other producers wrote them: Chromium over its DevTools protocol
// (recorded by make-chromium-fixtures.py), and mitmproxy's writers, which read every text type
// but JSON as Latin-1 where the Content-Type names no charset (written by hand, and recorded
// from mitmdump's har_dump addon by make-har-dump-fixture.py). The text is a reading of the
// bytes; import gives back the bytes the origin sent or received.
struct ProducerCase {
    // The fixture file name under tests/data/har.
    const char* fixture;
    const char* path; // the entry whose URL ends so
    bool request;     // its request body, else its response body
    QByteArray bytes;
};

// Has no members of its own; it only binds ProducerCase as the parameter type for TEST_P.
class HARProducers : public testing::TestWithParam<ProducerCase> {};

// Each case names one entry by URL suffix and compares one of its bodies against the bytes the
// fixture's origin is known to have sent.
TEST_P(HARProducers, BodiesAreTheBytesSent) {
    const ProducerCase& c = GetParam();
    const auto archive = loadHTTPArchive(fixture(c.fixture));
    ASSERT_TRUE(archive);
    // Converts the whole archive rather than only log.entries.
    const auto flows = flowsFromHTTPArchive(*archive);
    // Takes the first flow whose URL ends with the path, so each path must be unique within its
    // fixture.
    const auto flow = std::find_if(flows.begin(), flows.end(), [&](const auto& f) {
        return f->request()->urlString().endsWith(QLatin1String(c.path));
    });
    ASSERT_NE(flow, flows.end()) << c.path;
    const auto& body = c.request ? (*flow)->request()->body() : (*flow)->response()->body();
    ASSERT_TRUE(body);
    // Comparing space-separated hex makes a failure print readable byte lists; the message adds
    // both sizes.
    EXPECT_EQ(body->data().toHex(' '), c.bytes.toHex(' '))
        << c.fixture << " " << c.path << ": imported " << body->data().size() << " bytes, sent "
        << c.bytes.size();
}

// A UTF-8 sample with several two-byte sequences, shared by the chromium and mitmproxy cases.
const QByteArray utf8Sample =
    "s\xC3\xBC\xC3\x9F:\xC3\xA4\xC3\xB6\xC3\xBC \xC3\x84\xC3\x96\xC3\x9C!";
// The same kind of text as one byte per character. The string is split so the hex escape before
// the 'e' does not swallow the following letter.
const QByteArray latin1Sample = "Gr\xFC\xDF"
                                "e aus K\xF6ln: \xE4\xF6\xFC!";
// What make-har-dump-fixture.py's origin sends.
const QByteArray harDumpLatin1 =
    QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln, sch\u00f6ne Gr\u00fc\u00dfe! ")
        .repeated(20)
        .toLatin1()
        .left(400);
// Each repeat is 35 characters but 39 UTF-8 bytes, because four letters take two bytes. Ten
// repeats give 390 bytes; 300 keeps seven whole repeats (273 bytes) plus 27 bytes that end after
// "caf" of the eighth, so no sequence is split.
const QByteArray harDumpUTF8 =
    QStringLiteral("Cr\u00e8me br\u00fbl\u00e9e for the caf\u00e9, please. ")
        .repeated(10)
        .toUtf8()
        .left(300);

// Each row is a fixture, a URL suffix, a choice of request or response body, and the expected
// bytes. The har_dump rows with gzip expect the decoded bytes of the same text as the plain rows,
// so the coding never shows in the imported body.
INSTANTIATE_TEST_SUITE_P(
    Table, HARProducers,
    testing::Values(
        ProducerCase{"chromium-text-readings.har", "/utf8-no-charset", false, utf8Sample},
        ProducerCase{"chromium-text-readings.har", "/latin1-no-charset", false, latin1Sample},
        ProducerCase{"chromium-text-readings.har", "/utf8-charset", false, utf8Sample},
        ProducerCase{"chromium-text-readings.har", "/echo/gbk", true,
                     "\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7\xD6\xD0\xCE\xC4!"},
        ProducerCase{"chromium-text-readings.har", "/echo/utf8-no-charset", true,
                     "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                     "e"},
        ProducerCase{"chromium-text-readings.har", "/echo/latin1-no-charset", true, latin1Sample},
        ProducerCase{"mitmproxy-text-readings.har", "/utf8-text", false, "caf\xC3\xA9"},
        ProducerCase{"mitmproxy-text-readings.har", "/utf8-script", false,
                     "const s = 's\xC3\xBC\xC3\x9F';"},
        ProducerCase{"mitmproxy-text-readings.har", "/echo/utf8", true, utf8Sample},
        ProducerCase{"mitmproxy-text-readings.har", "/latin1-text", false, latin1Sample},
        ProducerCase{"mitmproxy-text-readings.har", "/echo/latin1", true, "caf\xE9"},
        ProducerCase{"mitmproxy-text-readings.har", "/json", false, "{\"name\": \"caf\xC3\xA9\"}"},
        // The size har_dump gives a coded body is that of the coded bytes: only the writer's
        // reading decides.
        ProducerCase{"mitmproxy-har-dump.har", "/latin1-gzip", false, harDumpLatin1},
        ProducerCase{"mitmproxy-har-dump.har", "/latin1-text", false, harDumpLatin1},
        ProducerCase{"mitmproxy-har-dump.har", "/utf8-gzip", false, harDumpUTF8},
        ProducerCase{"mitmproxy-har-dump.har", "/json", false, "{\"name\": \"caf\xC3\xA9\"}"},
        ProducerCase{"mitmproxy-har-dump.har", "/echo/latin1", true, latin1Sample},
        ProducerCase{"mitmproxy-har-dump.har", "/echo/utf8-gzip", true,
                     "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                     "e"}),
    [](const testing::TestParamInfo<ProducerCase>& info) {
        // The name is the fixture up to its first dot, then the path, then _request or _response,
        // with every other character turned into '_'. For example, the first row becomes
        // chromium_text_readings_utf8_no_charset_response. GoogleTest needs these names to be
        // unique, so no two rows may share fixture, path and direction.
        std::string name =
            std::string(info.param.fixture).substr(0, std::string(info.param.fixture).find('.')) +
            info.param.path + (info.param.request ? "_request" : "_response");
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// HAR writers give bodies with their content coding undone, whatever coding the headers name:
// the raw text of an imported message has no Content-Encoding over the decoded body.
TEST(HARImport, BodiesAreTheDecodedOnes) {
    // A minimal one-entry HAR whose request claims gzip and whose response claims br, even though
    // both texts are plain.
    const QByteArray har = R"({"log": {"version": "1.2", "creator": {"name": "x", "version": "1"},
        "entries": [{"startedDateTime": "2026-01-01T00:00:00Z", "time": 1,
          "request": {"method": "POST", "url": "http://a.test/", "httpVersion": "HTTP/1.1",
            "headers": [{"name": "Content-Encoding", "value": "gzip"}],
            "postData": {"mimeType": "text/plain", "text": "sent"}},
          "response": {"status": 200, "statusText": "OK", "httpVersion": "HTTP/1.1",
            "headers": [{"name": "Content-Encoding", "value": "br"}],
            "content": {"size": 5, "mimeType": "text/plain", "text": "shown"}},
          "timings": {"send": 0, "wait": 0, "receive": 0}}]}})";
    // Decodes the bytes directly, without a file, so this test needs no fixture.
    const auto archive = harJSONDecoder().decode(har);
    ASSERT_TRUE(archive);
    const auto flows = flowsFromHTTPArchive(*archive);
    ASSERT_EQ(flows.size(), 1);
    // Neither body keeps its content coding, even though each header names one.
    EXPECT_FALSE(flows[0]->request()->body()->keepsContentCoding());
    EXPECT_FALSE(flows[0]->response()->body()->keepsContentCoding());
    // The rebuilt response drops the Content-Encoding header and states Content-Length 5, the byte
    // count of "shown".
    EXPECT_EQ(*tcpResponseText(*flows[0]->response()),
              "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nshown");
}

TEST(HARImport, FlowsJoinTheStoreAsImported) {
    auto store = std::make_shared<FlowStore>();
    const QString path = fixture("firefox-export.har");
    const auto archive = loadHTTPArchive(path);
    ASSERT_TRUE(archive);
    // addFlows receives the converted flows together with an imported origin naming the file; the
    // store then assigns ids and origins.
    store->addFlows(flowsFromHAREntries(archive->log.entries), Flow::Origin::imported(path));
    ASSERT_EQ(store->flows().size(), 3);
    qint64 previous = 0;
    for (const auto& flow : store->flows()) {
        // Each id must be above the one before it, starting above 0, so ids rise strictly in file
        // order.
        EXPECT_GT(flow->id(), previous);
        previous = flow->id();
        EXPECT_EQ(flow->origin(), Flow::Origin::imported(path));
        EXPECT_EQ(flow->isImportedBoolString(), "true");
    }
}

// Each failing load yields an error variant and no archive. An empty but well-formed file loads,
// and gives no flows.
TEST(HARImport, FailuresImportNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes bytes into the temporary directory and returns the full path. A failed open is
    // recorded as a failure, and the write then goes nowhere.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };

    const auto missing = loadHTTPArchive(dir.filePath("absent.har"));
    ASSERT_FALSE(missing);
    // A file that cannot be opened gives HARFileError, and describe names the file.
    ASSERT_TRUE(std::holds_alternative<HARFileError>(missing.error()));
    EXPECT_TRUE(describe(missing.error()).contains("absent.har"));

    const auto notJson = loadHTTPArchive(write("page.har", "<html>not a HAR</html>"));
    ASSERT_FALSE(notJson);
    // Bytes that are not JSON give HARCodingError rather than an empty archive.
    EXPECT_TRUE(std::holds_alternative<HARCodingError>(notJson.error()));

    // One entry without a request spoils the file, even after good entries.
    QByteArray spoiled = fileBytes(fixture("chrome-export.har"));
    // Inserts an entry with no request at index 0, ahead of the fixture's good entries. This
    // relies on the fixture spelling "entries": [ with exactly this spacing; without a match
    // nothing is replaced, the load succeeds, and the ASSERT below fails.
    spoiled.replace("\"entries\": [", "\"entries\": [{\"time\": 1},");
    const auto noRequest = loadHTTPArchive(write("spoiled.har", spoiled));
    ASSERT_FALSE(noRequest);
    const auto& error = std::get<HARCodingError>(noRequest.error());
    // The error path points at the missing key, so the whole file fails on one bad entry.
    EXPECT_EQ(error.pathString(), "log.entries[0].request");

    // Has no creator and no entries, yet it still loads.
    const auto empty =
        loadHTTPArchive(write("empty.har", R"({"log":{"version":"1.2","entries":[]}})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(flowsFromHAREntries(empty->log.entries).empty());
}

// Builds a minimal request whose method is optional (absent by default) and whose HTTP version is
// lower case, so the mapping's normalisation can be seen.
Entry::Request request(std::optional<QString> method = std::nullopt) {
    Entry::Request r;
    r.method = std::move(method);
    r.url = "http://a.test/x";
    r.httpVersion = "http/1.1";
    return r;
}

// Builds a response with a lower-case version and the given status, which may be absent.
Entry::Response response(std::optional<uint32_t> status) {
    Entry::Response r;
    r.httpVersion = "http/1.1";
    r.status = status;
    return r;
}

// Checks harEntryToSessionFlow field by field. The method and request version are upper-cased, the
// path is the full URL, a header with a null value becomes an empty string, and no response means
// harMissingResponseError.
TEST(HARImport, RecordMapping) {
    Entry entry;
    entry.request = request("post");
    entry.request.headers = std::vector<Entry::HeaderItem>{{"X-A", "1"}, {"X-Empty", std::nullopt}};
    auto record = harEntryToSessionFlow(entry);
    EXPECT_EQ(record.request.method, "POST");
    EXPECT_EQ(record.request.path, "http://a.test/x");
    EXPECT_EQ(record.request.message.httpVersion, "HTTP/1.1");
    ASSERT_EQ(record.request.message.headers.size(), 2);
    EXPECT_EQ(record.request.message.headers[1].field, "X-Empty");
    EXPECT_EQ(record.request.message.headers[1].value, "");
    EXPECT_EQ(record.request.message.body, defaultSessionBody());
    EXPECT_FALSE(record.response);
    EXPECT_EQ(record.error, harMissingResponseError);
    EXPECT_FALSE(record.originFileName);

    entry.request = request();
    // An entry with no method maps to GET.
    EXPECT_EQ(harEntryToSessionFlow(entry).request.method, "GET");

    // A missing status and a status of 0 are both treated as no response at all.
    for (const std::optional<uint32_t> unusable :
         {std::optional<uint32_t>(), std::optional<uint32_t>(0)}) {
        entry.response = response(unusable);
        record = harEntryToSessionFlow(entry);
        EXPECT_FALSE(record.response);
        EXPECT_EQ(record.error, harMissingResponseError);
    }

    entry.response = response(200);
    entry.response->statusText = "Fine";
    record = harEntryToSessionFlow(entry);
    ASSERT_TRUE(record.response);
    EXPECT_FALSE(record.error);
    // The reason comes from the status table, so statusText "Fine" is ignored; the response
    // version stays lower case, unlike the request's.
    EXPECT_EQ(record.response->reason, "OK");
    EXPECT_EQ(record.response->message.httpVersion, "http/1.1");
    EXPECT_EQ(record.response->message.body, defaultSessionBody());
    EXPECT_FALSE(record.response->webSocket);

    entry.response = response(599);
    // A status with no table phrase gets the reason "Unknown".
    EXPECT_EQ(harEntryToSessionFlow(entry).response->reason, "Unknown");

    // A body written without its text is known by its size alone: a streamed body of that many
    // bytes, not an empty one. A size of 0, or a text, is an ordinary body.
    using BodyType = WendaxSession::Flow::HttpMessage::Body::Type;
    // Rows 1 and 2 have a positive size but no text, or an empty text, so they become streamed
    // bodies counting 12582912 and 73 bytes. A size of 0 or -1, or a present text, gives a normal
    // body with no count.
    const struct {
        std::optional<int64_t> size;
        std::optional<QString> text;
        BodyType type;
        std::optional<int64_t> count;
    } contents[] = {
        {12582912, std::nullopt, BodyType::streamed, 12582912},
        {73, QString(), BodyType::streamed, 73},
        {0, std::nullopt, BodyType::normal, std::nullopt},
        {-1, std::nullopt, BodyType::normal, std::nullopt},
        {2, QStringLiteral("ok"), BodyType::normal, std::nullopt},
    };
    for (const auto& c : contents) {
        entry.response = response(200);
        entry.response->content =
            Entry::Response::Content{c.size, std::nullopt, "video/mp4", c.text, std::nullopt};
        const auto message = harEntryToSessionFlow(entry).response->message;
        // value_or(-2) only labels a failing row; every row here has a size.
        EXPECT_EQ(message.body->type, c.type) << c.size.value_or(-2);
        EXPECT_EQ(message.countOfTransmittedBodyBytes, c.count) << c.size.value_or(-2);
    }
}

// One case for harContentBody or harPostDataBody, with the bytes expected from the given text.
struct BodyCase {
    const char* name;
    std::optional<QString> mimeType;
    std::optional<QString> text;
    // Only harContentBody takes an encoding; rows with content false leave it empty.
    std::optional<QString> encoding; // content only
    bool content;                    // harContentBody rather than harPostDataBody
    QByteArray bytes;
    std::optional<QString> header = std::nullopt; // the message's Content-Type header
    // Stated lengths are tried in order, and the first one that matches a candidate reading
    // decides.
    std::vector<qint64> lengths = {};             // lengths the entry states, first first
    // Defaults to other; mitmproxy rows set it to apply that writer's Latin-1 reading.
    HARWriter writer = HARWriter::other;
};

class HARBodies : public testing::TestWithParam<BodyCase> {};

TEST_P(HARBodies, TextBecomesBytes) {
    const BodyCase& c = GetParam();
    // Builds the context from the case's header, lengths and writer.
    const HARBodyContext context{c.header, c.lengths, c.writer, true};
    // Post data has no encoding parameter, so the case's encoding only reaches harContentBody.
    const auto body = c.content ? harContentBody(c.mimeType, c.text, c.encoding, context)
                                : harPostDataBody(c.mimeType, c.text, context);
    // Every row expects a normal body; streamed bodies only come from record mapping with no text.
    EXPECT_EQ(body.type, WendaxSession::Flow::HttpMessage::Body::Type::normal);
    EXPECT_EQ(body.data.toHex(' '), c.bytes.toHex(' ')) << c.name;
}

const QString cafe = QStringLiteral("café");
const QString euro = QStringLiteral("5 €");
// A high surrogate on its own, outside the range U+DC80 to U+DCFF that carries escaped bytes.
const QString loneSurrogate = QString(QChar(0xD800));

// Worked rows: "café" is 4 bytes in Latin-1 and 5 in UTF-8, so stated length {4} picks Latin-1,
// and {7, 5, 4} picks UTF-8 because 7 matches neither and 5 comes first. "Ã©" is 4 UTF-8 bytes or
// 2 byte-per-character bytes, so {4} picks UTF-8 and {3} leaves the default reading. In "a lone
// surrogate" the lone U+D800 becomes EF BF BD while U+DC81 escapes back to byte 81.
INSTANTIATE_TEST_SUITE_P(
    Table, HARBodies,
    testing::Values(
        // Without a charset a text type is UTF-8, which is how browsers send it and the flow
        // model reads it back; any other type, or none, is the Latin-1 reading of bytes that
        // have no text, unless Latin-1 cannot hold the text.
        BodyCase{"no charset", "text/plain", cafe, {}, false, "caf\xC3\xA9"},
        BodyCase{
            "json without a charset", "application/problem+json", cafe, {}, true, "caf\xC3\xA9"},
        BodyCase{"octet-stream", "application/octet-stream", cafe, {}, false, "caf\xE9"},
        BodyCase{"multipart",
                 "multipart/form-data; boundary=x",
                 QStringLiteral("\u00ff\u0080"),
                 {},
                 false,
                 "\xFF\x80"},
        BodyCase{"octet-stream beyond Latin-1",
                 "application/octet-stream",
                 euro,
                 {},
                 false,
                 "5 \xE2\x82\xAC"},
        BodyCase{"type only in the header", "", cafe, {}, true, "caf\xE9", "image/png"},
        // A charset the model does not decode still names the bytes the writer had.
        BodyCase{"latin-1 charset", "text/plain; charset=iso-8859-1", cafe, {}, false, "caf\xE9"},
        BodyCase{"windows-1252 only in the header",
                 "text/plain",
                 QStringLiteral("€ “q”"),
                 {},
                 true,
                 "\x80 \x93q\x94",
                 "text/plain; charset=windows-1252"},
        BodyCase{"latin-1 that cannot hold it",
                 "text/plain; charset=latin1",
                 euro,
                 {},
                 false,
                 "5 \xE2\x82\xAC"},
        BodyCase{"charset no converter knows",
                 "text/plain; charset=x-none",
                 cafe,
                 {},
                 false,
                 "caf\xC3\xA9"},
        BodyCase{"charset only in the header",
                 "text/html",
                 QStringLiteral("中文"),
                 {},
                 false,
                 "\xD6\xD0\xCE\xC4",
                 "text/html; charset=GBK"},
        BodyCase{"mime type charset before the header's",
                 "text/html; charset=utf-8",
                 QStringLiteral("中文"),
                 {},
                 true,
                 "\xE4\xB8\xAD\xE6\x96\x87",
                 "text/html; charset=gbk"},
        BodyCase{"charset utf-8", "text/plain; charset=utf-8", cafe, {}, false, "caf\xC3\xA9"},
        BodyCase{"charset in quotes and capitals",
                 "text/plain; Charset=\"UTF-8\"",
                 cafe,
                 {},
                 false,
                 "caf\xC3\xA9"},
        BodyCase{
            "outside Latin-1 falls back to UTF-8", "text/plain", euro, {}, false, "5 \xE2\x82\xAC"},
        BodyCase{"no mime type", {}, cafe, {}, false, "caf\xE9"},
        BodyCase{"unparsable mime type", "not a type", cafe, {}, false, "caf\xE9"},
        BodyCase{"gbk",
                 "text/plain; charset=gbk",
                 QStringLiteral("中文"),
                 {},
                 false,
                 "\xD6\xD0\xCE\xC4"},
        BodyCase{"us-ascii that cannot hold it",
                 "text/plain; charset=us-ascii",
                 cafe,
                 {},
                 false,
                 "caf\xC3\xA9"},
        BodyCase{"no text", "text/plain", {}, {}, false, ""},
        // Lone U+DC80..U+DCFF carry the bytes the writer could not decode; other text stays.
        BodyCase{"escaped bytes come back",
                 "text/plain",
                 QStringLiteral("caf\u00e9 ") + QChar(0xDCFF) + QChar(0xDC80) + u'!',
                 {},
                 false,
                 "caf\xC3\xA9 \xFF\x80!"},
        BodyCase{"escaped bytes next to latin-1 text",
                 "text/plain; charset=iso-8859-1",
                 cafe + QChar(0xDCFE),
                 {},
                 true,
                 "caf\xE9\xFE"},
        BodyCase{"a surrogate pair is not an escape",
                 "text/plain",
                 QString(QChar(0xDBFF)) + QChar(0xDC80),
                 {},
                 false,
                 "\xF4\x8F\xB2\x80"},
        BodyCase{"a lone surrogate never empties the body",
                 "text/plain",
                 u'a' + loneSurrogate + u'b' + QChar(0xDC81),
                 {},
                 false,
                 "a\xEF\xBF\xBD"
                 "b\x81"},
        BodyCase{"BASE64 in capitals", "text/plain", "aGk=", "BASE64", true, "hi"},
        BodyCase{"Base64 text without encoding", "text/plain", "aGk=", {}, true, "aGk="},
        BodyCase{"Base64 broken into lines", {}, "aGVs\r\nbG8=\r\n", "base64", true, "hello"},
        BodyCase{"Base64 without padding", {}, "aGk", "base64", true, "hi"},
        BodyCase{"URL-safe Base64", {}, "-_-_", "base64", true, "\xFB\xFF\xBF"},
        BodyCase{"text that is not Base64", "text/plain", "not base64!", "base64", true,
                 "not base64!"},
        BodyCase{"padding in the middle is not Base64", {}, "aGk=aGk=", "base64", true, "aGk=aGk="},
        BodyCase{"Base64 of a non-ASCII text falls to UTF-8", "text/plain", cafe, "base64", true,
                 "caf\xC3\xA9"},
        BodyCase{"empty Base64", {}, "", "base64", true, ""},
        BodyCase{"content without encoding uses the charset",
                 "text/html; charset=utf-8",
                 cafe,
                 {},
                 true,
                 "caf\xC3\xA9"},
        BodyCase{"content without text", "image/png", {}, "base64", true, ""},
        // A text can be the byte-per-character reading of bytes the writer had no charset for.
        // Bytes that read back in the charset with a multi-byte sequence are that reading's.
        BodyCase{"windows-1252 reading of UTF-8",
                 "text/plain",
                 QStringLiteral("Ã¼ÃŸ"),
                 {},
                 true,
                 "\xC3\xBC\xC3\x9F"},
        BodyCase{"Latin-1 reading of GBK",
                 "text/plain; charset=gbk",
                 QStringLiteral("ÖÐÎÄ!"),
                 {},
                 false,
                 "\xD6\xD0\xCE\xC4!"},
        BodyCase{"a reading that is no UTF-8 is text",
                 "text/plain",
                 QStringLiteral("Ã©Ã"),
                 {},
                 false,
                 "\xC3\x83\xC2\xA9\xC3\x83"},
        // A length the entry states settles what the text cannot, in its order.
        BodyCase{"length of the Latin-1 bytes", "text/plain", cafe, {}, true, "caf\xE9", {}, {4}},
        BodyCase{"length of the text in UTF-8",
                 "text/plain",
                 QStringLiteral("Ã©"),
                 {},
                 false,
                 "\xC3\x83\xC2\xA9",
                 {},
                 {4}},
        BodyCase{"the first length that tells",
                 "text/plain",
                 cafe,
                 {},
                 false,
                 "caf\xC3\xA9",
                 {},
                 {7, 5, 4}},
        BodyCase{"a length neither has tells nothing",
                 "text/plain",
                 QStringLiteral("Ã©"),
                 {},
                 true,
                 "\xC3\xA9",
                 {},
                 {3}},
        // mitmproxy writes every text but JSON as Latin-1.
        BodyCase{"mitmproxy text",
                 "text/plain",
                 cafe,
                 {},
                 false,
                 "caf\xE9",
                 {},
                 {},
                 HARWriter::mitmproxy},
        BodyCase{"mitmproxy JSON",
                 "application/json",
                 cafe,
                 {},
                 true,
                 "caf\xC3\xA9",
                 {},
                 {},
                 HARWriter::mitmproxy},
        // ...where the Content-Type names no charset and the text declares none.
        BodyCase{"mitmproxy text with a charset",
                 "text/plain; charset=utf-8",
                 cafe,
                 {},
                 false,
                 "caf\xC3\xA9",
                 {},
                 {},
                 HARWriter::mitmproxy},
        BodyCase{"mitmproxy HTML declaring its charset",
                 "text/html",
                 QStringLiteral("<meta charset=\"utf-8\">caf\u00e9"),
                 {},
                 true,
                 "<meta charset=\"utf-8\">caf\xC3\xA9",
                 {},
                 {},
                 HARWriter::mitmproxy},
        BodyCase{"mitmproxy text beyond Latin-1",
                 "text/plain",
                 QStringLiteral("5 €"),
                 {},
                 true,
                 "5 \xE2\x82\xAC",
                 {},
                 {},
                 HARWriter::mitmproxy}),
    [](const testing::TestParamInfo<BodyCase>& info) {
        // The name is the row's name with every character other than a letter or digit turned into
        // '_'. Row names must therefore stay unique after that change.
        std::string name;
        for (const char ch : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// Content-Length counts the body only where no coding stands between them.
TEST(HARImport, StatedLengths) {
    // Each row gives an entry's headers and its content size, and the lengths harBodyContext
    // should derive from them, in order.
    const struct {
        const char* name;
        std::vector<Entry::HeaderItem> headers;
        std::optional<int64_t> size;
        std::vector<qint64> lengths;
    } cases[] = {
        {"header, then size", {{"Content-Length", " 20 "}}, 20, {20, 20}},
        {"gzip", {{"Content-Length", "20"}, {"Content-Encoding", "gzip"}}, 26, {26}},
        {"identity", {{"content-encoding", "identity"}, {"content-length", "20"}}, -1, {20}},
        {"chunked", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "20"}}, {}, {}},
        {"two that differ", {{"Content-Length", "20"}, {"Content-Length", "21"}}, {}, {}},
        {"not a number", {{"Content-Length", "+20"}, {"Content-Length", "+20"}}, {}, {}},
    };
    for (const auto& c : cases) {
        // Worked rows: " 20 " is trimmed and the size 20 follows it, giving {20, 20}. With gzip
        // only the size 26 counts. With identity the header's 20 counts and size -1 is dropped.
        // Chunked transfer, two different values, or "+20" all give no length.
        const auto context = harBodyContext(c.headers, c.size);
        EXPECT_EQ(context.statedLengths, c.lengths) << c.name;
    }
}

// Describes one entry's time, timings, start and response presence, and the dates expected from
// them.
struct TimingCase {
    const char* name;
    bool startGiven;
    // An outer nullopt means the key is absent, while a held null means the JSON says null; the
    // two are kept apart.
    std::optional<Nullable<double>> time;
    std::optional<Entry::Timings> timings;
    bool hasResponse;
    // Offsets from the start in milliseconds; none when the date stays unset.
    std::optional<double> requestEnd, headDate, responseEnd;
};

// Wraps a millisecond value as a present, non-null JSON number.
std::optional<Nullable<double>> ms(double v) {
    return Nullable<double>::some(v);
}
// A key given as JSON null, as distinct from an absent key.
const std::optional<Nullable<double>> nullValue = Nullable<double>::null();

class HARTimings : public testing::TestWithParam<TimingCase> {};

// Builds one entry from the case, converts it, and compares each derived date with start plus the
// expected offset.
TEST_P(HARTimings, BecomeDates) {
    const TimingCase& c = GetParam();
    const double start = unixSeconds("2026-12-14T12:00:00.000Z");
    Entry entry;
    entry.request = request();
    // Without startedDateTime no date can be placed, so every expected date is unset in that case.
    if (c.startGiven)
        entry.startedDateTime = Nullable<HTTPArchive::Date>::some(Date::fromUnixSeconds(start));
    entry.time = c.time;
    entry.timings = c.timings;
    if (c.hasResponse)
        entry.response = response(200);
    const auto flows = flowsFromHAREntries({entry});
    ASSERT_EQ(flows.size(), 1);
    const Flow& flow = *flows[0];

    // Turns a millisecond offset into absolute seconds, for example 750 ms into start + 0.75; no
    // offset means the date must stay unset.
    const auto at = [&](std::optional<double> offset) -> std::optional<double> {
        if (!offset)
            return std::nullopt;
        return start + *offset / 1000.0;
    };
    // The request start is exactly the given start whenever one is given.
    expectDate(flow.request()->startDate(), c.startGiven ? std::optional(start) : std::nullopt,
               "request start");
    expectDate(flow.request()->endDate(), at(c.requestEnd), "request end");
    if (c.hasResponse) {
        ASSERT_TRUE(flow.response());
        expectDate(flow.response()->headDate(), at(c.headDate), "head");
        expectDate(flow.response()->endDate(), at(c.responseEnd), "response end");
    } else {
        EXPECT_FALSE(flow.response());
    }
}

// Worked rows: full timings of send 250, wait 500 and receive 250 place the request end at 250,
// the head at 750 and the end at 1000, ignoring time 5000. Without wait, the end comes from time
// and the head stays unset. Negative timings other than -1 add up, giving -2, -4 and -6. Ends of
// 1e300 ms, or a receive of 8.7e15 ms, leave that date unset.
INSTANTIATE_TEST_SUITE_P(
    Table, HARTimings,
    testing::Values(
        TimingCase{"full timings", true, ms(5000), Entry::Timings{ms(250), ms(500), ms(250)}, true,
                   250, 750, 1000},
        TimingCase{"no wait uses time",
                   true,
                   ms(1000),
                   Entry::Timings{ms(250), {}, ms(250)},
                   true,
                   250,
                   {},
                   1000},
        TimingCase{"no wait and no time",
                   true,
                   {},
                   Entry::Timings{ms(250), {}, ms(250)},
                   true,
                   250,
                   {},
                   {}},
        TimingCase{"null timings and a time",
                   true,
                   ms(1000),
                   Entry::Timings{nullValue, nullValue, nullValue},
                   true,
                   {},
                   {},
                   1000},
        TimingCase{"no timings record", true, ms(40), {}, true, {}, {}, 40},
        TimingCase{"no start",
                   false,
                   ms(1000),
                   Entry::Timings{ms(250), ms(500), ms(250)},
                   true,
                   {},
                   {},
                   {}},
        TimingCase{"no response",
                   true,
                   ms(1000),
                   Entry::Timings{ms(250), ms(500), ms(250)},
                   false,
                   250,
                   {},
                   {}},
        // -1 is "not known": no time passes, the request never ends before it starts.
        TimingCase{"minus one counts as zero", true, ms(-1), Entry::Timings{ms(-1), ms(-1), ms(-1)},
                   true, 0, 0, 0},
        TimingCase{"minus one time", true, ms(-1), Entry::Timings{ms(5), {}, {}}, true, 5, {}, 0},
        TimingCase{"other negative timings kept",
                   true,
                   {},
                   Entry::Timings{ms(-2), ms(-2), ms(-2)},
                   true,
                   -2,
                   -4,
                   -6},
        // A time no date can hold leaves the date unset rather than unwritable.
        TimingCase{"huge time", true, ms(1e300), Entry::Timings{ms(1), {}, {}}, true, 1, {}, {}},
        TimingCase{
            "huge receive", true, ms(5), Entry::Timings{ms(1), ms(1), ms(8.7e15)}, true, 1, 2, {}}),
    [](const testing::TestParamInfo<TimingCase>& info) {
        // Builds the name the same way as the body table, so TimingCase names must also stay
        // unique.
        std::string name;
        for (const char ch : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// Send is 0 with wait and receive null, so the request ends at the boundary start itself. The
// response end comes from time, and 1 ms later is past the range, so it stays unset.
TEST(HARImport, DatesAtTheEdgeOfTheRange) {
    // The last instant a script Date holds reads fine; anything past it stays unset.
    const auto archive = harJSONDecoder().decode(R"({"log":{"version":"1.2","entries":[
        {"startedDateTime":"+275760-09-13T00:00:00.000Z","time":1,
         "timings":{"send":0,"wait":null,"receive":null},
         "request":{"url":"http://a.test/","httpVersion":"HTTP/1.1"},
         "response":{"status":200,"httpVersion":"HTTP/1.1"}}]}})");
    // On a decode failure the archive's error message is printed.
    ASSERT_TRUE(archive) << archive.error().message().toStdString();
    const auto flows = flowsFromHAREntries(archive->log.entries);
    ASSERT_EQ(flows.size(), 1);
    EXPECT_TRUE(flows[0]->request()->startDate());
    EXPECT_TRUE(flows[0]->request()->endDate());
    EXPECT_FALSE(flows[0]->response()->endDate());
}

} // namespace
