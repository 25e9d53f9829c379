/*
 * Sums timing and byte figures over a set of flows and turns them into display texts. The
 * accumulator remembers each flow's share, keyed by the flow's address. add applies a new share
 * once, and update takes the old share back out before applying the recomputed one; reset rebuilds
 * everything through add. statistics reads the running sums and copies the four moments only when
 * the set is exactly the given flow. flowStatistics is a one-shot use of the same accumulator, and
 * the text functions format its result, giving "-" where a time or moment is none.
 */
#include "Core/FlowStatistics.h"

#include "Core/Flow.h"

#include <QLocale>

namespace wendax {

namespace {

// Shown for a time or moment that is none.
const QString unknown = QStringLiteral("-");

} // namespace

FlowStatistics flowStatistics(const QList<std::shared_ptr<Flow>>& flows) {
    FlowStatisticsAccumulator sums;
    sums.reset(flows);
    // A flow is passed only for a one-element list, so that its moments are reported; a list
    // holding the same flow twice passes null and gets no moments.
    return sums.statistics(flows.size() == 1 ? flows.first() : nullptr);
}

namespace {

// The response moments stay none while the flow has no response.
FlowStatistics momentsOf(const Flow& flow) {
    FlowStatistics s;
    s.requestStarted = flow.request()->startDate();
    s.requestSent = flow.request()->endDate();
    if (const auto& response = flow.response()) {
        s.headersReceived = response->headDate();
        s.bodyReceived = response->endDate();
    }
    return s;
}

} // namespace

FlowStatisticsAccumulator::Share FlowStatisticsAccumulator::shareOf(const Flow& flow) {
    Share share;
    const FlowHttpRequest& request = *flow.request();
    const FlowHttpResponse* response = flow.response().get();
    // Each time needs both of its dates; for example, start 10.00 s and end 10.25 s give a
    // requestTime of 0.25 s.
    if (request.startDate() && request.endDate())
        share.requestTime = request.endDate()->secondsSinceReferenceDate -
                            request.startDate()->secondsSinceReferenceDate;
    // A response end counts only after a known request end.
    if (request.endDate() && response && response->endDate())
        share.responseTime = response->endDate()->secondsSinceReferenceDate -
                             request.endDate()->secondsSinceReferenceDate;
    share.requestHeaderBytes = request.headSize();
    share.requestBodyBytes = request.countOfTransmittedBodyBytes();
    if (response) {
        share.responseHeaderBytes = response->headSize();
        share.responseBodyBytes = response->countOfTransmittedBodyBytes();
    }
    return share;
}

void FlowStatisticsAccumulator::apply(const Share& share, int sign) {
    // A sum no flow adds to any more starts again from zero, so no rounding is left over.
    if (share.requestTime) {
        m_requestTimes += sign;
        // Example: flows adding 0.3 and 0.1 are both removed; the count falls 2, 1, 0 and the last
        // step writes 0 rather than what 0.3 + 0.1 - 0.3 - 0.1 leaves in floating point.
        m_requestTime = m_requestTimes > 0 ? m_requestTime + sign * *share.requestTime : 0;
    }
    if (share.responseTime) {
        m_responseTimes += sign;
        m_responseTime = m_responseTimes > 0 ? m_responseTime + sign * *share.responseTime : 0;
    }
    // Byte sums need no count: integer subtraction restores them exactly.
    m_requestHeaderBytes += sign * share.requestHeaderBytes;
    m_requestBodyBytes += sign * share.requestBodyBytes;
    m_responseHeaderBytes += sign * share.responseHeaderBytes;
    m_responseBodyBytes += sign * share.responseBodyBytes;
}

void FlowStatisticsAccumulator::reset(const QList<std::shared_ptr<Flow>>& flows) {
    *this = FlowStatisticsAccumulator();
    m_shares.reserve(flows.size());
    m_flows.reserve(flows.size());
    for (const auto& flow : flows)
        add(flow);
}

void FlowStatisticsAccumulator::add(const std::shared_ptr<Flow>& flow) {
    // A flow already counted is skipped, so a duplicate in the list or a repeated add counts once.
    if (m_shares.contains(flow.get()))
        return;
    const Share share = shareOf(*flow);
    m_shares.insert(flow.get(), share);
    m_flows.append(flow);
    apply(share, +1);
}

void FlowStatisticsAccumulator::update(const Flow& flow) {
    const auto it = m_shares.find(&flow);
    if (it == m_shares.end())
        return;
    // The old share comes out before the new one goes in, so the sums always hold each flow's
    // current share exactly once.
    apply(*it, -1);
    *it = shareOf(flow);
    apply(*it, +1);
}

FlowStatistics FlowStatisticsAccumulator::statistics(const std::shared_ptr<Flow>& single) const {
    FlowStatistics s;
    // A time is given only when at least one flow contributed it; otherwise it stays none and
    // shows as "-".
    if (m_requestTimes > 0)
        s.requestTime = m_requestTime;
    if (m_responseTimes > 0)
        s.responseTime = m_responseTime;
    s.requestHeaderBytes = m_requestHeaderBytes;
    s.requestBodyBytes = m_requestBodyBytes;
    s.responseHeaderBytes = m_responseHeaderBytes;
    s.responseBodyBytes = m_responseBodyBytes;
    // The moments are copied only when `single` is the one counted flow; any other flow, or a
    // larger set, leaves them none.
    if (single && m_shares.size() == 1 && m_shares.contains(single.get())) {
        const FlowStatistics one = momentsOf(*single);
        s.requestStarted = one.requestStarted;
        s.requestSent = one.requestSent;
        s.headersReceived = one.headersReceived;
        s.bodyReceived = one.bodyReceived;
    }
    return s;
}

QString timeIntervalText(std::optional<double> seconds) {
    if (!seconds)
        return unknown;
    // The %.0f format rounds to whole milliseconds: 0.2504 s becomes "250 ms".
    return QString::asprintf("%.0f ms", *seconds * 1000);
}

QString byteCountText(qint64 bytes) {
    // Decimal units with one digit after the separator of the current locale, so 1500 bytes reads
    // as 1.5 kB.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString momentText(const std::optional<Date>& date) {
    if (!date)
        return unknown;
    // Seconds are rounded to whole milliseconds before the conversion to local time.
    return QDateTime::fromMSecsSinceEpoch(qRound64(date->unixSeconds() * 1000.0))
        .toLocalTime()
        .toString(QStringLiteral("HH:mm:ss.zzz"));
}

FlowStatisticsTexts flowStatisticsTexts(const FlowStatistics& s) {
    // Aggregate initialisation is positional, so these texts must stay in the member order of
    // FlowStatisticsTexts.
    return FlowStatisticsTexts{
        timeIntervalText(s.requestTime),     timeIntervalText(s.responseTime),
        timeIntervalText(s.totalTime()),     byteCountText(s.bytesSent()),
        byteCountText(s.requestHeaderBytes), byteCountText(s.requestBodyBytes),
        byteCountText(s.bytesReceived()),    byteCountText(s.responseHeaderBytes),
        byteCountText(s.responseBodyBytes),  byteCountText(s.totalBytes()),
        momentText(s.requestStarted),        momentText(s.requestSent),
        momentText(s.headersReceived),       momentText(s.bodyReceived),
    };
}

} // namespace wendax
