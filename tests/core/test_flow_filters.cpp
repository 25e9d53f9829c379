/*
 * Exercises the built-in flow filters against a recording FlowStore, feeding proxy reports through
 * FlowReports and flushing them with apply() before reading each filter's flowIds set. A filter
 * made with CommonFlowFilter::make judges the flows already stored when it is built, then follows
 * later flushes, direct notifyFlowUpdated calls and removals. The tests fix when a live flow is
 * judged, that flows from files are judged at every update, and how many flowIdsChanged signals a
 * change sends. Table-driven cases check the free classifiers for protocol and file type and the
 * raw-value round trips.
 */
#include "Core/BuiltInFlowFilters.h"
#include "Core/FlowStore.h"
#include "tests/support/FlowReports.h"

#include <gtest/gtest.h>

using namespace wendax;
using wendax::test::FlowReports;

namespace {

class FlowFilterTest : public ::testing::Test {
protected:
    // reports is built from *store, so store must be declared before it, as it is below; the
    // shared_ptr keeps the store's address fixed for reports.
    FlowFilterTest() : store(std::make_shared<FlowStore>()), reports(*store) {
        // With recording off, reports still take ids but the store keeps no flows, so every
        // fixture test switches it on first.
        store->setRecording(true);
    }
    // A QSet compares without regard to order, matching flowIds() whatever order the ids were
    // added in.
    QSet<qint64> ids(std::initializer_list<qint64> list) { return QSet<qint64>(list); }
    // Counts flowIdsChanged announcements of a filter.
    static std::shared_ptr<int> countChanges(const std::shared_ptr<CommonFlowFilter>& filter) {
        // The counter lives in a shared_ptr so the lambda's copy and the caller read the same int
        // after this function returns. The connection has no context object, so it lasts as long
        // as the filter.
        auto count = std::make_shared<int>(0);
        QObject::connect(filter.get(), &CommonFlowFilter::flowIdsChanged, [count] { ++*count; });
        return count;
    }

    std::shared_ptr<FlowStore> store;
    FlowReports reports;
};

// The flow is built directly, not through reports, so it holds only a GET request head. The
// classification tables and the addFlows test use it.
std::shared_ptr<Flow> importedFlow(const QString& url) {
    return Flow::make(-1, Flow::HttpRequest::make(url, "GET", {}, "HTTP/1.1"));
}

} // namespace

// Filters built after the flush judge each stored flow from its current status. head and
// requestEnd have no response, so no Content-Type, and only responseHead and complete are html.
// The charset parameter on complete does not stop the match. The protocol is known from the URL at
// the request head, so the http filter takes all five.
TEST_F(FlowFilterTest, BuiltAfterFlowsJudgesThoseAtOrPastItsStatus) {
    const qint64 head = reports.requestHead("http://h/a.html");
    const qint64 requestEnd = reports.requestHead("http://h/b.html");
    reports.requestBody(requestEnd);
    const qint64 responseHead = reports.requestHead("http://h/c");
    reports.requestBody(responseHead);
    reports.responseHead(responseHead, 200, {{"Content-Type", "text/html"}});
    const qint64 complete = reports.exchange("http://h/d", "GET", {}, {}, 200,
                                             {{"Content-Type", "text/html; charset=utf-8"}}, "x");
    const qint64 json = reports.exchange("http://h/e", "GET", {}, {}, 200,
                                         {{"Content-Type", "application/json"}}, "{}");
    // Nothing reaches the store until apply() flushes the queued reports.
    reports.apply();

    const auto html = CommonFlowFilter::make<FileTypeFilter>(*store, FileType::html);
    EXPECT_EQ(html->flowIds(), ids({responseHead, complete}));
    const auto all = CommonFlowFilter::make<ProtocolFilter>(*store, FlowProtocol::http);
    EXPECT_EQ(all->flowIds(), ids({head, requestEnd, responseHead, complete, json}));

    // The flow still at its request head is judged when its response head arrives.
    reports.requestBody(head);
    // Only this response head adds head to the html filter; the request body before it changes
    // nothing there.
    reports.responseHead(head, 200, {{"Content-Type", "text/html"}});
    reports.apply();
    EXPECT_EQ(html->flowIds(), ids({head, responseHead, complete}));
}

