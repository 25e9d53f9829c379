/*
 * Tests HAR export: each test describes flows as FlowShape values, builds them with makeFlow,
 * turns them into an HTTPArchive with archiveFromFlows under a chosen version and binary option,
 * and checks the entry fields, the JSON that harJSONEncoder writes, or the verdict of
 * test::harValidatorVerdict. Round-trip tests decode the written bytes with harJSONDecoder,
 * rebuild flows with flowsFromHAREntries and compare bodies, headers and dates with the flows they
 * came from. FlowShape's defaults make one complete GET with a 200 text response and dates 10.0,
 * 10.25, 10.75 and 11.0, so most tests change only the fields they check.
 */
#include "Core/Flow.h"
#include "formats/HARCoding.h"
#include "formats/HARExport.h"
#include "formats/HARImport.h"
#include "tests/support/HarValidator.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wendax;
using Entry = HTTPArchive::Log::Entry;
using Version = HTTPArchive::ExportOptions::Version;
using Binary = HTTPArchive::ExportOptions::BinaryOption;

namespace {

// Binary body used with Content-Type image/png; tests compare it only by its bytes, its size and
// its base64 form.
const QByteArray pngBytes = QByteArray::fromHex(
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c4944415408d763"
    "f8cfc0000003010100c9fe92ef0000000049454e44ae426082");

// One flow as plain values for makeFlow. An unset body leaves that message without a body, which
// the export treats as still arriving; an unset status makes a flow with no response at all.
struct FlowShape {
    QString url = "http://127.0.0.1:8080/a?x=1&y";
    QString method = "GET";
    HttpHeaderCollection requestHeaders{{{"Host", "127.0.0.1:8080"}}};
    // An empty but present body, so the default request is complete; RequestFields shows it writes
    // bodySize 0 and no postData.
    std::optional<QByteArray> requestBody = QByteArray();
    std::optional<quint32> status = 200;
    HttpHeaderCollection responseHeaders{{{"Content-Type", "text/plain; charset=utf-8"}}};
    std::optional<QByteArray> responseBody = QByteArray("hello");
    // Seconds since 1970; none leaves the date unset.
    std::optional<double> start = 10.0, requestEnd = 10.25, headDate = 10.75, responseEnd = 11.0;
};

// Maps an unset time to an unset Date, so makeFlow's setters clear that date rather than skip it.
std::optional<Date> date(std::optional<double> unix) {
    if (!unix)
        return std::nullopt;
    return Date::fromUnixSeconds(*unix);
}

// Every flow gets id 1. Dates are always set, even when unset in the shape, and the response, its
// body and its two dates are made only when a status is given.
std::shared_ptr<Flow> makeFlow(const FlowShape& shape) {
    auto request = FlowHttpRequest::make(shape.url, shape.method, shape.requestHeaders, "HTTP/1.1");
    auto flow = Flow::make(1, request);
    if (shape.requestBody)
        request->setBody(FlowBody::make(*shape.requestBody, request.get()));
    request->setStartDate(date(shape.start));
    request->setEndDate(date(shape.requestEnd));
    // The reason text is always "OK", whatever the status; ResponseContent relies on this for its
    // 302.
    if (shape.status) {
        auto response =
            FlowHttpResponse::make(*shape.status, shape.responseHeaders, "OK", "HTTP/1.1");
        flow->setResponse(response);
        if (shape.responseBody)
            response->setBody(FlowBody::make(*shape.responseBody, response.get()));
        response->setHeadDate(date(shape.headDate));
        response->setEndDate(date(shape.responseEnd));
    }
    return flow;
}

// Defaults to HAR 1.2 with binary included, so a binary response body is exported unless a test
// asks for another version.
HTTPArchive exportOne(const FlowShape& shape, Version version = Version::v1_2(Binary::include)) {
    return archiveFromFlows({makeFlow(shape)}, HTTPArchive::ExportOptions{version});
}

// An export with no flows still writes a log holding the version text, an empty entry list and a
// creator taken from the application's name and version.
TEST(HARExport, LogVersionAndCreator) {
    for (const auto& [version, text] :
         {std::pair{Version::v1_1(), "1.1"}, std::pair{Version::v1_2(Binary::exclude), "1.2"},
          std::pair{Version::v1_2(Binary::include), "1.2"}}) {
        const HTTPArchive archive = archiveFromFlows({}, HTTPArchive::ExportOptions{version});
        EXPECT_EQ(archive.log.version, text);
        EXPECT_TRUE(archive.log.entries.empty());
        ASSERT_TRUE(archive.log.creator);
        EXPECT_EQ(archive.log.creator->name, QCoreApplication::applicationName());
        EXPECT_EQ(archive.log.creator->version, QCoreApplication::applicationVersion());
        const auto bytes = harJSONEncoder().encode(archive);
        ASSERT_TRUE(bytes);
        const QJsonObject log = QJsonDocument::fromJson(*bytes).object()["log"].toObject();
        // QJsonObject::keys returns the keys sorted, so this checks which keys are written, not
        // their order; any further key in log fails it.
        EXPECT_EQ(log.keys(), (QStringList{"creator", "entries", "version"}));
    }
}

// Which flows become entries.
TEST(HARExport, FlowsThatCannotBeDescribedAreLeftOut) {
    // name labels a failure, shape changes a default FlowShape, and entry says whether exactly one
    // entry is expected.
    struct Case {
        const char* name;
        std::function<void(FlowShape&)> shape;
        Version version;
        bool entry;
    };
    // Turns the default text response into the binary body, which only HAR 1.2 with binary
    // included can hold.
    const auto binary = [](FlowShape& s) {
        s.responseHeaders = HttpHeaderCollection{{{"Content-Type", "image/png"}}};
        s.responseBody = pngBytes;
    };
    // Read together: a flow with no response is kept, a flow whose request or response body is
    // missing is left out, an empty body counts as complete, and a binary response is kept only
    // with Version::v1_2(Binary::include).
    const std::vector<Case> cases{
        {"request still arriving", [](FlowShape& s) { s.requestBody.reset(); }, Version::v1_1(),
         false},
        {"request still arriving, no response",
         [](FlowShape& s) {
             s.requestBody.reset();
             s.status.reset();
         },
         Version::v1_1(), false},
        {"no response", [](FlowShape& s) { s.status.reset(); }, Version::v1_1(), true},
        {"response still arriving", [](FlowShape& s) { s.responseBody.reset(); }, Version::v1_1(),
         false},
        {"empty response body", [](FlowShape& s) { s.responseBody = QByteArray(); },
         Version::v1_1(), true},
        {"text body 1.1", [](FlowShape&) {}, Version::v1_1(), true},
        {"text body 1.2 exclude", [](FlowShape&) {}, Version::v1_2(Binary::exclude), true},
        {"binary 1.2 include", binary, Version::v1_2(Binary::include), true},
        {"binary 1.2 exclude", binary, Version::v1_2(Binary::exclude), false},
        {"binary 1.1", binary, Version::v1_1(), false},
    };
    // Each case starts from the defaults, so only its lambda differs from a complete text GET.
    for (const Case& c : cases) {
        FlowShape shape;
        c.shape(shape);
        EXPECT_EQ(exportOne(shape, c.version).log.entries.size(), c.entry ? 1u : 0u) << c.name;
    }
}

TEST(HARExport, ResponseContent) {
    FlowShape binary;
    binary.responseHeaders = HttpHeaderCollection{{{"Content-Type", "image/png"}}};
    binary.responseBody = pngBytes;
    // A binary body is written as base64 with encoding "base64", while size stays the raw byte
    // count, not the length of the base64 text.
    const Entry::Response::Content image = *exportOne(binary).log.entries.at(0).response->content;
    EXPECT_EQ(image.text, QString::fromLatin1(pngBytes.toBase64()));
    EXPECT_EQ(image.encoding, "base64");
    EXPECT_EQ(image.size, pngBytes.size());
    EXPECT_EQ(image.mimeType, "image/png");
    EXPECT_FALSE(image.compression);

    // A text body is written as the text itself with no encoding, the same in 1.1 and 1.2.
    for (const Version version : {Version::v1_1(), Version::v1_2(Binary::include)}) {
        const Entry::Response::Content text =
            *exportOne({}, version).log.entries.at(0).response->content;
        EXPECT_EQ(text.text, "hello");
        EXPECT_FALSE(text.encoding);
    }

    // An empty body with no headers still gives content: size 0, no text, an empty mime type, and
    // empty redirectURL and cookies rather than absent ones.
    FlowShape empty;
    empty.responseBody = QByteArray();
    empty.responseHeaders = HttpHeaderCollection();
    const Entry::Response response = *exportOne(empty).log.entries.at(0).response;
    EXPECT_EQ(response.content->size, 0);
    EXPECT_FALSE(response.content->text);
    EXPECT_FALSE(response.content->encoding);
    EXPECT_EQ(response.content->mimeType, "");
    EXPECT_EQ(response.redirectURL, "");
    EXPECT_EQ(response.cookies, std::vector<Entry::Cookie>{});

    FlowShape redirect;
    redirect.status = 302;
    // Two Location headers that differ only in case: redirectURL takes the first one, "/first", so
    // the header name is matched without regard to case.
    redirect.responseHeaders = HttpHeaderCollection{
        {{"LOCATION", "/first"}, {"Location", "/second"}, {"Set-Cookie", "a=1"}}};
    const Entry::Response moved = *exportOne(redirect).log.entries.at(0).response;
    EXPECT_EQ(moved.redirectURL, "/first");
    EXPECT_EQ(moved.status, 302u);
    EXPECT_EQ(moved.statusText, "OK") << "the recorded reason";
    // All three headers are kept, Set-Cookie included, even though no cookie entries are made from
    // it.
    EXPECT_EQ(moved.headers->size(), 3u);
    EXPECT_EQ(moved.cookies, std::vector<Entry::Cookie>{}) << "cookies are never split out";
}

TEST(HARExport, RequestFields) {
    FlowShape get;
    get.requestHeaders = HttpHeaderCollection{
        {{"Host", "h"}, {"Cookie", "a=1"}, {"X-Name", "J\xC3\xBCrgen"}, {"X-Raw", "\xFF\xE9"}}};
    // Cookie and custom headers pass through as header items in their sent order.
    const Entry::Request plain = exportOne(get).log.entries.at(0).request;
    EXPECT_EQ(plain.method, "GET");
    EXPECT_EQ(plain.url, "http://127.0.0.1:8080/a?x=1&y");
    EXPECT_EQ(plain.httpVersion, "HTTP/1.1");
    EXPECT_EQ(plain.cookies, std::vector<Entry::Cookie>{});
    // Header bytes that are not UTF-8 are read as Latin-1 rather than turned into U+FFFD.
    EXPECT_EQ(plain.headers, (std::vector<Entry::HeaderItem>{{"Host", "h"},
                                                             {"Cookie", "a=1"},
                                                             {"X-Name", QStringLiteral("Jürgen")},
                                                             {"X-Raw", QStringLiteral("ÿé")}}));
    // The default body is present but empty, so bodySize is 0 rather than unknown.
    EXPECT_EQ(plain.bodySize, 0);
    EXPECT_FALSE(plain.postData) << "an empty body writes no postData";
    // "x=1&y" gives x with "1" and y with an empty value; a name without "=" becomes an empty
    // string here, unlike in form params below.
    EXPECT_EQ(plain.queryString,
              (std::vector<Entry::Request::QueryStringItem>{{"x", "1"}, {"y", ""}}));
    // Decoded as a server reads a query: "+" is a space, an encoded "+" is a plus.
    FlowShape plus;
    plus.url = "http://127.0.0.1/s?q=a+b&c%2Bd=%2B&e=caf%C3%A9+x&f";
    EXPECT_EQ(exportOne(plus).log.entries.at(0).request.queryString,
              (std::vector<Entry::Request::QueryStringItem>{
                  {"q", "a b"}, {"c+d", "+"}, {"e", QStringLiteral("café x")}, {"f", ""}}));
    // headerSize is worked out from the request head rather than left unknown, so it is positive
    // for any request with headers.
    EXPECT_GT(*plain.headerSize, 0);

    // A URL with no "?" gives an empty list, not an absent one.
    FlowShape noQuery;
    noQuery.url = "http://127.0.0.1/";
    EXPECT_EQ(exportOne(noQuery).log.entries.at(0).request.queryString,
              std::vector<Entry::Request::QueryStringItem>{});

    // A one-byte body with no Content-Type still writes postData, with an empty mime type, the
    // body as text, and no params since it is not a form.
    FlowShape oneByte;
    oneByte.method = "POST";
    oneByte.requestBody = QByteArray("x");
    const auto postData = exportOne(oneByte).log.entries.at(0).request.postData;
    ASSERT_TRUE(postData);
    EXPECT_EQ(postData->mimeType, "") << "no content-type header";
    EXPECT_EQ(postData->text, "x");
    EXPECT_FALSE(postData->params) << "not a form";

    // With the urlencoded form type, "a=1&b" becomes params a with "1" and b with no value at all,
    // while text keeps the body unchanged.
    FlowShape form;
    form.method = "POST";
    form.requestHeaders =
        HttpHeaderCollection{{{"Content-Type", "application/x-www-form-urlencoded"}}};
    form.requestBody = QByteArray("a=1&b");
    const auto formData = *exportOne(form).log.entries.at(0).request.postData;
    EXPECT_EQ(formData.mimeType, "application/x-www-form-urlencoded");
    EXPECT_EQ(formData.params, (std::vector<Entry::Request::PostData::Param>{
                                   {"a", "1", std::nullopt, std::nullopt},
                                   {"b", std::nullopt, std::nullopt, std::nullopt}}));
    EXPECT_EQ(formData.text, "a=1&b");
    // Values as the server reads them; the text stays as sent.
    form.requestBody = QByteArray("q=two+words&r=1%2B1");
    const auto plusData = *exportOne(form).log.entries.at(0).request.postData;
    EXPECT_EQ(plusData.params, (std::vector<Entry::Request::PostData::Param>{
                                   {"q", "two words", std::nullopt, std::nullopt},
                                   {"r", "1+1", std::nullopt, std::nullopt}}));
    EXPECT_EQ(plusData.text, "q=two+words&r=1%2B1");

    // A body that is not UTF-8 is written one character per byte as Latin-1, NUL included, so each
    // of the three bytes maps to one code point.
    FlowShape binary;
    binary.method = "PUT";
    binary.requestBody = QByteArray("\xFF\x00\xE9", 3);
    const auto binaryData = *exportOne(binary).log.entries.at(0).request.postData;
    EXPECT_EQ(binaryData.text, QString::fromLatin1(QByteArray("\xFF\x00\xE9", 3)));
}

TEST(HARExport, Timings) {
    // Default dates 10.0, 10.25, 10.75 and 11.0 give send 250 ms, wait 500 ms, receive 250 ms, and
    // time 1000 ms from start to response end.
    const Entry entry = exportOne({}).log.entries.at(0);
    ASSERT_TRUE(entry.startedDateTime);
    EXPECT_NEAR(entry.startedDateTime->value().unixSeconds(), 10.0, 1e-6);
    EXPECT_NEAR(entry.time->value(), 1000, 1e-6);
    EXPECT_NEAR(entry.timings->send->value(), 250, 1e-6);
    EXPECT_NEAR(entry.timings->wait->value(), 500, 1e-6);
    EXPECT_NEAR(entry.timings->receive->value(), 250, 1e-6);
    EXPECT_TRUE(entry.cache);

    FlowShape failed; // complete request, then an error before any response
    failed.status.reset();
    // With no response, the entry gets defaultHARResponse: status 0, and -1 for the header size
    // and compression that are unknown.
    const Entry noResponse = exportOne(failed).log.entries.at(0);
    EXPECT_EQ(*noResponse.response, defaultHARResponse());
    EXPECT_EQ(noResponse.response->status, 0u);
    EXPECT_EQ(noResponse.response->headerSize, -1);
    EXPECT_EQ(noResponse.response->content->compression, -1);
    // Required times that are not known are 0: null would make the file invalid. Without an end
    // the entry lasts as long as its timings.
    EXPECT_EQ(noResponse.timings->wait->value(), 0);
    EXPECT_EQ(noResponse.timings->receive->value(), 0);
    EXPECT_NEAR(noResponse.timings->send->value(), 250, 1e-6);
    EXPECT_NEAR(noResponse.time->value(), 250, 1e-6);

    FlowShape unstarted;
    unstarted.start.reset();
    // With no start, startedDateTime falls to the request end 10.25; send is then 0, wait is 10.75
    // - 10.25 = 500 ms, and time is 11.0 - 10.25 = 750 ms.
    const Entry noStart = exportOne(unstarted).log.entries.at(0);
    // HAR readers require a start: the flow starts at its next known moment.
    ASSERT_TRUE(noStart.startedDateTime && noStart.startedDateTime->isSome());
    EXPECT_NEAR(noStart.startedDateTime->value().unixSeconds(), 10.25, 1e-6);
    EXPECT_EQ(noStart.timings->send->value(), 0);
    EXPECT_NEAR(noStart.timings->wait->value(), 500, 1e-6);
    EXPECT_NEAR(noStart.time->value(), 750, 1e-6);

    // An open WebSocket has a head and no end: its time is its send and wait.
    const auto webSocket = makeFlow({});
    const auto upgraded = FlowHttpResponse::make(101, {}, "Switching Protocols", "HTTP/1.1",
                                                 std::make_shared<FlowWebSocket>());
    webSocket->setResponse(upgraded);
    upgraded->setBody(FlowBody::upgradedBody());
    upgraded->setHeadDate(Date::fromUnixSeconds(10.257));
    const Entry open = archiveFromFlows({webSocket}, HTTPArchive::ExportOptions{Version::v1_1()})
                           .log.entries.at(0);
    EXPECT_NEAR(open.timings->send->value(), 250, 1e-6);
    EXPECT_NEAR(open.timings->wait->value(), 7, 1e-3);
    EXPECT_EQ(open.timings->receive->value(), 0);
    EXPECT_NEAR(open.time->value(), 257, 1e-3);

    // Response end 9.0 before start 10.0 gives time 9.0 - 10.0 = -1000 ms; the value is not
    // clamped.
    FlowShape backwards; // clocks out of order are written as they are
    backwards.responseEnd = 9.0;
    EXPECT_NEAR(exportOne(backwards).log.entries.at(0).time->value(), -1000, 1e-6);
}

// A start that is missing, or that the script engine cannot hold, neither stops an export nor
// makes the file invalid: the entry starts at the flow's first writable moment, else at the
// Unix epoch.
TEST(HARExport, EveryEntryHasAWritableStart) {
    const double inf = std::numeric_limits<double>::infinity();
    // Each case lists the flow's four dates and the start expected in seconds; the fallback order
    // is start, request end, head, response end, then 0.
    const struct {
        std::optional<double> start, requestEnd, headDate, responseEnd;
        double expected;
    } cases[] = {
        {1e14, 10.25, 10.75, 11.0, 10.25},
        {-1e14, std::nullopt, 10.75, 11.0, 10.75},
        {inf, std::nullopt, std::nullopt, 11.0, 11.0},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.0},
        {std::nullopt, -1e14, inf, std::nullopt, 0.0},
    };
    for (const auto& c : cases) {
        FlowShape shape;
        shape.start = c.start;
        shape.requestEnd = c.requestEnd;
        shape.headDate = c.headDate;
        shape.responseEnd = c.responseEnd;
        const HTTPArchive archive = exportOne(shape);
        const Entry& entry = archive.log.entries.at(0);
        ASSERT_TRUE(entry.startedDateTime && entry.startedDateTime->isSome()) << c.expected;
        EXPECT_NEAR(entry.startedDateTime->value().unixSeconds(), c.expected, 1e-6);
        // Encoding must succeed even with the unwritable dates still on the flow, and the result
        // must pass the validator with a string start and a numeric time.
        const auto bytes = harJSONEncoder().encode(archive);
        ASSERT_TRUE(bytes) << bytes.error().message().toStdString();
        const QJsonObject written = QJsonDocument::fromJson(*bytes)
                                        .object()["log"]
                                        .toObject()["entries"]
                                        .toArray()[0]
                                        .toObject();
        EXPECT_TRUE(written["startedDateTime"].isString()) << c.expected;
        EXPECT_TRUE(written["time"].isDouble());
        EXPECT_EQ(test::harValidatorVerdict(*bytes), "valid") << c.expected;
    }
}

