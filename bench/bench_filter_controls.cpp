// What the window's filter controls cost with 100,000 flows held: one applied search text
// (a new URL filter judging every flow, then the list recomputed), and one filter-bar click
// (filters already made, only the regions recombined).
#include "Core/BuiltInFlowFilters.h"
#include "Core/FlowStore.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace wendax;

namespace {

// Both benchmarks share one store of this many flows.
constexpr int heldFlows = 100'000;

// The host cycles through 97 names, every third flow is https, and the content type alternates: i
// = 6 gives api6.example.test over https with text/html.
void reportExchange(ProxyServerDelegate& store, qint64 i) {
    const QByteArray host = "api" + QByteArray::number(i % 97) + ".example.test";
    const QByteArray scheme = i % 3 == 0 ? "https://" : "http://";
    HTTPRequestHead head{"GET", scheme + host + "/v1/items/" + QByteArray::number(i) + "?page=2",
                         HttpVersion{1, 1},
                         HttpHeaderCollection::headersFromPairs({{"Host", host}})};
    // Each later report passes this id back, which ties all four steps to the same flow.
    const qint64 id = store.requestHeadReceived(head);
    QByteArray empty;
    store.requestCompleted(empty, head, id);
    HTTPResponseHead response{
        200, "OK", HttpVersion{1, 1},
        HttpHeaderCollection::headersFromPairs(
            {{"Content-Type", i % 2 ? "application/json" : "text/html; charset=utf-8"}})};
    store.responseHeadReceived(response, false, id);
    QByteArray body = "{}";
    store.responseCompleted(body, response, id);
}

std::shared_ptr<FlowStore> heldStore() {
    // The store is built once, on the first call, outside any timed loop, and both benchmarks then
    // use it.
    static const std::shared_ptr<FlowStore> store = [] {
        auto store = std::make_shared<FlowStore>(60 * 60 * 1000);
        store->setRecording(true);
        for (qint64 i = 0; i < heldFlows; ++i)
            reportExchange(*store, i);
        // Pending updates are flushed before the store is returned, so the benchmarks start from a
        // settled list.
        store->applyPendingUpdates();
        store->discardProcessingFlows();
        return store;
    }();
    return store;
}

void BM_SearchTextApplied(benchmark::State& state) {
    const auto store = heldStore();
    int round = 0;
    for (auto _ : state) {
        // round % 10 cycles through ten texts, so consecutive iterations never apply the same one.
        const QString text = QStringLiteral("ITEMS/%1").arg(++round % 10);
        store->setSelectedFilters(FlowStore::FilterRegionKey::searchTextField,
                                  {CommonFlowFilter::make<UrlSubStringFilterResult>(*store, text)});
        store->updateFilteredFlows();
    }
    // Reports the size of the list left by the last iteration.
    state.counters["listed"] = double(store->filteredFlows().size());
    // The search region is cleared and the list recomputed, because the next benchmark uses the
    // same store.
    store->removeSelectedFilters(FlowStore::FilterRegionKey::searchTextField);
    store->updateFilteredFlows();
}

void BM_FilterBarClick(benchmark::State& state) {
    const auto store = heldStore();
    // These filters are made once, outside the loop, so each iteration only recombines the
    // regions.
    const auto http = CommonFlowFilter::make<ProtocolFilter>(*store, FlowProtocol::http);
    const auto https = CommonFlowFilter::make<ProtocolFilter>(*store, FlowProtocol::https);
    const auto json = CommonFlowFilter::make<FileTypeFilter>(*store, FileType::json);
    store->setSelectedFilters(FlowStore::FilterRegionKey::filterBarFileType, {json});
    bool secure = false;
    for (auto _ : state) {
        // Alternating between http and https gives the list a different result each time.
        secure = !secure;
        // The protocol region is emptied and then given the other filter, as a click would do.
        store->removeSelectedFilters(FlowStore::FilterRegionKey::filterBarProtocol);
        store->setSelectedFilters(FlowStore::FilterRegionKey::filterBarProtocol,
                                  {secure ? https : http});
        store->updateFilteredFlows();
    }
    state.counters["listed"] = double(store->filteredFlows().size());
    store->removeSelectedFilters(FlowStore::FilterRegionKey::filterBarProtocol);
    // Both regions are cleared so that the shared store is left unfiltered.
    store->removeSelectedFilters(FlowStore::FilterRegionKey::filterBarFileType);
    store->updateFilteredFlows();
}

} // namespace

BENCHMARK(BM_SearchTextApplied)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FilterBarClick)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