// Both filters start on an empty store, so every id they gain comes from later flushes.
TEST_F(FlowFilterTest, LiveFlowsAreJudgedOnlyAtTheirActiveStatus) {
    const auto html = CommonFlowFilter::make<FileTypeFilter>(*store, FileType::html);
    const auto https = CommonFlowFilter::make<ProtocolFilter>(*store, FlowProtocol::https);
    const auto htmlChanges = countChanges(html);
    EXPECT_TRUE(html->flowIds().isEmpty());

    const qint64 page = reports.requestHead("https://h/");
    reports.apply();
    // The https filter can decide from the request head alone, while the html filter still has
    // nothing to look at.
    EXPECT_EQ(https->flowIds(), ids({page}));
    EXPECT_TRUE(html->flowIds().isEmpty());

    reports.requestBody(page);
    reports.responseHead(page, 200, {{"Content-Type", "text/html"}});
    reports.responseBody(page, "<p>");
    reports.apply();
    EXPECT_EQ(html->flowIds(), ids({page}));
    // The response head and the body are flushed together, and the filter sends one change for the
    // single id it gained.
    EXPECT_EQ(*htmlChanges, 1);

    // A flow that fails before its response never reaches responseHeaders.
    const qint64 failed = reports.requestHead("https://h/x.html");
    reports.fail(failed, "AbortedError(fromClient: true)");
    reports.apply();
    // The .html in the URL does not add the failed flow to the live html filter, yet the https
    // filter still takes it from its request head.
    EXPECT_EQ(html->flowIds(), ids({page}));
    EXPECT_EQ(https->flowIds(), ids({page, failed}));
}

TEST_F(FlowFilterTest, WebSocketFlowsSkipResponseStatuses) {
    const auto before = CommonFlowFilter::make<FileTypeFilter>(*store, FileType::json);
    const auto sockets = CommonFlowFilter::make<ProtocolFilter>(*store, FlowProtocol::webSocket);
    const qint64 socket = reports.requestHead("wss://h/feed.json");
    reports.requestBody(socket);
    // The trailing true marks the response head as a WebSocket upgrade. The flow then goes on to
    // WebSocket statuses and ends at webSocketClose, as checked below.
    reports.responseHead(socket, 101, {}, true);
    reports.webSocketMessage(socket, "hi");
    reports.webSocketClose(socket);
    reports.apply();
    EXPECT_EQ(store->flow(socket)->status(), Flow::Status::webSocketClose);
    EXPECT_EQ(sockets->flowIds(), ids({socket}));
    // The filter that already existed while the socket went through its statuses never took it as
    // json.
    EXPECT_TRUE(before->flowIds().isEmpty());

    // The MIME type guessed from the URL makes it JSON for a filter built afterwards.
    const auto after = CommonFlowFilter::make<FileTypeFilter>(*store, FileType::json);
    EXPECT_EQ(after->flowIds(), ids({socket}));
}