// Four flows used by the validation and round-trip tests: a JSON POST with a UTF-8 body, a binary
// image, a PUT of UTF-8 text with an empty 204 reply, and a 301 redirect with an empty body.
QList<std::shared_ptr<Flow>> sampleFlows() {
    FlowShape json;
    json.method = "POST";
    json.url = "https://api.example.test/v1/items?page=2";
    json.requestHeaders = HttpHeaderCollection{
        {{"Host", "api.example.test"}, {"Content-Type", "application/json; charset=utf-8"}}};
    json.requestBody = QByteArray("{\"name\":\"caf\xC3\xA9\"}");
    json.responseHeaders = HttpHeaderCollection{
        {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}}};
    json.responseBody = QByteArray("{\"id\":7}");
    FlowShape image;
    image.url = "https://cdn.example.test/logo.png";
    image.responseHeaders = HttpHeaderCollection{{{"Content-Type", "image/png"}}};
    image.responseBody = pngBytes;
    // Large times with sub-second parts; ExportThenImportGivesEqualFlows checks they come back
    // within half a millisecond.
    image.start = 1765704600.123;
    image.requestEnd = 1765704600.124;
    image.headDate = 1765704600.2;
    image.responseEnd = 1765704600.25;
    FlowShape upload;
    upload.method = "PUT";
    upload.url = "http://127.0.0.1:8080/notes/1";
    // UTF-8 text without a charset: must come back as the same bytes.
    upload.requestHeaders = HttpHeaderCollection{{{"Content-Type", "text/plain"}}};
    upload.requestBody = QByteArray("Gr\xC3\xBC\xC3\x9F"
                                    "e, caf\xC3\xA9");
    upload.status = 204;
    upload.responseHeaders = HttpHeaderCollection();
    upload.responseBody = QByteArray();
    FlowShape redirect;
    redirect.status = 301;
    redirect.responseHeaders = HttpHeaderCollection{{{"Location", "https://example.test/"}}};
    redirect.responseBody = QByteArray();
    return {makeFlow(json), makeFlow(image), makeFlow(upload), makeFlow(redirect)};
}

