/*
 * Tests for filtering recorded flows by predicates. They cover comparisons over key paths,
 * AND/OR/NOT groups, LIKE wildcards, the status at which a live flow is judged, the predicate data
 * format, and the container that loads and saves named filters through a session. The fixture
 * reports three flows into a FlowStore through FlowReports: a full POST exchange, a GET that got a
 * 404 with no bodies, and a bare request head. admitted() compiles a predicate and collects the
 * ids it accepts. Filters made from a store judge flows as the reports are applied, so in several
 * tests the order of make, report and apply decides the outcome.
 */
#include "Core/FlowStore.h"
#include "Core/PredicateFilter.h"
#include "Core/PredicateFilterContainer.h"
#include "Core/SessionFile.h"
#include "Core/SessionImport.h"
#include "tests/support/FlowReports.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace wendax;
using wendax::test::FlowReports;
using Op = ComparisonPredicate::Operator;
using Mod = ComparisonPredicate::Modifier;
using Type = CompoundPredicate::Type;

namespace {

// The parameter order (key path, operator, value, case flag, modifier) differs from the
// aggregate's member order (key path, operator, modifier, case flag, value), so the braces list
// the members in their own order. The modifier defaults to direct and the comparison to
// case-sensitive.
ComparisonPredicate cmp(const char* keyPath, Op op, ComparisonPredicate::Value value,
                        bool caseInsensitive = false, Mod modifier = Mod::direct) {
    return {QString::fromLatin1(keyPath), op, modifier, caseInsensitive, std::move(value)};
}

// Wraps any mix of comparisons and nested groups as the rows of one compound predicate.
CompoundPredicate group(Type type, std::vector<Predicate> subpredicates) {
    return {type, std::move(subpredicates)};
}

// Builds a QString from UTF-8 bytes for the texts and patterns that hold characters outside ASCII.
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Holds one store with three known flows that every TEST_F judges; each test gets a fresh fixture,
// so filters made in one test never see another test's flows.
class PredicateTest : public ::testing::Test {
protected:
    // Recording is switched on before anything is reported, as in every test here that reports
    // flows.
    PredicateTest() : store(std::make_shared<FlowStore>()), reports(*store) {
        store->setRecording(true);
        // The api flow: an https POST with two request headers, a JSON request body, a 201
        // response with a text/plain header and the body "created".
        api = reports.exchange("https://api.example.com/v1/items?x=1", "POST",
                               {{"User-Agent", "curl/8.0"}, {"Content-Type", "application/json"}},
                               "{\"a\":1}", 201, {{"Content-Type", "text/plain"}}, "created");
        // The page flow: a GET with one header, an empty request body, and a 404 response with no
        // headers and an empty body.
        page = reports.exchange("http://www.example.org/index.html", "GET",
                                {{"User-Agent", "Mozilla/5.0 (X11)"}}, {}, 404, {}, {});
        // The bare flow has only a request head, so it has no request body and no response; the
        // cases below expect its absent values to fail every comparison but notEqualTo.
        bare = reports.requestHead("http://h/x");
        // The tests read store->flows() only after apply(), so the three flows are in the store
        // before any test body runs.
        reports.apply();
    }

    // Which of the three flows the predicate admits.
    QSet<qint64> admitted(const CompoundPredicate& predicate) const {
        // Compiled once, then evaluated against each flow in the store; the ids of the flows it
        // admits form the result, so the order of the store plays no part.
        const CompiledPredicate compiled(predicate);
        QSet<qint64> ids;
        for (const auto& flow : store->flows()) {
            if (compiled.evaluate(*flow))
                ids.insert(flow->id());
        }
        return ids;
    }

    // Shared so that PredicateFilter::make can be given the same store the reports go into.
    std::shared_ptr<FlowStore> store;
    FlowReports reports;
    // The ids the reports returned for the three flows; the expected sets in the tests are built
    // from them.
    qint64 api = 0, page = 0, bare = 0;
};

} // namespace