// ImportedFilter(true) keeps flows whose origin is an imported file, and ImportedFilter(false)
// keeps the rest, live captures and autosaved sessions alike.
TEST_F(FlowFilterTest, FlowsFromFilesAreJudgedAtEveryUpdate) {
    const auto imported = CommonFlowFilter::make<ImportedFilter>(*store, true);
    const auto live = CommonFlowFilter::make<ImportedFilter>(*store, false);
    const auto html = CommonFlowFilter::make<FileTypeFilter>(*store, FileType::html);

    // Imported flows arrive at whatever status they had: here only a request head.
    const auto fromFile = importedFlow("http://h/a.html");
    const auto restored = importedFlow("http://h/b");
    // These flows come in through addFlows rather than through queued reports. They carry whatever
    // status they were built with.
    store->addFlows({fromFile}, Flow::Origin::imported("/tmp/a.wdss"));
    store->addFlows({restored}, Flow::Origin::autosavedSession());
    const qint64 capture = reports.requestHead("http://h/c");
    reports.apply();
    EXPECT_EQ(imported->flowIds(), ids({fromFile->id()}));
    // The autosaved session's flow counts as live, together with the capture reported through the
    // queue.
    EXPECT_EQ(live->flowIds(), ids({restored->id(), capture}));
    EXPECT_TRUE(html->flowIds().isEmpty());

    // A later update of a flow from a file judges it again, whatever its status.
    fromFile->setResponse(Flow::HttpResponse::make(
        200, FlowReports::headers({{"Content-Type", "text/html"}}), "OK", "HTTP/1.1"));
    // isNew is false and no apply() follows, yet the html filter changes at once. The direct
    // notification judges the imported flow again even though no new status was reported.
    store->notifyFlowUpdated(fromFile, false);
    EXPECT_EQ(html->flowIds(), ids({fromFile->id()}));
}

TEST_F(FlowFilterTest, RemovalDropsIdsWithOneAnnouncement) {
    QList<qint64> all;
    for (int i = 0; i < 50; ++i)
        all.append(reports.requestHead(QByteArray("http://h/") + QByteArray::number(i)));
    reports.apply();
    const auto filter = CommonFlowFilter::make<ProtocolFilter>(*store, FlowProtocol::http);
    const auto other = CommonFlowFilter::make<ProtocolFilter>(*store, FlowProtocol::https);
    const auto changes = countChanges(filter);
    const auto otherChanges = countChanges(other);
    ASSERT_EQ(filter->flowIds().size(), 50);

    FlowStore::FlowList some;
    for (int i = 0; i < 30; ++i)
        some.append(store->flow(all[i]));
    // The first thirty flows are removed in one call. The expected twenty left are ids 30 to 49,
    // and one flowIdsChanged covers the whole batch.
    store->removeFlows(some);
    EXPECT_EQ(filter->flowIds().size(), 20);
    EXPECT_FALSE(filter->flowIds().contains(all[0]));
    EXPECT_TRUE(filter->flowIds().contains(all[49]));
    EXPECT_EQ(*changes, 1);
    EXPECT_EQ(*otherChanges, 0); // none of its ids went

    // With no argument, removeFlows empties the store, which sends the second and last change.
    store->removeFlows();
    EXPECT_TRUE(filter->flowIds().isEmpty());
    EXPECT_EQ(*changes, 2);
}

// The filter is built on an empty store, so its first id can only come from a later flush.
TEST_F(FlowFilterTest, EmptyStoreAndReleasedFilters) {
    auto filter = CommonFlowFilter::make<UrlSubStringFilterResult>(*store, "x");
    EXPECT_TRUE(filter->flowIds().isEmpty());
    const qint64 id = reports.requestHead("http://x/");
    reports.apply();
    EXPECT_EQ(filter->flowIds(), ids({id}));
    // A released filter leaves the store's observers by itself.
    filter.reset();
    // No assertion follows the reset. The test passes when the next insert and the full removal
    // run without reaching the destroyed filter.
    reports.requestHead("http://x/2");
    reports.apply();
    store->removeFlows();
}

TEST(FlowClassification, Protocols) {
    struct Case {
        const char* url;
        FlowProtocol protocol;
    };
    const Case cases[] = {
        {"wss://h/", FlowProtocol::webSocket},     {"ws://h/", FlowProtocol::webSocket},
        {"wsx-anything", FlowProtocol::webSocket}, {"https://h/", FlowProtocol::https},
        {"HTTPS://h/", FlowProtocol::http},        {"WSS://h/", FlowProtocol::http},
        {"http://h/", FlowProtocol::http},         {"https:/h", FlowProtocol::http},
    };
    for (const Case& c : cases) {
        const auto flow = importedFlow(QString::fromLatin1(c.url));
        // Streaming the URL labels which row failed.
        EXPECT_EQ(protocolOfFlow(*flow), c.protocol) << c.url;
    }
}