// Encodes every sample flow with binary included and expects the validator to accept the whole
// file.
TEST(HARExport, ValidatesAsHAR12) {
    const auto bytes = harJSONEncoder().encode(archiveFromFlows(
        sampleFlows(), HTTPArchive::ExportOptions{Version::v1_2(Binary::include)}));
    ASSERT_TRUE(bytes) << bytes.error().message().toStdString();
    EXPECT_EQ(test::harValidatorVerdict(*bytes), "valid");
}

// Flows that failed, that lack dates, or whose response was streamed still make a valid file.
TEST(HARExport, FailedAndStreamedFlowsValidate) {
    // No response and no request end: every time in this entry must come out as 0 rather than
    // null.
    FlowShape refused; // the request went out, nothing came back
    refused.status.reset();
    refused.requestEnd.reset();
    // No head date: wait and receive fall to 0, yet time still runs from 10.0 to 11.0, 1000 ms.
    FlowShape noHead;
    noHead.headDate.reset();
    FlowShape streamed;
    // The count is set before the streamed body; both sizes in the entry come from that count,
    // 123456, since no bytes are kept.
    auto streamedFlow = makeFlow(streamed);
    streamedFlow->response()->setCountOfTransmittedBodyBytes(123456);
    streamedFlow->response()->setBody(FlowBody::streamedBody());
    const HTTPArchive archive =
        archiveFromFlows({makeFlow(refused), makeFlow(noHead), streamedFlow},
                         HTTPArchive::ExportOptions{Version::v1_2(Binary::exclude)});
    // All three are kept even with binary excluded, so a streamed body is not left out as a
    // missing one.
    ASSERT_EQ(archive.log.entries.size(), 3u);
    const auto bytes = harJSONEncoder().encode(archive);
    ASSERT_TRUE(bytes) << bytes.error().message().toStdString();
    EXPECT_EQ(test::harValidatorVerdict(*bytes), "valid");

    const Entry& failed = archive.log.entries[0];
    for (const auto& time :
         {failed.time, failed.timings->send, failed.timings->wait, failed.timings->receive}) {
        ASSERT_TRUE(time && time->isSome());
        EXPECT_EQ(time->value(), 0);
    }
    EXPECT_EQ(archive.log.entries[1].timings->wait->value(), 0);
    EXPECT_EQ(archive.log.entries[1].timings->receive->value(), 0);
    EXPECT_NEAR(archive.log.entries[1].time->value(), 1000, 1e-6);

    // The bytes went through without being kept: their count, and no text.
    const Entry::Response& response = *archive.log.entries[2].response;
    EXPECT_EQ(response.bodySize, 123456);
    EXPECT_EQ(response.content->size, 123456);
    EXPECT_FALSE(response.content->text);
    EXPECT_FALSE(response.content->encoding);

    // Opened again, it is still a streamed body of that size, and exports the same.
    const auto decoded = harJSONDecoder().decode(*bytes);
    ASSERT_TRUE(decoded);
    const auto reopened = flowsFromHAREntries(decoded->log.entries);
    ASSERT_EQ(reopened.size(), 3);
    EXPECT_EQ(reopened[2]->response()->body(), FlowBody::streamedBody());
    EXPECT_EQ(reopened[2]->response()->countOfTransmittedBodyBytes(), 123456);
    EXPECT_EQ(archiveFromFlows(reopened, HTTPArchive::ExportOptions{Version::v1_1()})
                  .log.entries[2]
                  .response->bodySize,
              123456);
}

