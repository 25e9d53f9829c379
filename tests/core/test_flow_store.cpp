/*
 * Drives a FlowStore through its ProxyServerDelegate interface from a separate serial queue,
 * replaying the report sequences of plain, streamed, failed and WebSocket exchanges. The reports
 * only queue steps. Nothing shows until applyPendingUpdates runs or the store's timer fires on the
 * main thread. RecordingObserver logs every flowUpdated and flowsRemoved call and counts those
 * that arrive off the main thread. The tests fix the rules of that handoff: ids are consumed while
 * recording is off, recording is read when an insertion is applied, kept flows go on updating,
 * reports for unknown or removed ids change nothing, and one flush's steps reach observers in
 * report order.
 */
#include "Core/FlowStore.h"
#include "Core/SerialQueue.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FlowListEvents.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

using namespace wendax;

namespace {

using FlowPtr = std::shared_ptr<Flow>;

// instance() is dereferenced, so a QCoreApplication must exist whenever an observer callback or
// signal handler calls this.
bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The status is copied at each call because the same Flow object keeps changing. Storing the
// pointer would show only its final status.
struct RecordingObserver : FlowStoreObserver {
    struct Update {
        qint64 id;
        bool isNew;
        Flow::Status status;
    };
    std::vector<Update> updates;
    std::vector<FlowStore::FlowList> removals;
    // A non-zero count means the store called an observer from the engine's thread.
    int offMainThread = 0;

    void flowUpdated(const FlowPtr& flow, bool isNew) override {
        if (!onMainThread())
            ++offMainThread;
        updates.push_back({flow->id(), isNew, flow->status()});
    }
    void flowsRemoved(const FlowStore::FlowList& flows) override {
        if (!onMainThread())
            ++offMainThread;
        removals.push_back(flows);
    }
};

// Reports from a real engine thread, the way the proxy server makes them.
class EngineThread {
public:
    // The delegate is held weakly so the engine never keeps the store alive. If the store is gone,
    // run does nothing.
    explicit EngineThread(const std::shared_ptr<ProxyServerDelegate>& delegate)
        : m_delegate(delegate) {}

