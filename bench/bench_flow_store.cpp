// One flush of the flow store under a burst: 1,000 new flows applied in one tick while
// 100,000 are held and two filters are selected; and the memory each held flow takes.
#include "Core/FlowStore.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace wendax;

namespace {

constexpr int heldFlows = 100'000;
// This many new flows are reported before each timed flush.
constexpr int burst = 1'000;

// Judges flows as they arrive, like the filter bar's filters do.
struct SchemeFilter : FlowFilter, FlowStoreObserver {
    const QSet<qint64>& flowIds() const override { return ids; }
    void flowUpdated(const std::shared_ptr<Flow>& flow, bool) override {
        if (flow->request()->urlString().startsWith(u"http://"))
            ids.insert(flow->id());
    }
    QSet<qint64> ids;
};

struct HostFilter : FlowFilter, FlowStoreObserver {
    const QSet<qint64>& flowIds() const override { return ids; }
    void flowUpdated(const std::shared_ptr<Flow>& flow, bool) override {
        // The hosts are apiN.example.test, which never contain "ads", so this set also takes every
        // flow.
        if (!flow->request()->host().contains(u"ads"))
            ids.insert(flow->id());
    }
    QSet<qint64> ids;
};

// The host cycles through 97 names, while the path number keeps each URL unique.
HTTPRequestHead typicalHead(qint64 i) {
    const QByteArray host = "api" + QByteArray::number(i % 97) + ".example.test";
    return HTTPRequestHead{
        "GET", "http://" + host + "/v1/items/" + QByteArray::number(i) + "?page=2&sort=asc",
        HttpVersion{1, 1},
        HttpHeaderCollection::headersFromPairs({
            {"Host", host},
            {"User-Agent",
             "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0"},
            {"Accept", "application/json"},
            {"Accept-Encoding", "gzip, deflate"},
            {"Connection", "keep-alive"},
        })};
}

HTTPResponseHead typicalResponse() {
    return HTTPResponseHead{200, "OK", HttpVersion{1, 1},
                            HttpHeaderCollection::headersFromPairs({
                                {"Content-Type", "application/json; charset=utf-8"},
                                {"Content-Length", "64"},
                                {"Cache-Control", "no-cache"},
                            })};
}

const QByteArray responseBody = R"({"id":1,"name":"item","tags":["a","b","c"],"price":12.5})";

// Reports one complete exchange the way the engine does.
void reportExchange(ProxyServerDelegate& store, qint64 i) {
    auto head = typicalHead(i);
    // Each later report passes this id back to reach the same flow.
    const qint64 id = store.requestHeadReceived(head);
    QByteArray empty;
    store.requestCompleted(empty, head, id);
    auto response = typicalResponse();
    store.responseHeadReceived(response, false, id);
    QByteArray body = responseBody;
    store.responseCompleted(body, response, id);
}

struct Fixture {
    std::shared_ptr<FlowStore> store = std::make_shared<FlowStore>(60 * 60 * 1000);
    std::shared_ptr<SchemeFilter> scheme = std::make_shared<SchemeFilter>();
    std::shared_ptr<HostFilter> host = std::make_shared<HostFilter>();

    // The filters are registered and selected before any flow arrives, so their id sets fill as
    // the 100,000 flows come in.
    Fixture() {
        store->setRecording(true);
        store->addObserver(scheme);
        store->addObserver(host);
        store->setSelectedFilters(FlowStore::FilterRegionKey::filterBarProtocol, {scheme});
        store->setSelectedFilters(FlowStore::FilterRegionKey::sidebar, {host});
        // The filtered list is computed once while the store is still empty.
        store->updateFilteredFlows();
        for (qint64 i = 0; i < heldFlows; ++i)
            reportExchange(*store, i);
        // All held flows are applied in one flush, outside any timing.
        store->applyPendingUpdates();
    }
};

// Static, so the fixture is built on the first call and shared by both tick benchmarks, which keep
// adding flows to the same store.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_TickOfNewFlows(benchmark::State& state) {
    auto& f = fixture();
    // These numbers only feed the URLs, and the starting point keeps them clear of the held range
    // 0–99,999.
    qint64 next = 1'000'000;
    for (auto _ : state) {
        // Reporting the burst is left out of the timing; only the flush below is measured.
        state.PauseTiming();
        for (int i = 0; i < burst; ++i) {
            auto head = typicalHead(next++);
            // Only request heads are reported, so these flows stay without a response.
            f.store->requestHeadReceived(head);
        }
        state.ResumeTiming();
        f.store->applyPendingUpdates();
    }
    // The count includes whatever earlier benchmarks added to the shared fixture.
    state.counters["held"] = double(f.store->flows().size());
}

void BM_TickOfCompleteExchanges(benchmark::State& state) {
    auto& f = fixture();
    // This starting point keeps these URLs clear of those used by the earlier tick benchmark.
    qint64 next = 2'000'000;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < burst; ++i)
            reportExchange(*f.store, next++);
        state.ResumeTiming();
        f.store->applyPendingUpdates();
    }
    state.counters["held"] = double(f.store->flows().size());
}

// The second field of /proc/self/statm is the count of resident pages, multiplied here by the page
// size: "9000 3000 …" with 4096-byte pages gives 12,288,000 bytes. The function returns 0 if the
// file cannot be opened or has fewer than two fields.
qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const auto fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Resident memory per kept flow (request head, response head and a small JSON body),
// including the store's lists, table and the two filters' id sets.
void BM_MemoryPerFlow(benchmark::State& state) {
    double perFlow = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        // A fresh store and fresh filters are used, apart from the fixture, so the growth in
        // memory belongs to them alone.
        auto store = std::make_shared<FlowStore>(60 * 60 * 1000);
        auto scheme = std::make_shared<SchemeFilter>();
        auto host = std::make_shared<HostFilter>();
        store->setRecording(true);
        store->addObserver(scheme);
        store->addObserver(host);
        for (qint64 i = 0; i < heldFlows; ++i)
            reportExchange(*store, i);
        store->applyPendingUpdates();
        store->discardProcessingFlows();
        // The growth is divided over the held flows: a rise of 200,000,000 bytes gives 2,000 bytes
        // per flow. It is read while the store is still alive.
        perFlow = double(residentBytes() - before) / heldFlows;
        // This keeps the store's contents from being treated as unused.
        benchmark::DoNotOptimize(store->flows().size());
    }
    state.counters["bytes_per_flow"] = perFlow;
}

} // namespace

// Memory first, while the heap is still fresh.
BENCHMARK(BM_MemoryPerFlow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TickOfNewFlows)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_TickOfCompleteExchanges)->Unit(benchmark::kMillisecond)->Iterations(50);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