TEST(FlowClassification, FileTypes) {
    struct Case {
        const char* contentType;
        std::optional<FileType> fileType;
    };
    // The +xml suffix alone decides nothing here: xhtml+xml is html, svg+xml is image, and rss+xml
    // has no type. Only text/xml itself gives xml.
    const Case cases[] = {
        {"application/xhtml+xml", FileType::html},
        {"image/svg+xml", FileType::image},
        {"text/xml", FileType::xml},
        {"application/rss+xml", std::nullopt},
        // Our media-type parser lower-cases the type, so capitals in the header still match.
        {"audio/mpeg", FileType::media},
        {"Text/HTML", FileType::html},
        {"text/javascript", FileType::js},
        {"text/css; charset=utf-8", FileType::css},
        {"text/json", FileType::json},
        {"video/mp4", FileType::media},
        {"text/plain", std::nullopt},
    };
    for (const Case& c : cases) {
        HttpHeaderCollection h;
        h.append("Content-Type", c.contentType);
        const auto response = Flow::HttpResponse::make(200, h, "OK", "HTTP/1.1");
        EXPECT_EQ(fileTypeOfResponse(*response), c.fileType) << c.contentType;
    }
    // A response without a Content-Type header has no file type.
    const auto noType = Flow::HttpResponse::make(200, {}, "OK", "HTTP/1.1");
    EXPECT_EQ(fileTypeOfResponse(*noType), std::nullopt);
}

TEST(FlowClassification, RawValuesAreExact) {
    for (const FlowProtocol p : {FlowProtocol::http, FlowProtocol::https, FlowProtocol::webSocket})
        EXPECT_EQ(flowProtocolFromRawValue(rawValue(p)), p);
    for (const FileType t : {FileType::html, FileType::image, FileType::js, FileType::css,
                             FileType::json, FileType::xml, FileType::media})
        EXPECT_EQ(fileTypeFromRawValue(rawValue(t)), t);
    // Lookup compares the text exactly. The capitalised form gives http, the lower-case copy gives
    // nothing, and neither html nor an empty string is a FileType raw value.
    EXPECT_EQ(flowProtocolFromRawValue(u"Plain HTTP"), FlowProtocol::http);
    EXPECT_FALSE(flowProtocolFromRawValue(u"plain http"));
    EXPECT_FALSE(fileTypeFromRawValue(u"html"));
    EXPECT_FALSE(fileTypeFromRawValue(u""));
}

// The substring match ignores case in every part of the URL. Example.COM finds both hosts, path
// finds /path and /PATH, and q=ABC finds q=abc.
TEST_F(FlowFilterTest, UrlTextIgnoresCase) {
    const qint64 lower = reports.requestHead("http://example.com/path?q=abc");
    const qint64 upper = reports.requestHead("http://EXAMPLE.com/PATH");
    const qint64 other = reports.requestHead("http://h/");
    reports.apply();
    EXPECT_EQ(CommonFlowFilter::make<UrlSubStringFilterResult>(*store, "Example.COM")->flowIds(),
              ids({lower, upper}));
    EXPECT_EQ(CommonFlowFilter::make<UrlSubStringFilterResult>(*store, "path")->flowIds(),
              ids({lower, upper}));
    EXPECT_EQ(CommonFlowFilter::make<UrlSubStringFilterResult>(*store, "q=ABC")->flowIds(),
              ids({lower}));
    EXPECT_EQ(CommonFlowFilter::make<UrlSubStringFilterResult>(*store, "HTTP://")->flowIds(),
              ids({lower, upper, other}));
}