    void run(const std::function<void(ProxyServerDelegate&)>& reports) {
        // sync blocks until the queue has run the lambda, so capturing by reference is sound. The
        // assertion fails the test if sync reports that it could not run.
        ASSERT_TRUE(m_queue.sync([&] {
            if (const auto delegate = m_delegate.lock())
                reports(*delegate);
        }));
    }

private:
    SerialQueue m_queue{QStringLiteral("ProxyServer delegate queue")};
    std::weak_ptr<ProxyServerDelegate> m_delegate;
};

HTTPRequestHead requestHead(const QByteArray& method, const QByteArray& url,
                            HttpHeaderCollection headers = {}) {
    return HTTPRequestHead{method, url, HttpVersion{1, 1}, std::move(headers)};
}

HTTPResponseHead responseHead(quint32 code, const QByteArray& reason,
                              HttpHeaderCollection headers = {}) {
    return HTTPResponseHead{code, reason, HttpVersion{1, 1}, std::move(headers)};
}

// The report sequences of the engine's exchanges.
qint64 plainExchange(ProxyServerDelegate& d) {
    auto head = requestHead("POST", "http://example.test/api?x=1",
                            HttpHeaderCollection::headersFromPairs(
                                {{"Host", "example.test"}, {"Content-Type", "application/json"}}));
    const qint64 id = d.requestHeadReceived(head);
    QByteArray body = R"({"a":1})";
    // requestCompleted returns an optional, and the test expects it to be empty for this exchange.
    EXPECT_FALSE(d.requestCompleted(body, head, id).has_value());
    d.requestBodySent(3, 7, id);
    // Byte counts are running totals with a known size of 7, so the flow ends with 7, not 3 + 7.
    d.requestBodySent(7, 7, id);
    auto response = responseHead(
        200, "OK", HttpHeaderCollection::headersFromPairs({{"Content-Type", "application/json"}}));
    d.responseHeadReceived(response, false, id);
    d.responseBodyReceived(4, 9, id);
    d.responseBodyReceived(9, 9, id);
    QByteArray responseBody = R"({"ok":42})";
    d.responseCompleted(responseBody, response, id);
    return id;
}

qint64 streamedExchange(ProxyServerDelegate& d) {
    auto head = requestHead("GET", "http://media.test/movie.mp4");
    const qint64 id = d.requestHeadReceived(head);
    QByteArray empty;
    d.requestCompleted(empty, head, id);
    auto response = responseHead(
        200, "OK", HttpHeaderCollection::headersFromPairs({{"Content-Type", "video/mp4"}}));
    d.responseHeadReceived(response, false, id);
    // A total of -1 means the size is unknown. The flow keeps the last count, 5000, not 1000 +
    // 5000, and its body becomes the streamed-body marker.
    d.responseBodyReceived(1000, -1, id);
    d.responseStreamingStarted(id);
    d.responseBodyReceived(5000, -1, id);
    d.responseStreamEnded(id);
    return id;
}

qint64 failedExchange(ProxyServerDelegate& d) {
    auto head = requestHead("GET", "http://down.test/");
    const qint64 id = d.requestHeadReceived(head);
    QByteArray empty;
    d.requestCompleted(empty, head, id);
    // The failure comes after the request completed and before any response head, so the flow
    // stays at requestEnd with the error text and no response.
    d.flowFailed(QStringLiteral("Could not connect to the server."), id);
    return id;
}

qint64 webSocketSession(ProxyServerDelegate& d) {
    auto head = requestHead("GET", "ws://chat.test/socket",
                            HttpHeaderCollection::headersFromPairs({{"Upgrade", "websocket"}}));
    const qint64 id = d.requestHeadReceived(head);
    QByteArray empty;
    d.requestCompleted(empty, head, id);
    auto response = responseHead(101, "Switching protocols");
    d.responseHeadReceived(response, true, id);
    // One text message from the client and one binary message from the server: the two messages
    // the first test expects.
    d.webSocketMessageReceived(Flow::WebSocket::Sender::client,
                               Flow::WebSocket::Message::Content(QStringLiteral("hi")), id);
    d.webSocketMessageReceived(Flow::WebSocket::Sender::server,
                               Flow::WebSocket::Message::Content(QByteArray("\x01\x02")), id);
    d.webSocketClosed(Flow::WebSocket::Sender::client,
                      Flow::WebSocket::CloseMessage::Content{1000, QStringLiteral("bye")}, id);
    // After the close the working copy is gone: a late message is dropped, and the other
    // side's answering close keeps the first, which says who started closing.
    d.webSocketMessageReceived(Flow::WebSocket::Sender::server,
                               Flow::WebSocket::Message::Content(QStringLiteral("late")), id);
    d.webSocketClosed(Flow::WebSocket::Sender::server,
                      Flow::WebSocket::CloseMessage::Content{1001, std::nullopt}, id);
    return id;
}

class FlowStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<FlowStore> store = std::make_shared<FlowStore>();
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    // engine is built from store, so store has to be declared above it.
    EngineThread engine{store};

    // Recording is left off here. The tests that want flows kept switch it on themselves.
    void SetUp() override { store->addObserver(observer); }
};

} // namespace