// Each comparison is judged alone inside an AND group, so the expected set is exactly what that
// one operator admits.
TEST_F(PredicateTest, OperatorsOverKeyPaths) {
    struct Case {
        ComparisonPredicate comparison;
        QSet<qint64> admitted;
    };
    const QSet<qint64> none;
    // Worked example for lessThan on text: "GET" < "PUT" and "POST" < "PUT" (O sorts before U),
    // and the bare head is a GET, as the case-insensitive "get" case shows, so all three flows are
    // admitted.
    const Case cases[] = {
        {cmp("request.urlString", Op::contains, "EXAMPLE", true), {api, page}},
        {cmp("request.urlString", Op::contains, "EXAMPLE"), none},
        {cmp("request.urlString", Op::matches, "https?://[^/]+/v1/.*"), {api}},
        {cmp("request.urlString", Op::matches, "example"), none}, // anchored at both ends
        {cmp("request.urlString", Op::matches, "HTTP://H/X", true), {bare}},
        {cmp("request.url.scheme", Op::equalTo, "https"), {api}},
        {cmp("request.url.scheme", Op::beginsWith, "http"), {api, page, bare}},
        {cmp("request.url.host", Op::endsWith, ".ORG", true), {page}},
        {cmp("request.url.path", Op::equalTo, "/v1/items"), {api}},
        {cmp("request.url.path", Op::like, "/v1/*"), {api}},
        {cmp("request.url.path", Op::like, "/index.htm?"), {page}},
        {cmp("request.url.path", Op::like, "*"), {api, page, bare}},
        {cmp("isImportedBoolString", Op::equalTo, "false"), {api, page, bare}},
        {cmp("isImportedBoolString", Op::equalTo, "true"), none},
        {cmp("request.method", Op::notEqualTo, "GET"), {api}},
        {cmp("request.method", Op::equalTo, "get", true), {page, bare}},
        {cmp("request.method", Op::lessThan, "PUT"), {api, page, bare}},
        {cmp("request.body.size", Op::greaterThan, qint64(0)), {api}},
        {cmp("request.body.size", Op::equalTo, qint64(0)), {page}},
        // An absent value (no body yet) equals nothing and so is "not equal" to anything.
        {cmp("request.body.size", Op::notEqualTo, qint64(0)), {api, bare}},
        {cmp("request.body.string", Op::contains, "\"a\""), {api}},
        {cmp("response.body.size", Op::greaterThanOrEqualTo, qint64(0)), {api, page}},
        {cmp("response.body.string", Op::equalTo, "created"), {api}},
        {cmp("response.body.string", Op::beginsWith, "CRE"), none},
        {cmp("response.statusCode", Op::equalTo, qint64(404)), {page}},
        {cmp("response.statusCode", Op::lessThan, qint64(300)), {api}},
        {cmp("response.statusCode", Op::lessThanOrEqualTo, qint64(201)), {api}},
        {cmp("response.statusCode", Op::greaterThan, qint64(500)), none},
        {cmp("response.statusCode", Op::notEqualTo, qint64(404)), {api, bare}},
        {cmp("response.statusCode", Op::equalTo, "404"), none}, // a number is not a text
        {cmp("request.headerLines", Op::beginsWith, "user-agent: mozilla/", true, Mod::any),
         {page}},
        {cmp("request.headerLines", Op::like, "*JSON*", true, Mod::any), {api}},
        {cmp("request.headerLines", Op::matches, "content-type: .*", true, Mod::any), {api}},
        {cmp("request.headerLines", Op::endsWith, "/8.0", false, Mod::any), {api}},
        {cmp("request.headerLines", Op::equalTo, "User-Agent: curl/8.0", false, Mod::any), {api}},
        {cmp("response.headerLines", Op::contains, "text/plain", false, Mod::any), {api}},
        {cmp("response.headerLines", Op::notEqualTo, "x", false, Mod::any), {api}},
        // Without ANY a list is compared whole, and with ANY a single value is no list.
        {cmp("request.headerLines", Op::contains, "curl"), none},
        {cmp("request.method", Op::equalTo, "GET", false, Mod::any), none},
        {cmp("request.nope", Op::equalTo, "x"), none},
        {cmp("request.nope", Op::notEqualTo, "x"), {api, page, bare}},
    };
    // The failure message shows the key path, the operator as an integer and the value, whichever
    // of text or number the variant holds.
    for (const Case& c : cases) {
        const auto& k = c.comparison;
        EXPECT_EQ(admitted(group(Type::AND, {k})), c.admitted)
            << k.keyPath.toStdString() << " op " << int(k.op) << " "
            << (std::holds_alternative<QString>(k.value)
                    ? std::get<QString>(k.value).toStdString()
                    : std::to_string(std::get<qint64>(k.value)));
    }
}