// A file another tool wrote comes back with the same bytes after import and export, in every
// version: the charsets the model does not decode are written as text in that charset.
TEST(HARExport, AnotherWritersFileRoundTripsByteForByte) {
    // The data file sits in the source tree; WENDAX_SOURCE_DIR is joined to the path at compile
    // time.
    const auto loaded = loadHTTPArchive(
        QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/har/python-proxy-export.har"));
    ASSERT_TRUE(loaded) << describe(loaded.error()).toStdString();
    const auto flows = flowsFromHAREntries(loaded->log.entries);
    ASSERT_EQ(flows.size(), 10);
    // Each version is exported, validated, decoded and rebuilt from the same ten imported flows.
    for (const Version version : {Version::v1_2(Binary::include), Version::v1_1()}) {
        const HTTPArchive archive = archiveFromFlows(flows, HTTPArchive::ExportOptions{version});
        const auto bytes = harJSONEncoder().encode(archive);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(test::harValidatorVerdict(*bytes), "valid");
        const auto decoded = harJSONDecoder().decode(*bytes);
        ASSERT_TRUE(decoded);
        const auto again = flowsFromHAREntries(decoded->log.entries);
        // HAR 1.1 has no place for the three response bodies that are text in no charset.
        ASSERT_EQ(again.size(), version.includesBinary() ? 10 : 7);
        for (const auto& flow : again) {
            SCOPED_TRACE(flow->request()->urlString().toStdString());
            // Rebuilt flows are matched to the loaded ones by URL, because in 1.1 three entries
            // are missing and indexes no longer line up; the first flow with that URL is taken.
            const auto original = std::find_if(flows.cbegin(), flows.cend(), [&](const auto& f) {
                return f->request()->urlString() == flow->request()->urlString();
            });
            ASSERT_NE(original, flows.cend());
            EXPECT_EQ(flow->request()->body()->data(), (*original)->request()->body()->data());
            EXPECT_EQ(flow->response()->body()->data(), (*original)->response()->body()->data());
        }
    }
}

// Our own file gives every body back byte for byte: HAR holds only text, so each body is
// written as a text import turns into the same bytes, and the mime type names the charset of
// that text only where import would otherwise read it in another one.
TEST(HARExport, OwnFileGivesEveryBodyBackByteForByte) {
    // Every byte value from 0 to 255 once, so no single charset can read the body as text.
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += char(i);
    const QByteArray multipartPNG =
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.png\"\r\n"
        "Content-Type: image/png\r\n\r\n" +
        pngBytes + "\r\n--XyZ--\r\n";
    const struct {
        // mimeType is what the request's postData must carry; an empty value also covers a flow
        // written with no postData.
        const char* name;
        QByteArray contentType; // empty: no header
        QByteArray body;
        QString mimeType; // written for the request
    } cases[] = {
        {"binary", "application/octet-stream", allBytes, "application/octet-stream"},
        {"multipart with a PNG", "multipart/form-data; boundary=XyZ", multipartPNG,
         "multipart/form-data; boundary=XyZ"},
        {"multipart with UTF-8 text", "multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\ncaf\xC3\xA9\r\n--XyZ--\r\n",
         "multipart/form-data; boundary=XyZ; charset=UTF-8"},
        {"Latin-1 with its charset", "text/plain; charset=iso-8859-1", "caf\xE9",
         "text/plain; charset=iso-8859-1"},
        {"Latin-1 without a charset", "text/plain", "caf\xE9", "text/plain; charset=ISO-8859-1"},
        {"GBK", "text/plain; charset=gbk", "\xD6\xD0\xCE\xC4 ok", "text/plain; charset=gbk"},
        {"NUL", "text/plain", QByteArray("a\0b", 3), "text/plain"},
        {"empty", "text/plain", "", ""},
        {"JSON without a charset", "application/json", "{\"c\":\"caf\xC3\xA9\"}",
         "application/json"},
        // Decoders like to drop a byte order mark: the text keeps it as U+FEFF.
        {"UTF-8 with a byte order mark", "text/plain", "\xEF\xBB\xBFhi", "text/plain"},
        {"UTF-8 with a byte order mark and its charset", "text/plain; charset=utf-8",
         "\xEF\xBB\xBFhello text", "text/plain; charset=utf-8"},
        {"a byte order mark alone", "text/plain", "\xEF\xBB\xBF", "text/plain"},
        {"a byte order mark in the middle", "text/plain", "a\xEF\xBB\xBF b", "text/plain"},
        {"UTF-16 with a byte order mark", "text/plain; charset=utf-16",
         QByteArray("\xFF\xFEh\0i\0", 6), "text/plain; charset=utf-16"},
        {"CR LF line ends", "text/plain", "one\r\ntwo\r\n", "text/plain"},
        {"a lone surrogate's bytes", "text/plain", "\xED\xA0\x80",
         "text/plain; charset=ISO-8859-1"},
        {"windows-1252 with its charset", "text/plain; charset=windows-1252", "\x80 5",
         "text/plain; charset=windows-1252"},
        {"untyped binary", "", QByteArray("\x00\xFF\x80", 3), ""},
        {"untyped UTF-8 text", "", "caf\xC3\xA9", ""},
        {"UTF-8 text that looks like a Latin-1 reading", "text/plain", "\xC3\x83\xC2\xA9",
         "text/plain"},
    };
    // The same bytes and Content-Type go into the request and the response, so both sides of the
    // export are checked with one table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowShape shape;
        shape.method = "POST";
        shape.requestHeaders = HttpHeaderCollection();
        shape.responseHeaders = HttpHeaderCollection();
        if (!c.contentType.isEmpty()) {
            shape.requestHeaders.append("Content-Type", c.contentType);
            shape.responseHeaders.append("Content-Type", c.contentType);
        }
        shape.requestBody = c.body;
        shape.responseBody = c.body;
        const auto flow = makeFlow(shape);
        // One flow is exported under all three versions; a round trip must give the same bytes in
        // each version that keeps the entry.
        for (const Version version :
             {Version::v1_1(), Version::v1_2(Binary::exclude), Version::v1_2(Binary::include)}) {
            SCOPED_TRACE(version.includesBinary() ? "with binary" : "without binary");
            const HTTPArchive archive =
                archiveFromFlows({flow}, HTTPArchive::ExportOptions{version});
            // The only case allowed to drop the entry is a version without binary whose response
            // body has no text form.
            if (archive.log.entries.empty()) {
                EXPECT_FALSE(version.includesBinary() || flow->response()->body()->string())
                    << "only a response without text is left out";
                continue;
            }
            const auto& postData = archive.log.entries[0].request.postData;
            // A missing postData compares as an empty string, which is what the "empty" case
            // expects.
            EXPECT_EQ(postData ? *postData->mimeType : QString(), c.mimeType);
            const auto bytes = harJSONEncoder().encode(archive);
            ASSERT_TRUE(bytes);
            const auto decoded = harJSONDecoder().decode(*bytes);
            ASSERT_TRUE(decoded);
            const auto imported = flowsFromHAREntries(decoded->log.entries);
            ASSERT_EQ(imported.size(), 1);
            const auto& request = *imported[0]->request()->body();
            // Compared as spaced hex so a failure shows which bytes differ.
            EXPECT_EQ(request.data().toHex(' '), c.body.toHex(' '));
            // The rebuilt request must also decode to the same text as the original, not only hold
            // the same bytes.
            EXPECT_EQ(request.string(), flow->request()->body()->string());
            EXPECT_EQ(imported[0]->response()->body()->data().toHex(' '), c.body.toHex(' '));
            // content size is the raw byte count, whatever form the text took.
            EXPECT_EQ(*archive.log.entries[0].response->content->size, c.body.size());
        }
    }
}