TEST_F(FlowStoreTest, ReplaysTheFourExchangesFromTheEngineThreadWhileRecording) {
    store->setRecording(true);
    int changesOffMainThread = 0;
    // The signal has no context object, so the handler runs on whatever thread emits. Counting
    // those calls off the main thread shows where flowChanged is emitted.
    QObject::connect(store.get(), &FlowStore::flowChanged, [&] {
        if (!onMainThread())
            ++changesOffMainThread;
    });
    qint64 plain = 0, streamed = 0, failed = 0, ws = 0;
    engine.run([&](ProxyServerDelegate& d) {
        plain = plainExchange(d);
        streamed = streamedExchange(d);
        failed = failedExchange(d);
        ws = webSocketSession(d);
    });
    // Ids are handed out on the engine thread in report order, starting at 1.
    EXPECT_EQ((std::vector<qint64>{plain, streamed, failed, ws}),
              (std::vector<qint64>{1, 2, 3, 4}));
    EXPECT_TRUE(store->flows().isEmpty()) << "nothing is visible before the flush";

    // The timer applies the steps on the main thread.
    ASSERT_TRUE(test::waitUntil([&] { return store->flows().size() == 4; }));
    // Four flows present does not mean the WebSocket's last step has been applied, so the test
    // also waits for its close.
    ASSERT_TRUE(test::waitUntil([&] {
        return store->flow(ws) && store->flow(ws)->status() == Flow::Status::webSocketClose;
    }));
    EXPECT_EQ(observer->offMainThread, 0);
    EXPECT_EQ(changesOffMainThread, 0);

    QList<qint64> ids;
    for (const auto& flow : store->flows())
        ids.append(flow->id());
    EXPECT_EQ(ids, (QList<qint64>{1, 2, 3, 4}));
    // No filter is set in this test, so the filtered list equals the full list.
    EXPECT_EQ(store->filteredFlows(), store->flows());

    const auto p = store->flow(plain);
    EXPECT_EQ(p->status(), Flow::Status::responseEnd);
    EXPECT_FALSE(p->error());
    ASSERT_TRUE(p->request()->body());
    EXPECT_TRUE(p->request()->body()->json());
    EXPECT_EQ(p->request()->countOfTransmittedBodyBytes(), 7);
    EXPECT_EQ(p->response()->statusCode(), 200u);
    EXPECT_EQ(p->response()->countOfTransmittedBodyBytes(), 9);
    ASSERT_TRUE(p->response()->body());
    EXPECT_EQ(p->response()->body()->data(), QByteArray(R"({"ok":42})"));
    ASSERT_TRUE(p->request()->startDate() && p->request()->endDate());
    ASSERT_TRUE(p->response()->headDate() && p->response()->endDate());
    // The stamps follow the exchange's order: start, request end, response head, response end.
    EXPECT_LE(*p->request()->startDate(), *p->request()->endDate());
    EXPECT_LE(*p->request()->endDate(), *p->response()->headDate());
    EXPECT_LE(*p->response()->headDate(), *p->response()->endDate());

    const auto s = store->flow(streamed);
    EXPECT_EQ(s->status(), Flow::Status::responseEnd);
    EXPECT_TRUE(s->response()->streaming());
    EXPECT_EQ(s->response()->body(), Flow::HttpMessage::Body::streamedBody());
    EXPECT_EQ(s->response()->countOfTransmittedBodyBytes(), 5000);
    // Size unknown: the end date is the first progress report, as no completion follows.
    ASSERT_TRUE(s->response()->endDate());
    // Without an upload report the request ends when the response head arrives.
    EXPECT_EQ(s->request()->endDate(), s->response()->headDate());

    const auto f = store->flow(failed);
    EXPECT_EQ(f->status(), Flow::Status::requestEnd);
    EXPECT_EQ(f->error(), QStringLiteral("Could not connect to the server."));
    EXPECT_FALSE(f->response());

    const auto w = store->flow(ws);
    ASSERT_TRUE(w->response() && w->response()->webSocket());
    const auto& socket = *w->response()->webSocket();
    // Two messages, not three: the late message after the client's close was dropped.
    ASSERT_EQ(socket.messages().size(), 2);
    EXPECT_EQ(socket.messages()[0].sender, Flow::WebSocket::Sender::client);
    EXPECT_EQ(socket.messages()[1].sender, Flow::WebSocket::Sender::server);
    EXPECT_LE(socket.messages()[0].date, socket.messages()[1].date);
    ASSERT_TRUE(socket.closeMessage());
    EXPECT_EQ(socket.closeMessage()->content.code, 1000);
    EXPECT_EQ(socket.closeMessage()->content.reason, QStringLiteral("bye"));
    // The client's 1000 "bye" stays as the close message. The server's 1001 answer did not replace
    // it.
    EXPECT_EQ(socket.closeMessage()->sender, Flow::WebSocket::Sender::client);

    // Each flow is announced new once, first, then only updated.
    std::map<qint64, int> newCount;
    std::set<qint64> seen;
    for (const auto& u : observer->updates) {
        if (u.isNew) {
            ++newCount[u.id];
            EXPECT_FALSE(seen.count(u.id)) << "isNew after an update of " << u.id;
        }
        seen.insert(u.id);
    }
    EXPECT_EQ(newCount, (std::map<qint64, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
}

TEST_F(FlowStoreTest, StepsOfOneFlushArriveInReportOrderAndProgressTellsNoObserver) {
    store->setRecording(true);
    engine.run([](ProxyServerDelegate& d) { plainExchange(d); });
    // A flush applied by hand returns a positive count when it had steps to apply.
    EXPECT_GT(store->applyPendingUpdates(), 0);
    std::vector<std::pair<bool, Flow::Status>> seen;
    for (const auto& u : observer->updates)
        seen.emplace_back(u.isNew, u.status);
    // The four upload and download progress reports add no entries here. Observers see only the
    // four status steps, in the order they were reported.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, Flow::Status>>{
                        {true, Flow::Status::requestHeaders},
                        {false, Flow::Status::requestEnd},
                        {false, Flow::Status::responseHeaders},
                        {false, Flow::Status::responseEnd},
                    }));
}