// The flows with a response are api and page; the GET flows are page and bare. Empty groups: AND
// admits every flow, OR admits none, NOT admits every flow because no row holds.
TEST_F(PredicateTest, CompoundSemantics) {
    const Predicate isGet = cmp("request.method", Op::equalTo, "GET");
    const Predicate hasResponse = cmp("response.statusCode", Op::greaterThan, qint64(0));
    const QSet<qint64> all{api, page, bare};
    EXPECT_EQ(admitted(group(Type::AND, {})), all);
    EXPECT_EQ(admitted(group(Type::OR, {})), QSet<qint64>());
    EXPECT_EQ(admitted(group(Type::NOT, {})), all);
    // Only page is a GET that also has a status above 0; bare is a GET, but with no response its
    // status code is absent and the comparison fails.
    EXPECT_EQ(admitted(group(Type::AND, {isGet, hasResponse})), QSet<qint64>({page}));
    // api passes through hasResponse and bare through isGet, so the OR admits all three.
    EXPECT_EQ(admitted(group(Type::OR, {isGet, hasResponse})), all);
    // NOT holds when none of its rows does.
    EXPECT_EQ(admitted(group(Type::NOT, {isGet})), QSet<qint64>({api}));
    // Every flow has at least one row that holds (api has a response, page and bare are GETs), so
    // NOT admits none.
    EXPECT_EQ(admitted(group(Type::NOT, {isGet, hasResponse})), QSet<qint64>());
    // The inner AND holds only for page, so negating it leaves api and bare.
    EXPECT_EQ(admitted(group(Type::NOT, {group(Type::AND, {isGet, hasResponse})})),
              QSet<qint64>({api, bare}));
}

namespace {
// Atomic because the message handler is a plain function that Qt may call from any thread.
std::atomic<int> warnings{0};
// Counts every message above debug and info, that is warnings, criticals and fatals.
void countWarnings(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type != QtDebugMsg && type != QtInfoMsg)
        ++warnings;
}
} // namespace

// Each pattern fails to compile as a regular expression: an open group, an unbalanced close, a
// reversed range, a lone backslash and a leading star with nothing to repeat. The test expects no
// flow to be admitted and no warning to be logged.
TEST_F(PredicateTest, InvalidRegularExpressionMatchesNothingQuietly) {
    warnings = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    // The pattern is used both on the URL string and, with ANY, on each request header line, so
    // both paths of a failed regex are exercised.
    for (const char* pattern : {"(unclosed", "a)(b", "[z-a]", "\\", "*"}) {
        const auto filter = PredicateFilter::make(
            store,
            group(Type::OR, {cmp("request.urlString", Op::matches, pattern),
                             cmp("request.headerLines", Op::matches, pattern, true, Mod::any)}));
        EXPECT_TRUE(filter->flowIds().isEmpty()) << pattern;
        // Each flow is judged a hundred times to check that repeated evaluation stays false and
        // adds no warnings.
        for (int i = 0; i < 100; ++i) {
            for (const auto& flow : store->flows())
                EXPECT_FALSE(filter->filter(*flow));
        }
    }
    // Only EXPECT checks run while the counting handler is installed, and they do not return
    // early, so this restore is always reached before the count is checked.
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, 0);
}

