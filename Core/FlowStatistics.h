#pragma once

#include "Core/Date.h"

#include <QHash>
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

// The same figures kept up to date flow by flow, so that a change of a few flows among many
// costs a few flows' work: each flow's share is remembered and replaced when it changes.
class FlowStatisticsAccumulator {
public:
    void reset(const QList<std::shared_ptr<Flow>>& flows);
    // Flows that joined the set.
    void add(const std::shared_ptr<Flow>& flow);
    // A flow of the set changed; a flow not in the set is left alone.
    void update(const Flow& flow);
    bool contains(const Flow& flow) const { return m_shares.contains(&flow); }
    qsizetype size() const { return m_shares.size(); }

    // The figures of the set; the moments come from `single` when the set is that one flow.
    FlowStatistics statistics(const std::shared_ptr<Flow>& single = nullptr) const;

private:
    struct Share {
        std::optional<double> requestTime, responseTime;
        qint64 requestHeaderBytes = 0, requestBodyBytes = 0;
        qint64 responseHeaderBytes = 0, responseBodyBytes = 0;
    };
    static Share shareOf(const Flow& flow);
    void apply(const Share& share, int sign);

    QHash<const Flow*, Share> m_shares;
    // The flows are kept alive while counted, so no other flow can take their address.
    QList<std::shared_ptr<Flow>> m_flows;
    double m_requestTime = 0, m_responseTime = 0;
    qsizetype m_requestTimes = 0, m_responseTimes = 0;
    qint64 m_requestHeaderBytes = 0, m_requestBodyBytes = 0;
    qint64 m_responseHeaderBytes = 0, m_responseBodyBytes = 0;
};

// The texts shown for the figures; "-" for a figure that cannot be computed.
struct FlowStatisticsTexts {
    QString requestTime, responseTime, totalTime;
    QString bytesSent, requestHeaderBytes, requestBodyBytes;
    QString bytesReceived, responseHeaderBytes, responseBodyBytes;
    QString totalBytes;
    QString requestStarted, requestSent, headersReceived, bodyReceived;
    bool operator==(const FlowStatisticsTexts&) const = default;
};

FlowStatisticsTexts flowStatisticsTexts(const FlowStatistics& statistics);

// "250 ms" (whole milliseconds), or "-".
QString timeIntervalText(std::optional<double> seconds);
// A byte count in decimal units, as file sizes are shown.
QString byteCountText(qint64 bytes);
// "14:03:07.042" in local time, or "-".
QString momentText(const std::optional<Date>& date);

} // namespace wendax