TEST_F(FlowStoreTest, RecordingOffConsumesIdsButKeepsNothing) {
    engine.run([](ProxyServerDelegate& d) {
        plainExchange(d);
        failedExchange(d);
        webSocketSession(d);
    });
    // The three exchanges consumed ids 1 to 3 without storing anything, so the next flow gets 4.
    store->applyPendingUpdates();
    EXPECT_TRUE(store->flows().isEmpty());
    EXPECT_TRUE(observer->updates.empty());

    store->setRecording(true);
    qint64 id = 0;
    engine.run([&](ProxyServerDelegate& d) { id = failedExchange(d); });
    store->applyPendingUpdates();
    EXPECT_EQ(id, 4);
    ASSERT_EQ(store->flows().size(), 1);
    EXPECT_EQ(store->flows().front()->id(), 4);
}

TEST_F(FlowStoreTest, RecordingIsReadWhenTheInsertionRunsAndKeptFlowsGoOnUpdating) {
    auto head = requestHead("GET", "http://late.test/");
    qint64 id = 0;
    engine.run([&](ProxyServerDelegate& d) { id = d.requestHeadReceived(head); });
    // The report was queued while recording was off. Recording is read only when the insertion is
    // applied, so this flow is kept.
    store->setRecording(true); // before the flush
    store->applyPendingUpdates();
    ASSERT_TRUE(store->flow(id));

    store->setRecording(false);
    engine.run([&](ProxyServerDelegate& d) {
        auto response = responseHead(404, "Not Found");
        d.responseHeadReceived(response, false, id);
        QByteArray body = "gone";
        d.responseCompleted(body, response, id);
        d.flowFailed(QStringLiteral("late failure"), id);
    });
    store->applyPendingUpdates();
    const auto flow = store->flow(id);
    EXPECT_EQ(flow->status(), Flow::Status::responseEnd);
    // The failure reported after the response completed sets the error text but leaves the status
    // at responseEnd.
    EXPECT_EQ(flow->error(), QStringLiteral("late failure"));
    // No request body was reported, so there is no start date.
    EXPECT_FALSE(flow->request()->startDate());
}

TEST_F(FlowStoreTest, ReportsForUnknownOrRemovedFlowsChangeNothing) {
    store->setRecording(true);
    qint64 id = 0;
    engine.run([&](ProxyServerDelegate& d) {
        auto head = requestHead("GET", "http://a.test/");
        id = d.requestHeadReceived(head);
        QByteArray body = "x";
        auto never = requestHead("GET", "http://b.test/");
        // No head was ever reported for 999. The completion returns no value, and the other
        // reports for 999 add no flow.
        EXPECT_FALSE(d.requestCompleted(body, never, 999).has_value());
        auto response = responseHead(200, "OK");
        d.responseHeadReceived(response, false, 999);
        d.responseCompleted(body, response, 999);
        d.flowFailed(QStringLiteral("nobody"), 999);
    });
    store->applyPendingUpdates();
    ASSERT_EQ(store->flows().size(), 1);
    // Clearing here leaves only the calls made after the removal to check.
    observer->updates.clear();

    store->removeFlows();
    engine.run([&](ProxyServerDelegate& d) {
        auto response = responseHead(200, "OK");
        d.responseHeadReceived(response, false, id);
        d.flowFailed(QStringLiteral("after removal"), id);
    });
    store->applyPendingUpdates();
    EXPECT_TRUE(store->flows().isEmpty());
    EXPECT_FALSE(store->flow(id));
    EXPECT_TRUE(observer->updates.empty());
}