// In LIKE, * matches any run of characters (including none) and ? matches exactly one. Every other
// character, including '.' and '[', stands for itself, and the whole text must match.
TEST(LikeMatches, Wildcards) {
    struct Case {
        QString text;
        QString pattern;
        bool caseInsensitive;
        bool matches;
    };
    // The "?x" case shows that ? takes the whole musical clef character, which QString holds as a
    // surrogate pair. In the last case the text ends in b and the pattern in c, so no split of the
    // stars can match.
    const Case cases[] = {
        {"abc", "a*c", false, true},
        {"abc", "a?c", false, true},
        {"ac", "a?c", false, false},
        {"ac", "a*c", false, true},
        {"", "*", false, true},
        {"", "", false, true},
        {"x", "", false, false},
        {"ABC", "abc", true, true},
        {"ABC", "abc", false, false},
        {"a.c", "a.c", false, true},
        {"abc", "a.c", false, false},
        {"[ab]", "[ab]", false, true},
        {text("𝄞x"), "?x", false, true},
        {"abcabd", "*abd", false, true},
        {"abc", "ab", false, false},
        {"abc", "*b", false, false},
        {QString(40, u'a') + "b", "*a*a*a*a*a*a*a*a*c", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(likeMatches(c.text, c.pattern,
                              c.caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive),
                  c.matches)
            << c.text.toStdString() << " like " << c.pattern.toStdString();
    }
}

// The expected status is the point in a flow's life at which the predicate is judged. For example,
// reading request.body.string and response.statusCode gives responseHeaders, and a group with no
// comparison at all, like the empty OR, gets responseEnd.
TEST(PredicateFilterStatus, LatestStatusOfTheKeyPathsRead) {
    using S = Flow::Status;
    struct Case {
        CompoundPredicate predicate;
        S status;
    };
    const Case cases[] = {
        {browserPredicate(), S::requestHeaders},
        {group(Type::NOT, {browserPredicate()}), S::requestHeaders},
        {group(Type::AND, {cmp("request.body.string", Op::contains, "x"),
                           cmp("response.statusCode", Op::equalTo, qint64(200))}),
         S::responseHeaders},
        {group(Type::AND, {cmp("response.body.size", Op::greaterThan, qint64(1))}), S::responseEnd},
        {group(Type::AND, {cmp("request.method", Op::equalTo, "GET")}), S::requestHeaders},
        {group(Type::OR, {}), S::responseEnd},
        {group(Type::AND, {cmp("response.reason", Op::equalTo, "OK")}), S::responseEnd},
        {group(Type::AND, {group(Type::OR, {cmp("request.body.size", Op::equalTo, qint64(0))})}),
         S::requestEnd},
    };
    // activeStatusFor is static, so these cases need no store or flows.
    for (const Case& c : cases)
        EXPECT_EQ(PredicateFilter::activeStatusFor(c.predicate), c.status);
}

// Because the filter judges at requestHeaders, the new flow is refused while it has no response,
// and it stays refused after the response arrives.
TEST_F(PredicateTest, LiveFlowIsJudgedOnceAtItsActiveStatus) {
    // Read at requestHeaders, when the response (and its reason) cannot exist yet.
    const auto filter =
        PredicateFilter::make(store, group(Type::AND, {cmp("request.method", Op::equalTo, "GET"),
                                                       cmp("response.reason", Op::equalTo, "OK")}));
    ASSERT_EQ(filter->activeStatus(), Flow::Status::requestHeaders);
    const qint64 id = reports.requestHead("http://h/later");
    // Applying after the head alone lets the filter see the flow at requestHeaders, before its
    // body and response exist.
    reports.apply();
    reports.requestBody(id);
    reports.responseHead(id);
    reports.responseBody(id);
    reports.apply();
    // The flow is complete here, but it was judged only once, when its response did not yet exist.
    EXPECT_FALSE(filter->flowIds().contains(id));
    // A new filter judges the complete flow and admits it.
    const auto fresh = filter->clone();
    EXPECT_TRUE(fresh->flowIds().contains(id));
    EXPECT_NE(fresh.get(), filter.get());
}

// The predicate mixes non-ASCII text, quotes and backslashes, nested and empty groups, and
// integers at the edges. -9007199254740993 is -(2^53 + 1), which no double holds exactly, so the
// round trip keeps integers exact, as does qint64's maximum.
TEST(PredicateData, RoundTrip) {
    const CompoundPredicate predicate = group(
        Type::OR,
        {cmp("request.urlString", Op::like, text("*例え?*"), true),
         group(Type::NOT, {group(Type::AND, {cmp("response.statusCode", Op::greaterThanOrEqualTo,
                                                 qint64(-9007199254740993LL)),
                                             cmp("request.headerLines", Op::matches, "a\"\\b", true,
                                                 Mod::any)})}),
         group(Type::AND, {}),
         cmp("request.body.size", Op::lessThanOrEqualTo, std::numeric_limits<qint64>::max()),
         cmp("request.method", Op::notEqualTo, ""), cmp("response.body.string", Op::endsWith, "x"),
         cmp("response.body.string", Op::beginsWith, "y"),
         cmp("response.body.string", Op::contains, "z"),
         cmp("response.statusCode", Op::lessThan, qint64(1)),
         cmp("response.statusCode", Op::greaterThan, qint64(1)),
         cmp("response.statusCode", Op::equalTo, qint64(0))});
    const QByteArray data = encodePredicateData(predicate);
    // The encoded predicate must be a single line of text.
    EXPECT_FALSE(data.contains('\n'));
    const auto decoded = decodePredicateData(data);
    ASSERT_TRUE(decoded) << decoded.error().toStdString();
    EXPECT_EQ(decoded.value(), predicate);
    // Encoding the default browser predicate, decoding it and encoding it again gives the same
    // bytes.
    EXPECT_EQ(
        encodePredicateData(browserPredicate()),
        encodePredicateData(decodePredicateData(encodePredicateData(browserPredicate())).value()));
}

TEST(PredicateData, HostileInputIsRefused) {
    const QByteArray comparison =
        R"({"keyPath":"request.method","operator":"equalTo","modifier":"direct","caseInsensitive":false,"value":"GET"})";
    // Places one subpredicate text inside an AND group.
    auto wrap = [](const QByteArray& sub) {
        return R"({"type":"AND","subpredicates":[)" + sub + "]}";
    };
    // Replaces the first occurrence of one piece of the valid comparison text; for example,
    // replacing "false" changes the caseInsensitive member.
    auto withField = [&](const char* from, const char* to) {
        return wrap(QByteArray(comparison).replace(from, to));
    };
    // The unaltered comparison inside a group decodes, so each refusal below comes from the one
    // change made.
    ASSERT_TRUE(decodePredicateData(wrap(comparison)));

    // Builds depth − 1 NOT groups around an empty AND group, so nested(n) is exactly n levels
    // deep: the limit decodes and one level more is refused.
    auto nested = [](int depth) {
        const QByteArray open = R"({"type":"NOT","subpredicates":[)";
        return open.repeated(depth - 1) + R"({"type":"AND","subpredicates":[]})" +
               QByteArray("]}").repeated(depth - 1);
    };
    EXPECT_TRUE(decodePredicateData(nested(maxPredicateDepth)));

    // Replacing "value" with "value":1,"more" yields "value":1,"more":"GET", that is an extra
    // member. The number 1e300 lies far outside qint64, and 100000 open brackets test deep array
    // nesting.
    const QByteArray hostile[] = {
        "",
        "not json",
        "[]",
        "42",
        comparison, // a comparison at the root is not a compound predicate
        R"({"type":"XOR","subpredicates":[]})",
        R"({"type":"AND","subpredicates":{}})",
        R"({"type":"AND","subpredicates":[],"extra":1})",
        R"({"type":1,"subpredicates":[]})",
        wrap("7"),
        wrap(R"({"kind":"block"})"),
        withField("\"equalTo\"", "\"between\""),
        withField("\"direct\"", "\"all\""),
        withField("false", "\"yes\""),
        withField("\"GET\"", "1.5"),
        withField("\"GET\"", "true"),
        withField("\"GET\"", "null"),
        withField("\"GET\"", "[\"GET\"]"),
        withField("\"GET\"", "1e300"),
        withField("\"request.method\"", "5"),
        withField(",\"value\":\"GET\"", ""),
        withField("\"value\"", "\"value\":1,\"more\""),
        nested(maxPredicateDepth + 1),
        nested(5000),
        QByteArray(100000, '['),
    };
    for (const QByteArray& data : hostile)
        EXPECT_FALSE(decodePredicateData(data)) << data.left(200).toStdString();
}

// A session with no filters yields the two default filters. Both judge at requestHeaders and split
// flows by their User-Agent header.
TEST(PredicateDefaults, BrowsersAndNonBrowsers) {
    const auto store = std::make_shared<FlowStore>();
    store->setRecording(true);
    FlowReports reports(*store);
    // Both the header name and the value are lowercase here, yet the flow counts as a browser.
    const qint64 firefox =
        reports.requestHead("http://h/", "GET", {{"user-agent", "mozilla/5.0 (x11; linux)"}});
    const qint64 opera = reports.requestHead("http://h/", "GET", {{"User-Agent", "Opera/9.80"}});
    const qint64 curl = reports.requestHead("http://h/", "GET", {{"User-Agent", "curl/7.88.1"}});
    // A request with no User-Agent falls among the non-browsers.
    const qint64 anonymous = reports.requestHead("http://h/");
    reports.apply();

    const auto container = PredicateFilterContainer::loadFilters(store, WendaxSession{});
    ASSERT_EQ(container->children().size(), 2);
    const auto& browsers = container->children()[0];
    const auto& others = container->children()[1];
    EXPECT_EQ(browsers->name(), "Browsers");
    EXPECT_EQ(others->name(), "Non-browsers");
    EXPECT_EQ(browsers->filter()->activeStatus(), Flow::Status::requestHeaders);
    EXPECT_EQ(others->filter()->activeStatus(), Flow::Status::requestHeaders);
    EXPECT_EQ(browsers->filter()->flowIds(), QSet<qint64>({firefox, opera}));
    EXPECT_EQ(others->filter()->flowIds(), QSet<qint64>({curl, anonymous}));

    // Live flows arriving later are judged at their request head.
    const qint64 chrome =
        reports.requestHead("http://h/", "GET", {{"User-Agent", "Mozilla/5.0 Chrome"}});
    const qint64 python =
        reports.requestHead("http://h/", "GET", {{"User-Agent", "python-requests/2.28"}});
    reports.apply();
    EXPECT_TRUE(browsers->filter()->flowIds().contains(chrome));
    EXPECT_TRUE(others->filter()->flowIds().contains(python));
    EXPECT_FALSE(others->filter()->flowIds().contains(chrome));
}

// Loading keeps the entries that decode, in their order, and skips damaged ones; saving writes the
// current children back.
TEST(PredicateFilterContainer, LoadSaveAndDuplicate) {
    const auto store = std::make_shared<FlowStore>();
    store->setRecording(true);
    FlowReports reports(*store);
    const qint64 post = reports.requestHead("http://h/", "POST");
    reports.requestHead("http://h/", "GET");
    reports.apply();

    const auto posts = group(Type::AND, {cmp("request.method", Op::equalTo, "POST")});
    WendaxSession session;
    session.version = "1.0";
    session.filters = QList<WendaxSession::Filter>{
        {"Posts", encodePredicateData(posts)},
        {"Damaged", "{\"type\":\"AND\""},
        {"Browsers", encodePredicateData(browserPredicate())},
    };
    const auto container = PredicateFilterContainer::loadFilters(store, session);
    ASSERT_EQ(container->children().size(), 2);
    EXPECT_EQ(container->children()[0]->name(), "Posts");
    EXPECT_EQ(container->children()[0]->filter()->flowIds(), QSet<qint64>({post}));
    EXPECT_EQ(container->children()[1]->name(), "Browsers");

    // Only damaged entries: an empty group, not the defaults.
    WendaxSession damaged;
    damaged.filters = QList<WendaxSession::Filter>{{"X", "garbage"}};
    // A list whose entries are all damaged loads as an empty container, unlike an empty list,
    // which brings back the defaults.
    EXPECT_TRUE(PredicateFilterContainer::loadFilters(store, damaged)->children().isEmpty());

    // The duplicate keeps the name but holds a filter object of its own, which still admits the
    // same flows.
    const auto copy = container->children()[0]->duplicate();
    EXPECT_EQ(copy->name(), "Posts");
    EXPECT_NE(copy->filter(), container->children()[0]->filter());
    EXPECT_EQ(copy->filter()->flowIds(), QSet<qint64>({post}));

    // Saving writes one entry per item, drops the flows and keeps the version.
    WendaxSession record;
    record.version = "1.0";
    record.flows = QList<WendaxSession::Flow>{WendaxSession::Flow{}};
    // The saved order follows the children's order, so Browsers is written first and the copy
    // second.
    container->setChildren({container->children()[1], copy});
    container->saveFilters(record);
    EXPECT_EQ(record.version, "1.0");
    EXPECT_FALSE(record.flows);
    ASSERT_TRUE(record.filters);
    ASSERT_EQ(record.filters->size(), 2);
    EXPECT_EQ((*record.filters)[0].name, "Browsers");
    EXPECT_EQ(decodePredicateData((*record.filters)[1].nspredicateData).value(), posts);

    // Deleting every filter stores an empty list; the next load brings the defaults back.
    container->setChildren({});
    container->saveFilters(record);
    ASSERT_TRUE(record.filters);
    EXPECT_TRUE(record.filters->isEmpty());
    const auto reloaded = PredicateFilterContainer::loadFilters(store, record);
    ASSERT_EQ(reloaded->children().size(), 2);
    EXPECT_EQ(reloaded->children()[1]->name(), "Non-browsers");
}

// The store holds the filter through its selected filters, but the filter does not keep the store
// alive. Once the store is gone, clone() has nothing to judge against and returns null.
TEST(PredicateFilter, DoesNotKeepTheStoreAlive) {
    auto store = std::make_shared<FlowStore>();
    const auto filter = PredicateFilter::make(store, browserPredicate());
    store->setSelectedFilters(FlowStore::FilterRegionKey::sidebar, {filter});
    const std::weak_ptr<FlowStore> weak = store;
    store.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(filter->clone(), nullptr);
}

// WENDAX_SOURCE_DIR is pasted in front of the path literal, so the fixture is read from the source
// tree.
TEST(PredicateFilterContainer, SurvivesTheSessionFile) {
    const auto store = std::make_shared<FlowStore>();
    const QString canonical =
        QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/session/valid/canonical.wdss");
    // Filters present before the flows arrive judge the imported flows as they come.
    const auto json = PredicateFilter::make(
        store, group(Type::AND, {cmp("response.body.string", Op::contains, "\"ok\"")}));
    const auto imported = PredicateFilter::make(
        store, group(Type::AND, {cmp("isImportedBoolString", Op::equalTo, "true")}));
    ASSERT_TRUE(importSessionFile(*store, canonical));
    ASSERT_EQ(store->flows().size(), 4);
    // Of the four imported flows, only the first has a response body containing "ok" in quotes,
    // and all four count as imported.
    EXPECT_EQ(json->flowIds(), QSet<qint64>({store->flows()[0]->id()}));
    EXPECT_EQ(imported->flowIds().size(), 4);

    // The file's saved filters hold data that is no predicate: an empty group, no defaults.
    const auto document = loadSession(canonical);
    ASSERT_TRUE(document);
    EXPECT_TRUE(
        PredicateFilterContainer::loadFilters(store, document.value())->children().isEmpty());

    // What saveFilters writes comes back whole through the real session file.
    const auto container = PredicateFilterContainer::loadFilters(store, WendaxSession{});
    WendaxSession record;
    container->saveFilters(record);
    QTemporaryDir dir;
    const QString file = dir.filePath("autosave.wdss");
    // saveSession and loadSession carry the record through a real file in a temporary directory
    // that is removed at the end of the test.
    ASSERT_TRUE(saveSession(record, file));
    const auto reread = loadSession(file);
    ASSERT_TRUE(reread);
    const auto restored = PredicateFilterContainer::loadFilters(store, reread.value());
    ASSERT_EQ(restored->children().size(), 2);
    // Each restored child is compared with the default at the same index by name and by decoded
    // predicate.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(restored->children()[i]->name(), container->children()[i]->name());
        EXPECT_EQ(restored->children()[i]->filter()->predicate(),
                  container->children()[i]->filter()->predicate());
    }
}
