// The sidebar under live capture: with 100,000 flows held (97 hosts, a path per flow) and
// the outline shown and expanded, its share of a store tick of 1,000 new flows (the tick
// with the sidebar less the same tick without it), the cost of making the sidebar over
// a full store, and of removing flows with it shown.
#include "Controllers/Sidebar/SidebarController.h"
#include "Core/URLHierarchy.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace wendax;

namespace {

constexpr int heldFlows = 100'000;
constexpr int burst = 1'000;

void reportExchange(ProxyServerDelegate& store, qint64 i, int hosts) {
    const QByteArray host = "api" + QByteArray::number(i % hosts) + ".example.test";
    HTTPRequestHead head{"GET", "http://" + host + "/v1/items/" + QByteArray::number(i) + "?page=2",
                         HttpVersion{1, 1},
                         HttpHeaderCollection::headersFromPairs({{"Host", host}})};
    const qint64 id = store.requestHeadReceived(head);
    QByteArray empty;
    store.requestCompleted(empty, head, id);
    HTTPResponseHead response{200, "OK", HttpVersion{1, 1}, HttpHeaderCollection()};
    store.responseHeadReceived(response, false, id);
    QByteArray body = "{}";
    store.responseCompleted(body, response, id);
}

struct Fixture {
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.conf"))};
    DorvaneCore core{settings};
    const int hosts;
    qint64 next = 0;

    explicit Fixture(int hostCount = 97) : hosts(hostCount) {
        FlowStore& store = *core.store();
        store.setRecording(true);
        for (; next < heldFlows; ++next)
            reportExchange(store, next, hosts);
        store.applyPendingUpdates();
    }
    // Reports a burst (not timed), then applies it as one tick and lets the views follow.
    void tick(benchmark::State& state) {
        FlowStore& store = *core.store();
        state.PauseTiming();
        for (int i = 0; i < burst; ++i, ++next)
            reportExchange(store, next, hosts);
        state.ResumeTiming();
        store.applyPendingUpdates();
        QApplication::processEvents();
    }
};

// The sidebar made over the core's store, shown at its usual size and laid out.
struct ShownSidebar {
    SidebarController controller;
    explicit ShownSidebar(DorvaneCore& core) : controller(core) {
        QWidget* view = controller.view();
        view->resize(220, 800);
        view->show();
        QApplication::processEvents();
    }
};

void BM_TickWithoutSidebar(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state)
        fixture.tick(state);
}

// The host tree alone, as the sidebar keeps it, without any view.
void BM_TickWithHostTreeOnly(benchmark::State& state) {
    Fixture fixture;
    const auto hierarchy = URLHierarchy::make(*fixture.core.store());
    for (auto _ : state)
        fixture.tick(state);
}

void BM_TickWithSidebar(benchmark::State& state) {
    Fixture fixture;
    const ShownSidebar sidebar(fixture.core);
    for (auto _ : state)
        fixture.tick(state);
}

void BM_SidebarMadeOverAFullStore(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        const ShownSidebar sidebar(fixture.core);
    }
}

// Clear with the sidebar shown: every held flow removed at once.
void BM_ClearAllWithSidebar(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fixture;
        const ShownSidebar sidebar(fixture.core);
        state.ResumeTiming();
        fixture.core.store()->removeFlows();
        QApplication::processEvents();
    }
}

// Removing the newest tenth of the held flows with the sidebar shown, all under one host, so
// one node has 100,000 children.
void BM_RemoveNewestWithSidebar(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fixture(1);
        const ShownSidebar sidebar(fixture.core);
        const FlowStore::FlowList all = fixture.core.store()->flows();
        const FlowStore::FlowList newest(all.end() - heldFlows / 10, all.end());
        state.ResumeTiming();
        fixture.core.store()->removeFlows(newest);
        QApplication::processEvents();
    }
}

} // namespace

BENCHMARK(BM_TickWithoutSidebar)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TickWithHostTreeOnly)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TickWithSidebar)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SidebarMadeOverAFullStore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClearAllWithSidebar)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RemoveNewestWithSidebar)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
