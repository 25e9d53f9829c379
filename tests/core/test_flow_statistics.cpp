/*
 * Checks flowStatistics, which sums time and byte figures over a list of flows, and
 * flowStatisticsTexts, which formats those figures. It also checks FlowStatisticsAccumulator,
 * which keeps the same figures up to date as flows are added or changed one at a time. makeFlow
 * sets chosen moments on one local day, so each expected duration and clock text can be worked out
 * by hand. The second test compares the accumulator with a fresh computation over the same flows
 * after each change.
 */
#include "Core/Flow.h"
#include "Core/FlowStatistics.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace wendax;

namespace {

// A moment of one local day, as "10:00:00.250" reads.
Date at(int hour, int minute, int second, int ms = 0) {
    // Every moment shares one day and the local zone, so a clock text such as 10:00:00.250 reads
    // back just as it was given.
    return Date::fromDateTime(
        QDateTime(QDate(2026, 12, 14), QTime(hour, minute, second, ms), Qt::LocalTime));
}

// Each moment left unset stays nullopt. With response set to false, makeFlow builds a flow with no
// response object at all.
struct Dates {
    std::optional<Date> start, requestEnd, headDate, responseEnd;
    bool response = true;
};

std::shared_ptr<Flow> makeFlow(const Dates& dates, qint64 requestBody = 0,
                               qint64 responseBody = 0) {
    auto request =
        FlowHttpRequest::make("http://h/a", "POST", HttpHeaderCollection{{{"A", "b"}}}, "HTTP/1.1");
    // Every flow made here gets id 1.
    auto flow = Flow::make(1, request);
    request->setStartDate(dates.start);
    request->setEndDate(dates.requestEnd);
    request->setCountOfTransmittedBodyBytes(requestBody);
    if (dates.response) {
        auto response =
            FlowHttpResponse::make(200, HttpHeaderCollection{{{"C", "d"}}}, "OK", "HTTP/1.1");
        flow->setResponse(response);
        response->setHeadDate(dates.headDate);
        response->setEndDate(dates.responseEnd);
        response->setCountOfTransmittedBodyBytes(responseBody);
    }
    return flow;
}

TEST(FlowStatistics, FiguresAndTheirTexts) {
    // With no flows, every time and moment text is "-", while the byte total still shows the
    // non-empty text for zero.
    const auto empty = flowStatisticsTexts(flowStatistics({}));
    for (const QString& text :
         {empty.requestTime, empty.responseTime, empty.totalTime, empty.requestStarted,
          empty.requestSent, empty.headersReceived, empty.bodyReceived})
        EXPECT_EQ(text, "-");
    EXPECT_EQ(empty.totalBytes, byteCountText(0));
    EXPECT_FALSE(byteCountText(0).isEmpty());

    // Started, request body not yet sent.
    const auto started = makeFlow({at(9, 59, 59, 7), {}, {}, {}, false});
    const FlowStatistics waiting = flowStatistics({started});
    const auto waitingTexts = flowStatisticsTexts(waiting);
    EXPECT_EQ(waitingTexts.requestTime, "-");
    EXPECT_EQ(waitingTexts.responseTime, "-");
    EXPECT_EQ(waitingTexts.totalTime, "-");
    EXPECT_EQ(waitingTexts.requestStarted, "09:59:59.007");
    EXPECT_EQ(waitingTexts.requestSent, "-");
    EXPECT_EQ(waitingTexts.headersReceived, "-");
    EXPECT_EQ(waitingTexts.bodyReceived, "-");
    // The request head counts as sent bytes even before any body goes out.
    EXPECT_EQ(waiting.requestHeaderBytes, started->request()->headSize());
    EXPECT_GT(waiting.requestHeaderBytes, 0);
    EXPECT_EQ(waiting.bytesReceived(), 0);

    // Request time runs from start to request end: 250 ms. Response time runs from request end to
    // response end, not from the head: 750 ms. Total is their sum: 1000 ms. Bytes are both heads
    // plus 1000 sent and 250000 received, so heads + 251000.
    const auto finished =
        makeFlow({at(10, 0, 0), at(10, 0, 0, 250), at(10, 0, 0, 600), at(10, 0, 1)}, 1000, 250000);
    const FlowStatistics one = flowStatistics({finished});
    const auto oneTexts = flowStatisticsTexts(one);
    EXPECT_EQ(oneTexts.requestTime, "250 ms");
    EXPECT_EQ(oneTexts.responseTime, "750 ms");
    EXPECT_EQ(oneTexts.totalTime, "1000 ms");
    EXPECT_EQ(oneTexts.requestStarted, "10:00:00.000");
    EXPECT_EQ(oneTexts.requestSent, "10:00:00.250");
    EXPECT_EQ(oneTexts.headersReceived, "10:00:00.600");
    EXPECT_EQ(oneTexts.bodyReceived, "10:00:01.000");
    const qint64 heads = finished->request()->headSize() + finished->response()->headSize();
    // Sent bytes are the request head and the request body only.
    EXPECT_EQ(one.bytesSent(), finished->request()->headSize() + 1000);
    EXPECT_EQ(one.totalBytes(), heads + 251000);
    EXPECT_EQ(oneTexts.totalBytes, byteCountText(heads + 251000));
    EXPECT_EQ(oneTexts.responseBodyBytes, byteCountText(250000));

    // Sums over several flows; the moments belong to one flow only.
    const auto a = makeFlow({at(10, 0, 0), at(10, 0, 0, 100), {}, {}, false});
    const auto b = makeFlow({at(11, 0, 0), at(11, 0, 0, 300), {}, at(11, 0, 1)});
    const auto two = flowStatisticsTexts(flowStatistics({a, b}));
    EXPECT_EQ(two.requestTime, "400 ms");
    EXPECT_EQ(two.responseTime, "700 ms");
    EXPECT_EQ(two.totalTime, "1100 ms");
    EXPECT_EQ(two.requestStarted, "-");
    EXPECT_EQ(two.bodyReceived, "-");

    // No start: counts for the response time only, so no total unless another flow has one.
    const auto unstarted = makeFlow({{}, at(10, 0, 0), {}, at(10, 0, 0, 500)});
    const auto alone = flowStatisticsTexts(flowStatistics({unstarted}));
    EXPECT_EQ(alone.requestTime, "-");
    EXPECT_EQ(alone.responseTime, "500 ms");
    EXPECT_EQ(alone.totalTime, "-");
    // 600 ms is the other flow's 100 ms of request time plus this flow's 500 ms of response time.
    // Once any flow gives a request time, the total adds the summed parts.
    EXPECT_EQ(flowStatisticsTexts(flowStatistics({unstarted, a})).totalTime, "600 ms");
    // A response end without a request end does not count.
    const auto noRequestEnd = makeFlow({at(10, 0, 0), {}, {}, at(10, 0, 1)});
    EXPECT_EQ(flowStatisticsTexts(flowStatistics({noRequestEnd})).responseTime, "-");
}

// Kept up flow by flow, the figures equal those worked out from the whole list.
TEST(FlowStatistics, AccumulatedFiguresEqualTheWholeList) {
    // The first flow has a 100 ms request and 10 body bytes. The second has a 200 ms request, 20
    // and 30 body bytes, and no response end. The third has no start and a 400 ms response.
    const auto a = makeFlow({at(10, 0, 0), at(10, 0, 0, 100), {}, {}, false}, 10);
    const auto b = makeFlow({at(10, 0, 1), at(10, 0, 1, 200), {}, {}}, 20, 30);
    const auto c = makeFlow({{}, at(10, 0, 2), {}, at(10, 0, 2, 400)}, 0, 5);
    const auto texts = [](const FlowStatistics& s) { return flowStatisticsTexts(s); };

    FlowStatisticsAccumulator sums;
    // reset seeds the set with one flow, and the later add calls extend it.
    sums.reset({a});
    EXPECT_EQ(texts(sums.statistics(a)), texts(flowStatistics({a})));
    sums.add(b);
    sums.add(c);
    sums.add(c); // counted once
    EXPECT_EQ(texts(sums.statistics()), texts(flowStatistics({a, b, c})));

    // b receives its response end and more bytes; c loses its request end.
    b->response()->setEndDate(at(10, 0, 1, 900));
    b->response()->setCountOfTransmittedBodyBytes(3000);
    // After each change, update must be called with the changed flow before the sums show it.
    sums.update(*b);
    c->request()->setEndDate(std::nullopt);
    sums.update(*c);
    EXPECT_EQ(texts(sums.statistics()), texts(flowStatistics({a, b, c})));
    // The second flow now gives 700 ms, from 10:00:01.200 to .900. The third lost its request end,
    // so its 400 ms drops out and 700 ms is the whole response time.
    EXPECT_EQ(texts(sums.statistics()).responseTime, "700 ms");

    // A flow outside the set changes nothing.
    const auto outside = makeFlow({at(9, 0, 0), at(9, 0, 5), {}, at(9, 0, 6)}, 99, 99);
    // update leaves the sums alone for a flow that was never added, and does not add it.
    sums.update(*outside);
    EXPECT_FALSE(sums.contains(*outside));
    EXPECT_EQ(texts(sums.statistics()), texts(flowStatistics({a, b, c})));

    // When the last flow with a time stops giving one, the time is unknown again.
    b->response()->setEndDate(std::nullopt);
    sums.update(*b);
    // The second flow was the last one giving a response time, so the text falls back to "-"
    // instead of showing 0 ms.
    EXPECT_EQ(texts(sums.statistics()).responseTime, "-");
}

} // namespace