TEST_F(FlowStoreTest, UnknownDownloadSizeStampsTheFirstProgressAndCompletionReplacesIt) {
    store->setRecording(true);
    qint64 id = 0;
    HTTPResponseHead response = responseHead(200, "OK");
    engine.run([&](ProxyServerDelegate& d) {
        auto head = requestHead("PUT", "http://up.test/");
        id = d.requestHeadReceived(head);
        // Upload progress of unknown size gives the request its end date, which must come no later
        // than the response head.
        d.requestBodySent(10, -1, id);
        d.responseHeadReceived(response, false, id);
        d.responseBodyReceived(10, -1, id);
    });
    store->applyPendingUpdates();
    const auto flow = store->flow(id);
    const auto firstEnd = flow->response()->endDate();
    ASSERT_TRUE(firstEnd && flow->request()->endDate());
    EXPECT_LE(*flow->request()->endDate(), *flow->response()->headDate());

    // The pause lets the clock move on, so the completion's stamp can be strictly later than the
    // first progress stamp.
    QThread::msleep(5);
    engine.run([&](ProxyServerDelegate& d) {
        QByteArray body = "0123456789";
        d.responseCompleted(body, response, id);
    });
    store->applyPendingUpdates();
    ASSERT_TRUE(flow->response()->endDate());
    EXPECT_GT(*flow->response()->endDate(), *firstEnd);
}

TEST_F(FlowStoreTest, AppendsOfOneFlushAreAnnouncedAsOneRange) {
    store->setRecording(true);
    test::FlowListEvents events(*store);
    engine.run([](ProxyServerDelegate& d) {
        for (int i = 0; i < 3; ++i) {
            auto head = requestHead("GET", "http://x.test/" + QByteArray::number(i));
            d.requestHeadReceived(head);
        }
    });
    store->applyPendingUpdates();
    const auto appended = events.of(test::FlowListEvents::Kind::appended);
    // The test expects two appended events, each covering rows 0 to 2 as one range of three,
    // rather than one event per flow.
    ASSERT_EQ(appended.size(), 2u);
    for (const auto& e : appended) {
        EXPECT_EQ(e.first, 0);
        EXPECT_EQ(e.count, 3);
    }
}

TEST_F(FlowStoreTest, MessagesOfAnOpenWebSocketAreFreedWithTheRemovedFlow) {
    store->setRecording(true);
    QByteArray payload(1024, 'm');
    qint64 id = 0;
    engine.run([&](ProxyServerDelegate& d) {
        auto head = requestHead("GET", "ws://chat.test/socket");
        id = d.requestHeadReceived(head);
        QByteArray empty;
        d.requestCompleted(empty, head, id);
        auto response = responseHead(101, "Switching protocols");
        d.responseHeadReceived(response, true, id);
        d.webSocketMessageReceived(Flow::WebSocket::Sender::server,
                                   Flow::WebSocket::Message::Content(payload), id);
    });
    store->applyPendingUpdates();
    ASSERT_EQ(store->flows().size(), 1);
    ASSERT_EQ(store->flow(id)->response()->webSocket()->messages().size(), 1);
    // QByteArray shares its data implicitly. While the stored message holds the same bytes,
    // payload is not detached.
    EXPECT_FALSE(payload.isDetached()) << "the stored flow shares the message's bytes";

    // The socket stays open; once the flow is gone nobody holds its messages.
    store->removeFlows();
    // The recorded removals hold pointers to the removed flows and would keep the message bytes
    // alive. They must be cleared before checking that payload is detached.
    observer->removals.clear();
    EXPECT_TRUE(payload.isDetached());
    // Later messages of the same socket still find nothing to change.
    engine.run([&](ProxyServerDelegate& d) {
        // The socket was never closed, but its flow was removed, so this message finds nothing to
        // add to.
        d.webSocketMessageReceived(Flow::WebSocket::Sender::client,
                                   Flow::WebSocket::Message::Content(QStringLiteral("more")), id);
    });
    store->applyPendingUpdates();
    EXPECT_TRUE(store->flows().isEmpty());
}
