#pragma once

#include "Core/Date.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace wendax {

class Flow;

// Timing and size figures of a set of flows. Times are in seconds; a time no flow can give is
// none. The four moments are known only for a set of exactly one flow.
struct FlowStatistics {
    std::optional<double> requestTime;  // sum of request end - request start
    std::optional<double> responseTime; // sum of response end - request end
    qint64 requestHeaderBytes = 0;
    qint64 requestBodyBytes = 0;
    qint64 responseHeaderBytes = 0;
    qint64 responseBodyBytes = 0;
    std::optional<Date> requestStarted, requestSent, headersReceived, bodyReceived;

    qint64 bytesSent() const { return requestHeaderBytes + requestBodyBytes; }
    qint64 bytesReceived() const { return responseHeaderBytes + responseBodyBytes; }
    qint64 totalBytes() const { return bytesSent() + bytesReceived(); }
    std::optional<double> totalTime() const {
        if (!requestTime || !responseTime)
            return std::nullopt;
        return *requestTime + *responseTime;
    }
};

FlowStatistics flowStatistics(const QList<std::shared_ptr<Flow>>& flows);

// The texts shown for the figures; "-" for a figure that cannot be computed.
struct FlowStatisticsTexts {
    QString requestTime, responseTime, totalTime;
    QString bytesSent, requestHeaderBytes, requestBodyBytes;
    QString bytesReceived, responseHeaderBytes, responseBodyBytes;
    QString totalBytes;
    QString requestStarted, requestSent, headersReceived, bodyReceived;
};

FlowStatisticsTexts flowStatisticsTexts(const FlowStatistics& statistics);

// "250 ms" (whole milliseconds), or "-".
QString timeIntervalText(std::optional<double> seconds);
// A byte count in decimal units, as file sizes are shown.
QString byteCountText(qint64 bytes);
// "14:03:07.042" in local time, or "-".
QString momentText(const std::optional<Date>& date);

} // namespace wendax