// Both dates must be set or both unset; a failing ASSERT_EQ ends only this helper, not the test
// that called it.
void expectSameDate(const std::optional<Date>& a, const std::optional<Date>& b, const char* what) {
    ASSERT_EQ(a.has_value(), b.has_value()) << what;
    if (a) { // HAR keeps whole milliseconds
        EXPECT_NEAR(a->unixSeconds(), b->unixSeconds(), 0.0005) << what;
    }
}

// Compares headers, HTTP version, whether a body exists, and then both its bytes and its decoded
// text.
void expectSameMessage(const FlowHttpMessage& a, const FlowHttpMessage& b) {
    EXPECT_EQ(a.headers(), b.headers());
    EXPECT_EQ(a.httpVersion(), b.httpVersion());
    ASSERT_EQ(bool(a.body()), bool(b.body()));
    if (a.body()) {
        EXPECT_EQ(a.body()->data(), b.body()->data());
        EXPECT_EQ(a.body()->string(), b.body()->string());
    }
}

// Exports the samples with binary included, so all four come back, and pairs flows by index, which
// relies on import keeping entry order.
TEST(HARExport, ExportThenImportGivesEqualFlows) {
    const auto flows = sampleFlows();
    const auto bytes = harJSONEncoder().encode(
        archiveFromFlows(flows, HTTPArchive::ExportOptions{Version::v1_2(Binary::include)}));
    ASSERT_TRUE(bytes);
    const auto archive = harJSONDecoder().decode(*bytes);
    ASSERT_TRUE(archive) << archive.error().message().toStdString();
    const auto imported = flowsFromHAREntries(archive->log.entries);
    ASSERT_EQ(imported.size(), flows.size());
    for (qsizetype i = 0; i < flows.size(); ++i) {
        SCOPED_TRACE(flows[i]->request()->urlString().toStdString());
        const Flow& a = *flows[i];
        const Flow& b = *imported[i];
        EXPECT_EQ(a.request()->method(), b.request()->method());
        EXPECT_EQ(a.request()->urlString(), b.request()->urlString());
        expectSameMessage(*a.request(), *b.request());
        expectSameDate(a.request()->startDate(), b.request()->startDate(), "start");
        expectSameDate(a.request()->endDate(), b.request()->endDate(), "request end");
        // Every sample flow has a response, so the rebuilt one must have one too before it is
        // compared.
        ASSERT_TRUE(b.response());
        EXPECT_EQ(a.response()->statusCode(), b.response()->statusCode());
        expectSameMessage(*a.response(), *b.response());
        expectSameDate(a.response()->headDate(), b.response()->headDate(), "head");
        expectSameDate(a.response()->endDate(), b.response()->endDate(), "response end");
        // The flow's overall status must match, and the rebuilt flow must carry no error.
        EXPECT_EQ(a.status(), b.status());
        EXPECT_FALSE(b.error());
    }
}

} // namespace
