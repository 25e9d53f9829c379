#pragma once

#include "Core/Flow.h"
#include "Core/FlowFilter.h"
#include "Core/FlowStore.h"

#include <QSet>
#include <QString>

#include <memory>

namespace wendax::test {

// A flow as read from a file: a request without response.
inline std::shared_ptr<Flow> requestFlow(const QString& url,
                                         const QString& method = QStringLiteral("GET")) {
    return Flow::make(
        -1, FlowHttpRequest::make(url, method, HttpHeaderCollection(), QStringLiteral("HTTP/1.1")));
}

// Keeps `count` waiting flows to http://hostN.test/pathN in the store; returns them.
inline FlowStore::FlowList addRequestFlows(FlowStore& store, int count, int firstNumber = 0) {
    FlowStore::FlowList flows;
    for (int i = firstNumber; i < firstNumber + count; ++i)
        flows.append(requestFlow(QStringLiteral("http://host%1.test/path%1").arg(i)));
    store.addFlows(flows, Flow::Origin::imported(QStringLiteral("fixture.wendax")));
    return flows;
}

// Gives a kept flow a response and tells the store's listeners.
inline void respond(FlowStore& store, const std::shared_ptr<Flow>& flow, quint32 code,
                    bool webSocket = false) {
    flow->setResponse(
        FlowHttpResponse::make(code, HttpHeaderCollection(), QString(), QStringLiteral("HTTP/1.1"),
                               webSocket ? std::make_shared<FlowWebSocket>() : nullptr));
    store.announceChanges(flow);
}

// A filter region that admits a fixed set of flows, like a search that matched them.
struct FixedFilter : FlowFilter {
    const QSet<qint64>& flowIds() const override { return ids; }
    QSet<qint64> ids;
};

inline std::shared_ptr<FixedFilter> admitting(const FlowStore::FlowList& flows) {
    auto filter = std::make_shared<FixedFilter>();
    for (const auto& flow : flows)
        filter->ids.insert(flow->id());
    return filter;
}

} // namespace wendax::test
