#include "Core/FlowStatistics.h"

#include "Core/Flow.h"

#include <QLocale>

namespace wendax {

namespace {

const QString unknown = QStringLiteral("-");

} // namespace

FlowStatistics flowStatistics(const QList<std::shared_ptr<Flow>>& flows) {
    FlowStatistics s;
    for (const auto& flow : flows) {
        const FlowHttpRequest& request = *flow->request();
        const FlowHttpResponse* response = flow->response().get();
        if (request.startDate() && request.endDate())
            s.requestTime =
                s.requestTime.value_or(0) + (request.endDate()->secondsSinceReferenceDate -
                                             request.startDate()->secondsSinceReferenceDate);
        if (request.endDate() && response && response->endDate())
            s.responseTime =
                s.responseTime.value_or(0) + (response->endDate()->secondsSinceReferenceDate -
                                              request.endDate()->secondsSinceReferenceDate);
        s.requestHeaderBytes += request.headSize();
        s.requestBodyBytes += request.countOfTransmittedBodyBytes();
        if (response) {
            s.responseHeaderBytes += response->headSize();
            s.responseBodyBytes += response->countOfTransmittedBodyBytes();
        }
    }
    if (flows.size() == 1) {
        const Flow& flow = *flows.first();
        s.requestStarted = flow.request()->startDate();
        s.requestSent = flow.request()->endDate();
        if (const auto& response = flow.response()) {
            s.headersReceived = response->headDate();
            s.bodyReceived = response->endDate();
        }
    }
    return s;
}

QString timeIntervalText(std::optional<double> seconds) {
    if (!seconds)
        return unknown;
    return QString::asprintf("%.0f ms", *seconds * 1000);
}

QString byteCountText(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString momentText(const std::optional<Date>& date) {
    if (!date)
        return unknown;
    return QDateTime::fromMSecsSinceEpoch(qRound64(date->unixSeconds() * 1000.0))
        .toLocalTime()
        .toString(QStringLiteral("HH:mm:ss.zzz"));
}

FlowStatisticsTexts flowStatisticsTexts(const FlowStatistics& s) {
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
