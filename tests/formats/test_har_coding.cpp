/*
 * Tests the HAR JSON encoder and decoder and the date conversion they use. A fully populated
 * archive is encoded and decoded back to an equal value, and the JSON text is inspected through
 * dig for exact date strings, extreme integers and absent keys. Further tests pin down how null
 * and missing fields are written and read, what foreign or loose input is accepted, and how
 * browser exports from tests/data/har decode. A parameter table fixes the kind, path and message
 * of each decoding failure. The last tests cover byte-order marks, values the encoder refuses, and
 * date text checked against node's Date.
 */
#include "formats/HARCoding.h"
#include "formats/HARDateScriptContext.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace wendax;
using Entry = HTTPArchive::Log::Entry;

namespace {

// Text that is not a JSON object gives an empty object, so later lookups find nothing instead of
// failing.
QJsonObject parse(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// The value at a dotted path of keys and array positions, such as "log.entries.0.time".
QJsonValue dig(const QJsonValue& root, const QString& path) {
    QJsonValue value = root;
    // Each part that reads as an integer indexes an array; any other part is an object key. A
    // missing step gives an undefined value, which stays undefined through the remaining steps. A
    // key made only of digits would therefore be taken as an index.
    for (const QString& part : path.split('.')) {
        bool isIndex = false;
        const int index = part.toInt(&isIndex);
        value = isIndex ? value.toArray().at(index) : value.toObject().value(part);
    }
    return value;
}

HTTPArchive::Date dateFrom(const char* iso) {
    // A text that does not parse records a failure and yields a default Date, so the calling test
    // runs on.
    const auto date = harDateScriptContext().ISO8601toDate(QString::fromLatin1(iso));
    EXPECT_TRUE(date) << iso;
    return date.value_or(HTTPArchive::Date{});
}

// A document that sets every field, with values in every shape.
HTTPArchive fullArchive() {
    // The cookie expiry and the entry start both carry milliseconds, which the JSON text must show
    // exactly.
    Entry::Cookie cookie{"sid", "abc", "/", ".example.test", dateFrom("2030-01-02T03:04:05.678Z"),
                         true,  false};
    Entry::Request request;
    request.method = "POST";
    request.url = "https://example.test/a?x=1&y";
    request.httpVersion = "HTTP/1.1";
    request.cookies = std::vector{cookie};
    // X-Empty has no value, which must be written with no "value" key at all.
    request.headers =
        std::vector<Entry::HeaderItem>{{"Host", "example.test"}, {"X-Empty", std::nullopt}};
    request.headerSize = 120;
    request.bodySize = 3;
    request.queryString = std::vector<Entry::Request::QueryStringItem>{{"x", "1"}, {"y", ""}};
    // One param has a value, and the other has a file name and content type instead, covering both
    // optional groups.
    request.postData = Entry::Request::PostData{
        "application/x-www-form-urlencoded",
        std::vector<Entry::Request::PostData::Param>{{"a", "1", std::nullopt, std::nullopt},
                                                     {"f", std::nullopt, "f.txt", "text/plain"}},
        "a=1"};
    Entry::Response response;
    response.httpVersion = "HTTP/1.1";
    // The largest 32-bit value; the failure table shows that one more is refused.
    response.status = 4294967295u;
    response.statusText = "OK";
    response.cookies = std::vector<Entry::Cookie>{};
    response.headers =
        std::vector<Entry::HeaderItem>{{"Content-Type", "text/plain; charset=utf-8"}};
    // The largest signed 64-bit value, checked on the written text below so that any loss of
    // precision would show.
    response.headerSize = std::numeric_limits<int64_t>::max();
    response.redirectURL = "";
    response.bodySize = -1;
    // Negative size and compression values pass through next to a base64 text.
    response.content = Entry::Response::Content{5, -1, "text/plain", "aGVsbG8=", "base64"};
    Entry entry;
    entry.startedDateTime = Nullable<HTTPArchive::Date>::some(dateFrom("2019-06-27T08:32:01.466Z"));
    // 1000.25 and the timing values are exact in binary, so the decoded values can be compared
    // with ==.
    entry.time = Nullable<double>::some(1000.25);
    entry.cache = Entry::Cache{};
    entry.timings = Entry::Timings{Nullable<double>::some(-1), Nullable<double>::some(0.5),
                                   Nullable<double>::some(12345678.125)};
    entry.request = request;
    entry.response = response;
    HTTPArchive archive;
    archive.log.version = "1.2";
    archive.log.creator = HTTPArchive::Log::Creator{"Wendax", "0.1.0"};
    // Two copies of the entry. The second loses its response, cache and timings, so both the
    // present and the absent forms are encoded.
    archive.log.entries = {entry, entry};
    archive.log.entries[1].response.reset();
    archive.log.entries[1].cache.reset();
    archive.log.entries[1].timings.reset();
    return archive;
}

TEST(HARCoding, EveryFieldSurvivesARoundTrip) {
    const HTTPArchive archive = fullArchive();
    const auto bytes = harJSONEncoder().encode(archive);
    ASSERT_TRUE(bytes) << bytes.error().message().toStdString();
    EXPECT_FALSE(bytes->contains('\n')) << "output is compact";
    const auto decoded = harJSONDecoder().decode(*bytes);
    ASSERT_TRUE(decoded) << decoded.error().message().toStdString();
    // Decoding restores every field, including the absent ones of the second entry.
    EXPECT_EQ(*decoded, archive);

    // The checks below read the text itself, since round-trip equality would also hold if both
    // directions agreed on a wrong form.
    const QJsonValue entry = dig(parse(*bytes), "log.entries.0");
    EXPECT_EQ(dig(entry, "startedDateTime").toString(), "2019-06-27T08:32:01.466Z");
    EXPECT_EQ(dig(entry, "request.cookies.0.expires").toString(), "2030-01-02T03:04:05.678Z");
    EXPECT_EQ(dig(entry, "request.headersSize").toInteger(), 120);
    EXPECT_EQ(dig(entry, "response.headersSize").toVariant().toLongLong(),
              std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(dig(entry, "request.headers.1").toObject().contains("value"));
}

TEST(HARCoding, NullableFieldsWriteNullOrNothing) {
    HTTPArchive archive;
    archive.log.version = "1.2";
    Entry withNulls;
    withNulls.request.url = "http://a.test/";
    withNulls.request.httpVersion = "HTTP/1.1";
    // A Nullable field has three states: absent, explicit null, or a value. withNulls sets the
    // null state everywhere.
    withNulls.startedDateTime = Nullable<HTTPArchive::Date>::null();
    withNulls.time = Nullable<double>::null();
    withNulls.cache = Entry::Cache{};
    withNulls.timings = Entry::Timings{Nullable<double>::null(), Nullable<double>::null(),
                                       Nullable<double>::null()};
    Entry withNothing = withNulls;
    withNothing.startedDateTime.reset();
    withNothing.time.reset();
    withNothing.cache.reset();
    // Timings{} leaves each member absent, unlike the three explicit nulls of withNulls.
    withNothing.timings = Entry::Timings{};
    archive.log.entries = {withNulls, withNothing};

    const auto bytes = harJSONEncoder().encode(archive);
    ASSERT_TRUE(bytes);
    const QJsonObject log = dig(parse(*bytes), "log").toObject();
    // QJsonObject lists its keys sorted, so this comparison does not depend on the order in which
    // they were written.
    EXPECT_EQ(log.keys(), (QStringList{"entries", "version"})) << "no creator when unset";
    const QJsonObject nulls = dig(log, "entries.0").toObject();
    for (const char* key : {"startedDateTime", "time"}) {
        ASSERT_TRUE(nulls.contains(key)) << key;
        EXPECT_TRUE(nulls[key].isNull()) << key;
    }
    EXPECT_EQ(nulls["cache"], QJsonObject());
    for (const char* key : {"send", "wait", "receive"})
        EXPECT_TRUE(nulls["timings"].toObject().contains(key) &&
                    dig(nulls, QStringLiteral("timings.") + key).isNull());
    // An unset response writes no key, while an empty cache writes {}.
    EXPECT_FALSE(nulls.contains("response"));

    const QJsonObject nothing = dig(log, "entries.1").toObject();
    // Only request and timings remain: timings is written as an empty object even when all of its
    // members are absent.
    EXPECT_EQ(nothing.keys(), (QStringList{"request", "timings"}));
    EXPECT_EQ(nothing["timings"], QJsonObject());

    // Reading never gives an explicit null: JSON null and a missing key both read as none.
    const auto decoded = harJSONDecoder().decode(*bytes);
    ASSERT_TRUE(decoded);
    // Because null reads as none, decoded does not equal archive here, so the fields are checked
    // one by one.
    for (const Entry& entry : decoded->log.entries) {
        EXPECT_FALSE(entry.startedDateTime);
        EXPECT_FALSE(entry.time);
        ASSERT_TRUE(entry.timings);
        EXPECT_FALSE(entry.timings->send || entry.timings->wait || entry.timings->receive);
    }
}

TEST(HARCoding, EmptyLogReadsAndWrites) {
    // The version may be any string, and the creator may be missing.
    const auto decoded =
        harJSONDecoder().decode(R"({"log":{"version":"whatever 9","entries":[]}})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->log.version, "whatever 9");
    EXPECT_TRUE(decoded->log.entries.empty());
    EXPECT_FALSE(decoded->log.creator);
    const auto bytes = harJSONEncoder().encode(*decoded);
    ASSERT_TRUE(bytes);
    // Compared as parsed objects, so key order and spacing in the output do not matter.
    EXPECT_EQ(parse(*bytes), parse(R"({"log":{"version":"whatever 9","entries":[]}})"));
}

// What other tools add, and the loose shapes the format allows, must not stop a read.
TEST(HARCoding, ToleratesForeignKeysAndLooseValues) {
    // Accepted here: pages and a pageref, keys starting with "_", a cache that is a string, a
    // lower-case httpVersion, timing names beyond send, wait and receive, a header with no value
    // or a null one, and null for an optional list.
    const auto decoded = harJSONDecoder().decode(R"({"log":{"version":"1.2",
        "creator":{"name":"X","version":"1","comment":""},
        "browser":{"name":"B","version":"2"},
        "pages":[{"id":"page_1","title":"t","startedDateTime":"2020-01-01T00:00:00Z","pageTimings":{}}],
        "entries":[{"pageref":"page_1","_initiator":{"type":"other"},"_priority":"High",
          "startedDateTime":null,"time":null,"cache":"weird",
          "timings":{"blocked":-1,"dns":3,"ssl":-1,"send":null,"_queued":1.5},
          "serverIPAddress":"127.0.0.1","connection":"42",
          "request":{"method":"GET","url":"http://a.test/","httpVersion":"http/2.0",
            "headers":[{"name":"a"},{"name":"b","value":null,"comment":"c"}],
            "cookies":[{"name":"c","expires":null}],"queryString":null,"headersSize":-1},
          "response":{"httpVersion":"","status":200,"content":{"size":0,"mimeType":"x/y","_transferSize":3}}}]}})");
    ASSERT_TRUE(decoded) << decoded.error().message().toStdString();
    const Entry& entry = decoded->log.entries.at(0);
    // A cache in a shape the model does not use still counts as present.
    EXPECT_TRUE(entry.cache);
    EXPECT_FALSE(entry.startedDateTime);
    EXPECT_FALSE(entry.timings->send);
    EXPECT_EQ(entry.request.headers->at(0).value, std::nullopt);
    EXPECT_EQ(entry.request.headers->at(1).value, std::nullopt);
    EXPECT_EQ(entry.request.cookies->at(0).expires, std::nullopt);
    // -1 is kept as -1, not read as absent.
    EXPECT_EQ(entry.request.headerSize, -1);
    // A null queryString reads as no list.
    EXPECT_FALSE(entry.request.queryString);
    EXPECT_EQ(entry.response->status, 200u);
}

QByteArray fixture(const char* name) {
    // Fixtures are read from the source tree. A missing file records a failure and yields empty
    // bytes, which the decoder then refuses.
    QFile file(QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/har/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Browser exports carry pages, "_" keys, extra timings, null and RFC 1123 cookie expiries.
TEST(HARCoding, BrowserExportsDecodeAndEncodeAgain) {
    const auto chrome = harJSONDecoder().decode(fixture("chrome-export.har"));
    ASSERT_TRUE(chrome) << chrome.error().message().toStdString();
    ASSERT_EQ(chrome->log.entries.size(), 5u);
    const Entry& page = chrome->log.entries[0];
    // A cookie expiry must read to the same instant as this ISO text, and a null expiry must read
    // as none.
    EXPECT_EQ(page.request.cookies->at(0).expires, dateFrom("2027-12-14T09:30:00.000Z"));
    EXPECT_FALSE(page.request.cookies->at(1).expires);
    EXPECT_EQ(page.request.cookies->at(0).httpOnly, true);
    // A negative compression value is kept as read.
    EXPECT_EQ(page.response->content->compression, -20);
    EXPECT_EQ(page.timings->send->value(), 0.25);
    EXPECT_EQ(chrome->log.entries[1].response->content->encoding, "base64");

    const auto firefox = harJSONDecoder().decode(fixture("firefox-export.har"));
    ASSERT_TRUE(firefox) << firefox.error().message().toStdString();
    const Entry& first = firefox->log.entries.at(0);
    EXPECT_EQ(first.startedDateTime->value(), dateFrom("2026-12-14T09:30:00.050Z"));
    EXPECT_EQ(first.response->cookies->at(0).expires, dateFrom("2027-12-14T09:30:00.000Z"));

    // Each decoded archive must encode and decode again to an equal value.
    for (const HTTPArchive& archive : {*chrome, *firefox}) {
        const auto bytes = harJSONEncoder().encode(archive);
        ASSERT_TRUE(bytes) << bytes.error().message().toStdString();
        const auto again = harJSONDecoder().decode(*bytes);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, archive);
    }
}

// One row of the failure table: the error kind, the path as pathString prints it (array positions
// in brackets, unlike dig), and a fragment the description must contain.
struct BadDocument {
    const char* name;
    const char* json;
    HARCodingError::Kind kind;
    const char* path;
    const char* description; // a part of it
};

// A request skeleton with room for a changed part.
#define HAR_ENTRY(entryBody)                                                                                         \
    R"({"log":{"version":"1.2","entries":[{"request":{"url":"http://a.test/","httpVersion":"HTTP/1.1"}},)" entryBody \
    "]}}"

// Each row of the table runs as its own test, named by the generator at the end of the
// instantiation.
class HARCodingFailure : public testing::TestWithParam<BadDocument> {};

TEST_P(HARCodingFailure, FailsWithKindPathAndText) {
    const BadDocument& c = GetParam();
    // Only decoding is tried, and its error must match all three columns of the row.
    const auto decoded = harJSONDecoder().decode(c.json);
    ASSERT_FALSE(decoded) << "decoded although " << c.name;
    EXPECT_EQ(decoded.error().kind, c.kind) << decoded.error().message().toStdString();
    EXPECT_EQ(decoded.error().pathString().toStdString(), c.path);
    EXPECT_TRUE(decoded.error().description.contains(QString::fromUtf8(c.description)))
        << decoded.error().description.toStdString();
}

using K = HARCodingError::Kind;
// HAR_ENTRY puts a valid entry first, so the changed entry sits at index 1 and every path reads
// log.entries[1]. A wrong JSON type gives typeMismatch. A number of the right type but outside the
// target's range, or with a fraction, gives dataCorrupted: -1 and 4294967296 miss UInt32, 12.5 is
// no Int64, and 1e19 exceeds the Int64 maximum of about 9.22e18. A date that is not a string is a
// type mismatch; an unreadable date string is corrupted data.
INSTANTIATE_TEST_SUITE_P(
    Table, HARCodingFailure,
    testing::Values(
        BadDocument{"not JSON", "{\"log\":", K::dataCorrupted, "", "not valid JSON"},
        BadDocument{"empty file", "", K::dataCorrupted, "", "not valid JSON"},
        BadDocument{"a bare number", "42", K::typeMismatch, "", "found a number"},
        BadDocument{"top-level array", "[]", K::typeMismatch, "", "Dictionary"},
        BadDocument{"Log in another case", R"({"Log":{"version":"1.2","entries":[]}})",
                    K::keyNotFound, "log", "\"log\""},
        BadDocument{"log null", R"({"log":null})", K::valueNotFound, "log", "null"},
        BadDocument{"no entries", R"({"log":{"version":"1.2"}})", K::keyNotFound, "log.entries",
                    "entries"},
        BadDocument{"version a number", R"({"log":{"version":1.2,"entries":[]}})", K::typeMismatch,
                    "log.version", "String"},
        BadDocument{"entry without request", HAR_ENTRY(R"({"time":1})"), K::keyNotFound,
                    "log.entries[1].request", "request"},
        BadDocument{"null entry", HAR_ENTRY("null"), K::valueNotFound, "log.entries[1]", "null"},
        BadDocument{"request without url", HAR_ENTRY(R"({"request":{"httpVersion":"HTTP/1.1"}})"),
                    K::keyNotFound, "log.entries[1].request.url", "url"},
        BadDocument{"request without httpVersion", HAR_ENTRY(R"({"request":{"url":"/"}})"),
                    K::keyNotFound, "log.entries[1].request.httpVersion", "httpVersion"},
        BadDocument{
            "response without httpVersion",
            HAR_ENTRY(R"({"request":{"url":"/","httpVersion":""},"response":{"status":200}})"),
            K::keyNotFound, "log.entries[1].response.httpVersion", "httpVersion"},
        BadDocument{
            "header without name",
            HAR_ENTRY(R"({"request":{"url":"/","httpVersion":"","headers":[{"value":"v"}]}})"),
            K::keyNotFound, "log.entries[1].request.headers[0].name", "name"},
        BadDocument{
            "cookie without name",
            HAR_ENTRY(
                R"({"request":{"url":"/","httpVersion":""},"response":{"httpVersion":"","cookies":[{"value":"v"}]}})"),
            K::keyNotFound, "log.entries[1].response.cookies[0].name", "name"},
        BadDocument{
            "query item without name",
            HAR_ENTRY(
                R"({"request":{"url":"/","httpVersion":"","queryString":[{"name":"a"},{}]}})"),
            K::keyNotFound, "log.entries[1].request.queryString[1].name", "name"},
        BadDocument{
            "param without name",
            HAR_ENTRY(
                R"({"request":{"url":"/","httpVersion":"","postData":{"params":[{"value":"1"}]}}})"),
            K::keyNotFound, "log.entries[1].request.postData.params[0].name", "name"},
        BadDocument{
            "negative status",
            HAR_ENTRY(
                R"({"request":{"url":"/","httpVersion":""},"response":{"httpVersion":"","status":-1}})"),
            K::dataCorrupted, "log.entries[1].response.status", "UInt32"},
        BadDocument{
            "status beyond 32 bits",
            HAR_ENTRY(
                R"({"request":{"url":"/","httpVersion":""},"response":{"httpVersion":"","status":4294967296}})"),
            K::dataCorrupted, "log.entries[1].response.status", "UInt32"},
        BadDocument{"fractional headersSize",
                    HAR_ENTRY(R"({"request":{"url":"/","httpVersion":"","headersSize":12.5}})"),
                    K::dataCorrupted, "log.entries[1].request.headersSize", "Int64"},
        BadDocument{"bodySize beyond 64 bits",
                    HAR_ENTRY(R"({"request":{"url":"/","httpVersion":"","bodySize":1e19}})"),
                    K::dataCorrupted, "log.entries[1].request.bodySize", "Int64"},
        BadDocument{
            "status as text",
            HAR_ENTRY(
                R"({"request":{"url":"/","httpVersion":""},"response":{"httpVersion":"","status":"200"}})"),
            K::typeMismatch, "log.entries[1].response.status", "UInt32"},
        BadDocument{"time as text",
                    HAR_ENTRY(R"({"time":"5","request":{"url":"/","httpVersion":""}})"),
                    K::typeMismatch, "log.entries[1].time", "Double"},
        BadDocument{
            "httpOnly as number",
            HAR_ENTRY(
                R"({"request":{"url":"/","httpVersion":"","cookies":[{"name":"a","httpOnly":1}]}})"),
            K::typeMismatch, "log.entries[1].request.cookies[0].httpOnly", "Bool"},
        BadDocument{"headers an object",
                    HAR_ENTRY(R"({"request":{"url":"/","httpVersion":"","headers":{}}})"),
                    K::typeMismatch, "log.entries[1].request.headers", "Array"},
        BadDocument{"null header",
                    HAR_ENTRY(R"({"request":{"url":"/","httpVersion":"","headers":[null]}})"),
                    K::valueNotFound, "log.entries[1].request.headers[0]", "null"},
        BadDocument{"timings a list",
                    HAR_ENTRY(R"({"timings":[],"request":{"url":"/","httpVersion":""}})"),
                    K::typeMismatch, "log.entries[1].timings", "Dictionary"},
        BadDocument{
            "date that is a word",
            HAR_ENTRY(R"({"startedDateTime":"yesterday","request":{"url":"/","httpVersion":""}})"),
            K::dataCorrupted, "log.entries[1].startedDateTime",
            "Invalid iso8601 format: yesterday"},
        BadDocument{
            "date as a number",
            HAR_ENTRY(
                R"({"startedDateTime":1561624321466,"request":{"url":"/","httpVersion":""}})"),
            K::typeMismatch, "log.entries[1].startedDateTime", "String"},
        BadDocument{
            "cookie expiry unreadable",
            HAR_ENTRY(
                R"({"request":{"url":"/","httpVersion":"","cookies":[{"name":"a","expires":"Thu, 99 Foo"}]}})"),
            K::dataCorrupted, "log.entries[1].request.cookies[0].expires",
            "Invalid iso8601 format: Thu, 99 Foo"}),
    [](const testing::TestParamInfo<BadDocument>& info) {
        // gtest names may hold only letters, digits and underscores, so every other character
        // becomes '_': "not JSON" becomes "not_JSON". The resulting names must stay distinct
        // across rows.
        std::string name;
        for (const char ch : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(HARCoding, ByteOrderMarksAndWideEncodingsRead) {
    // Every character here lies in the Basic Multilingual Plane, so each QChar is one UTF-16 unit.
    const QString json =
        QStringLiteral(R"({"log":{"version":"1.2","creator":{"name":"Grüße"},"entries":[]}})");
    // A UTF-16 little-endian byte-order mark, followed by each unit written low byte first.
    QByteArray utf16 = "\xFF\xFE";
    for (const QChar ch : json) {
        utf16 += static_cast<char>(ch.unicode() & 0xFF);
        utf16 += static_cast<char>(ch.unicode() >> 8);
    }
    // The decoder must accept both the UTF-8 mark and UTF-16 input and still read the non-ASCII
    // name.
    for (const QByteArray& bytes : {QByteArray("\xEF\xBB\xBF") + json.toUtf8(), utf16}) {
        const auto decoded = harJSONDecoder().decode(bytes);
        ASSERT_TRUE(decoded) << decoded.error().message().toStdString();
        EXPECT_EQ(decoded->log.creator->name, QStringLiteral("Grüße"));
    }
}

TEST(HARCoding, RefusesValuesJSONCannotHold) {
    // Each case spoils entry 0 of a fresh full archive with a single value that JSON or the script
    // date range cannot hold.
    struct Case {
        const char* name;
        std::function<void(Entry&)> spoil;
        const char* path;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {"infinite time", [&](Entry& e) { e.time = Nullable<double>::some(inf); },
         "log.entries[0].time"},
        {"NaN wait",
         [&](Entry& e) {
             e.timings = Entry::Timings{std::nullopt, Nullable<double>::some(nan), std::nullopt};
         },
         "log.entries[0].timings.wait"},
        {"date past the script range",
         [](Entry& e) {
             // 8.7e12 seconds lies past the script Date limit of 8.64e15 milliseconds from 1970,
             // which is 8.64e12 seconds.
             e.startedDateTime = Nullable<HTTPArchive::Date>::some(Date::fromUnixSeconds(8.7e12));
         },
         "log.entries[0].startedDateTime"},
        {"NaN date",
         [&](Entry& e) { e.startedDateTime = Nullable<HTTPArchive::Date>::some(Date{nan}); },
         "log.entries[0].startedDateTime"},
        {"cookie expiry before the script range",
         [](Entry& e) {
             e.request.cookies = std::vector<Entry::Cookie>{
                 {"a", {}, {}, {}, Date::fromUnixSeconds(-1e300), {}, {}}};
         },
         "log.entries[0].request.cookies[0].expires"},
    };
    for (const Case& c : cases) {
        HTTPArchive archive = fullArchive();
        c.spoil(archive.log.entries[0]);
        const auto bytes = harJSONEncoder().encode(archive);
        ASSERT_FALSE(bytes) << c.name;
        // Each case must stop the encoder with invalidValue, naming the spoiled field's path.
        EXPECT_EQ(bytes.error().kind, HARCodingError::Kind::invalidValue) << c.name;
        EXPECT_EQ(bytes.error().pathString().toStdString(), c.path) << c.name;
    }
}

// Dates read and write exactly as a browser's Date does; node's is the reference. Texts outside
// the standard format (Feb 30, a lower-case z) fall to each engine's own fallback parser, where
// engines differ, so the table keeps to the standard format and its plain rejections.
TEST(HARDates, MatchNodeDate) {
    // The table includes the edges of the script range (+275760-09-13 exactly and one millisecond
    // past it), years beyond four digits, hours 24 and 25, an offset of +24:00, blank texts and a
    // comma before the fraction.
    const QStringList texts{"2019-06-27T10:32:01.466+02:00",
                            "2019-06-27T08:32:01.466Z",
                            "2019-06-27T08:32:01Z",
                            "2019-06-27T08:32Z",
                            "2019-06-27",
                            "2019-06",
                            "2019",
                            "2019-06-27T08:32:01.4669Z",
                            "2019-06-27T08:32:01.1Z",
                            "2019-06-27T08:32:01.466-11:30",
                            "1969-12-31T23:59:59.999Z",
                            "1970-01-01T00:00:00.000Z",
                            "0001-01-01T00:00:00Z",
                            "9999-12-31T23:59:59.999Z",
                            "+275760-09-13T00:00:00.000Z",
                            "+275760-09-13T00:00:00.001Z",
                            "-271821-04-20T00:00:00.000Z",
                            "+010000-01-01T00:00:00Z",
                            "-000001-01-01T00:00:00Z",
                            "2019-13-01T00:00:00Z",
                            "2019-06-27T24:00:00Z",
                            "2019-06-27T25:00:00Z",
                            "2019-06-27T08:32:01.466+24:00",
                            "yesterday",
                            "",
                            "   ",
                            "2020-02-29T12:00:00Z",
                            "2019-06-27T08:32:01,466Z"};

    QProcess node;
    // node reads the JSON array from standard input, maps each text through new
    // Date(s).toISOString(), and writes null where that throws, as it does for an invalid date.
    node.start("node", {"-e", R"(
        const texts = JSON.parse(require('fs').readFileSync(0, 'utf8'));
        process.stdout.write(JSON.stringify(texts.map(s => {
            try { return new Date(s).toISOString(); } catch (e) { return null; }
        })));)"});
    ASSERT_TRUE(node.waitForStarted()) << "node is needed (scripts/setup installs it)";
    // The texts travel through standard input as a JSON array, so no quoting on the command line
    // is needed. Closing the channel ends node's read.
    node.write(QJsonDocument(QJsonArray::fromStringList(texts)).toJson());
    node.closeWriteChannel();
    ASSERT_TRUE(node.waitForFinished(30000));
    const QJsonArray expected = QJsonDocument::fromJson(node.readAllStandardOutput()).array();
    ASSERT_EQ(expected.size(), texts.size());

    for (qsizetype i = 0; i < texts.size(); ++i) {
        const auto date = harDateScriptContext().ISO8601toDate(texts[i]);
        // Nothing is written when either the parse or the rewrite fails, and either case must meet
        // node's null.
        const std::optional<QString> written =
            date ? harDateScriptContext().dateToISO8601(*date) : std::nullopt;
        const QJsonValue nodeResult = expected[i];
        if (nodeResult.isNull())
            EXPECT_FALSE(written) << texts[i].toStdString() << " -> " << written->toStdString();
        else
            EXPECT_EQ(written.value_or("<none>").toStdString(), nodeResult.toString().toStdString())
                << texts[i].toStdString();
    }
}

TEST(HARDates, WholeMillisecondsSurviveSecondsArithmetic) {
    // Times 1000, these seconds land a hair below the millisecond in binary (and again after the
    // shift to 2001); the millisecond must stay. A real sub-millisecond part is dropped toward
    // zero, either side of 1970.
    const std::vector<std::pair<double, const char*>> cases{
        {1561624321.466, "2019-06-27T08:32:01.466Z"}, {1561624321.007, "2019-06-27T08:32:01.007Z"},
        {1700000000.999, "2023-11-14T22:13:20.999Z"}, {-0.001, "1969-12-31T23:59:59.999Z"},
        {0.001, "1970-01-01T00:00:00.001Z"},          {1561624321.4669, "2019-06-27T08:32:01.466Z"},
        {-0.0015, "1969-12-31T23:59:59.999Z"},
    };
    // Worked case: -0.0015 s is -1.5 ms. Dropping toward zero gives -1 ms, printed as 23:59:59.999
    // on the last day before 1970. Likewise, 1561624321.4669 keeps .466 and does not round up to
    // .467.
    for (const auto& [seconds, expected] : cases) {
        const auto text = harDateScriptContext().dateToISO8601(Date::fromUnixSeconds(seconds));
        EXPECT_EQ(text, QString(expected)) << seconds;
        // Each expected text is also parsed and written again, and it must come out unchanged.
        const auto back = harDateScriptContext().ISO8601toDate(QString(expected));
        ASSERT_TRUE(back);
        EXPECT_EQ(harDateScriptContext().dateToISO8601(*back), QString(expected)) << "stable";
    }
}

} // namespace
