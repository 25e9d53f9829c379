// What the statistics panel adds to one store tick while it shows all of 100,000 held flows:
// a tick of 1,000 finished exchanges with the panel shown and without it, and one recompute
// of the figures (the panel does one per batch).
#include "Core/FlowStore.h"
#include "Toolbar/StatisticsPanelController.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"

#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace wendax;

namespace {

constexpr int heldFlows = 100'000;
constexpr int flowsPerTick = 1'000;

// Reports one finished exchange through the delegate in order: request head, request completed,
// response head, response completed. The id from the first call ties the rest together, and the
// host cycles through 97 names, so i = 200 gives api6.
void reportExchange(ProxyServerDelegate& store, qint64 i) {
    const QByteArray host = "api" + QByteArray::number(i % 97) + ".example.test";
    HTTPRequestHead head{"GET", "http://" + host + "/v1/items/" + QByteArray::number(i),
                         HttpVersion{1, 1},
                         HttpHeaderCollection::headersFromPairs({{"Host", host}})};
    const qint64 id = store.requestHeadReceived(head);
    QByteArray empty;
    store.requestCompleted(empty, head, id);
    HTTPResponseHead response{
        200, "OK", HttpVersion{1, 1},
        HttpHeaderCollection::headersFromPairs({{"Content-Type", "application/json"}})};
    store.responseHeadReceived(response, false, id);
    QByteArray body = "{}";
    store.responseCompleted(body, response, id);
}

// The members are built in declaration order, and each one is made from the one before: the
// settings file sits in dir, and core reads settings.
struct Held {
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.conf"))};
    DorvaneCore core{settings};
    qint64 next = 0;

    Held() {
        core.store()->setRecording(true);
        report(heldFlows);
    }
    // Reports count exchanges, applies their pending updates as one tick, and then calls
    // discardProcessingFlows.
    void report(int count) {
        for (int i = 0; i < count; ++i)
            reportExchange(*core.store(), next++);
        core.store()->applyPendingUpdates();
        core.store()->discardProcessingFlows();
    }
};

// Built on first use and never deleted, so every benchmark in the run shares one store that keeps
// growing. Flows added by earlier ticks stay held for the benchmarks that come later.
Held& held() {
    static Held* instance = new Held;
    return *instance;
}

// Only applyPendingUpdates is timed, since reporting the burst is paused. The held counter shows
// the growth: after 20 iterations of the first run it reads 120,000.
void tick(benchmark::State& state) {
    Held& h = held();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < flowsPerTick; ++i)
            reportExchange(*h.core.store(), h.next++);
        state.ResumeTiming();
        h.core.store()->applyPendingUpdates();
    }
    h.core.store()->discardProcessingFlows();
    state.counters["held"] = double(h.core.store()->flows().size());
}

void BM_TickStoreOnly(benchmark::State& state) {
    tick(state);
}

void BM_TickWithStatisticsOfAll(benchmark::State& state) {
    StatisticsPanelController panel(held().core);
    // Picks the scope by its item text, so an item with exactly this text must exist.
    panel.flowScopeSelectionButton()->setCurrentText(QStringLiteral("All"));
    // The returned view is thrown away, and the call is made before viewDidAppear.
    panel.view();
    panel.viewDidAppear();
    int updates = 0;
    // Counts figuresUpdated signals during the ticks. The recomputes counter shows how many
    // batches led to an update.
    QObject::connect(&panel, &StatisticsPanelController::figuresUpdated, [&] { ++updates; });
    tick(state);
    state.counters["recomputes"] = double(updates);
    panel.popoverWillClose();
}

void BM_StatisticsRecomputeAll(benchmark::State& state) {
    StatisticsPanelController panel(held().core);
    panel.flowScopeSelectionButton()->setCurrentText(QStringLiteral("All"));
    panel.view();
    panel.viewDidAppear();
    for (auto _ : state)
        panel.updateUI();
    state.counters["flows"] = double(panel.flows().size());
    panel.popoverWillClose();
}

} // namespace

// With the shared store, each repetition starts 20,000 flows larger than the one before it.
BENCHMARK(BM_TickStoreOnly)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_TickWithStatisticsOfAll)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3);
BENCHMARK(BM_StatisticsRecomputeAll)->Unit(benchmark::kMillisecond)->Iterations(50);

int main(int argc, char** argv) {
    // Defaults to the offscreen platform, but a value already set in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // HOME and XDG_CONFIG_HOME are set before QApplication exists. home outlives app, so the
    // directory is still there while the application runs.
    QTemporaryDir home;
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME",
             (home.path() + QStringLiteral("/.config")).toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
