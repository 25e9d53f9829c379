// The flow list under live capture: with 100,000 flows held, the list's share of a store tick
// of 1,000 new and 1,000 changed flows, a reset with everything listed (a search typed), the
// rows painted per scroll, and the main thread's worst stall during a real burst of curl
// requests through the proxy (run with --benchmark_filter=RealBurst, under Xvfb to show it).
#include "Controllers/FlowList/ConnectionListCellDelegate.h"
#include "Controllers/FlowList/ConnectionListController.h"
#include "Controllers/FlowList/FlowListController.h"
#include "Controllers/FlowList/FlowListModel.h"
#include "Controllers/FlowList/FlowListTableView.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

using namespace wendax;

namespace {

constexpr int heldFlows = 100'000;
constexpr int burst = 1'000;

HTTPRequestHead typicalHead(qint64 i) {
    const QByteArray host = "api" + QByteArray::number(i % 97) + ".example.test";
    return HTTPRequestHead{"GET",
                           "http://" + host + "/v1/items/" + QByteArray::number(i) + "?page=2",
                           HttpVersion{1, 1},
                           HttpHeaderCollection::headersFromPairs({
                               {"Host", host},
                               {"Accept", "application/json"},
                           })};
}

HTTPResponseHead typicalResponse() {
    return HTTPResponseHead{200, "OK", HttpVersion{1, 1},
                            HttpHeaderCollection::headersFromPairs({
                                {"Content-Type", "application/json"},
                                {"Content-Length", "2"},
                            })};
}

// A new exchange whose request is complete; the response comes later.
qint64 reportRequest(ProxyServerDelegate& store, qint64 i) {
    // The id from requestHeadReceived ties the completion, and later the response, to the same
    // exchange.
    auto head = typicalHead(i);
    const qint64 id = store.requestHeadReceived(head);
    QByteArray empty;
    store.requestCompleted(empty, head, id);
    return id;
}

void reportResponse(ProxyServerDelegate& store, qint64 id) {
    auto response = typicalResponse();
    store.responseHeadReceived(response, false, id);
}

// Counts the rows painted, to show that a scroll paints only what is on screen.
class CountingDelegate : public ConnectionListCellDelegate {
public:
    using ConnectionListCellDelegate::ConnectionListCellDelegate;
    // paint is const, so the count lives in a mutable field. The base class still does the actual
    // drawing.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        ++painted;
        ConnectionListCellDelegate::paint(painter, option, index);
    }
    mutable qint64 painted = 0;
};

// A core holding 100,000 flows, with or without the flow-list pane shown.
struct Fixture {
    // Members are initialised in declaration order. dir therefore exists before settings reads its
    // path, settings before core, and core before store is bound to it.
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.conf"))};
    DorvaneCore core{settings};
    FlowStore& store = *core.store();
    std::unique_ptr<QWidget> window;
    std::unique_ptr<FlowListController> pane;
    // Ids whose request has been reported but whose response has not yet been reported.
    std::vector<qint64> waiting;
    // The next request number to report. It is 100,000 once the constructor has finished.
    qint64 next = 0;

    // Recording is switched on before anything is reported. When withList is set, the pane is
    // built and shown before the 100,000 flows are reported. applyPendingUpdates and one event
    // pass then run after all of them.
    explicit Fixture(bool withList) {
        store.setRecording(true);
        if (withList) {
            window = std::make_unique<QWidget>();
            pane = std::make_unique<FlowListController>(core);
            auto* layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(pane->view());
            window->resize(420, 900);
            window->show();
        }
        // Each held flow gets both request and response, so waiting stays empty after
        // construction.
        for (; next < heldFlows; ++next)
            reportResponse(store, reportRequest(store, next));
        store.applyPendingUpdates();
        QCoreApplication::processEvents();
    }
    // Drops the pane before the window, whose layout holds the pane's view.
    ~Fixture() {
        pane.reset();
        window.reset();
    }

    // Reports 1,000 new requests and the responses of the 1,000 reported last time.
    void reportTick() {
        for (const qint64 id : waiting)
            reportResponse(store, id);
        waiting.clear();
        for (int i = 0; i < burst; ++i)
            waiting.push_back(reportRequest(store, next++));
    }

    FlowListTableView& table() { return *pane->connectionListController()->tableView(); }
};

void tick(benchmark::State& state, bool withList) {
    Fixture f(withList);
    // A priming tick outside the loop fills waiting, so that every timed tick has both halves.
    f.reportTick();
    f.store.applyPendingUpdates();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        f.reportTick();
        state.ResumeTiming();
        // Timed from here: the store applies the tick, and the event pass lets the list lay out
        // and paint it.
        f.store.applyPendingUpdates();
        // Layout and painting of what the tick changed.
        QCoreApplication::processEvents();
    }
    // next advances 1,000 per tick. After the priming tick and 30 iterations, 131,000 requests
    // have been reported.
    state.counters["held"] = double(f.store.flows().size());
}

// The store alone, to subtract from the figure with the list.
void BM_TickStoreOnly(benchmark::State& state) {
    tick(state, false);
}

void BM_TickWithList(benchmark::State& state) {
    tick(state, true);
}

// A search that lists every flow replaces the whole list; three rows stay selected.
void BM_ResetAllListed(benchmark::State& state, bool withList) {
    Fixture f(withList);
    // A filter whose id set is fixed by the benchmark rather than computed from any text.
    struct All : FlowFilter {
        const QSet<qint64>& flowIds() const override { return ids; }
        QSet<qint64> ids;
    };
    auto all = std::make_shared<All>();
    // Collects every held id, so the filter lists all flows and the list is replaced wholesale
    // rather than trimmed.
    for (const auto& flow : f.store.flows())
        all->ids.insert(flow->id());
    if (withList) {
        auto& table = f.table();
        // Selected rows near the start, the middle and the end of the 100,000 rows.
        for (const int row : {10, 50'000, 99'990})
            table.selectionModel()->select(table.model()->index(row, 0),
                                           QItemSelectionModel::Select);
    }
    // Odd iterations set the filter and even ones remove it. Either way every row is listed again,
    // so each timed iteration is a full reset.
    bool filtered = false;
    for (auto _ : state) {
        if (filtered)
            f.store.removeSelectedFilters(FlowStore::FilterRegionKey::searchTextField);
        else
            f.store.setSelectedFilters(FlowStore::FilterRegionKey::searchTextField, {all});
        filtered = !filtered;
        f.store.updateFilteredFlows();
        QCoreApplication::processEvents();
    }
    if (withList)
        state.counters["selected"] = double(f.core.selectedFlows().size());
}

void BM_ResetStoreOnly(benchmark::State& state) {
    BM_ResetAllListed(state, false);
}

void BM_ResetWithList(benchmark::State& state) {
    BM_ResetAllListed(state, true);
}

// Jumps to random places in the list and paints: only the rows on screen are painted.
void BM_ScrollAndPaint(benchmark::State& state) {
    Fixture f(true);
    auto& table = f.table();
    auto* counting = new CountingDelegate(&table);
    counting->setSelectionModel(table.selectionModel());
    table.setItemDelegate(counting);
    QScrollBar* bar = table.verticalScrollBar();
    // The fixed seed gives the same sequence of scroll positions on every run.
    std::mt19937 random(7);
    qint64 scrolls = 0;
    for (auto _ : state) {
        // The position lands somewhere in 0 to maximum - 1, so most jumps leave the previous rows
        // entirely off screen.
        bar->setValue(int(random() % std::uint32_t(bar->maximum())));
        // repaint paints synchronously, so the painting falls inside the iteration rather than in
        // a later event.
        table.viewport()->repaint();
        ++scrolls;
    }
    // Compare with rows_on_screen. For example, an 860-pixel viewport with 20-pixel rows gives 43,
    // and a per-scroll figure near that shows that only visible rows were painted.
    state.counters["rows_painted_per_scroll"] = double(counting->painted) / double(scrolls);
    state.counters["rows_on_screen"] =
        double(table.viewport()->height()) / double(counting->rowHeight());
}

// 5,000 curl requests through the proxy while the pane is shown; the worst gap between two
// turns of the main thread's event loop.
void BM_RealBurst(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        Settings settings(dir.filePath(QStringLiteral("settings.conf")));
        // Port 0 leaves the choice of port to the system. The port actually bound is read back
        // from listeningState.
        settings.setValue(SettingsKeys::proxyListenPort, Port(0));
        DorvaneCore core(settings);
        core.store()->setRecording(true);
        QWidget window;
        FlowListController pane(core);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pane.view());
        window.resize(420, 900);
        window.show();
        core.startProxy();
        const auto* listening = core.proxyStatus().listeningState();
        if (!listening) {
            state.SkipWithError("the proxy did not start");
            return;
        }
        QProcess origin;
        origin.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(WENDAX_SOURCE_DIR "/tests/support/origin.py")});
        // Waits up to 30 s for the helper's first output, which is read as its listening port.
        if (!origin.waitForReadyRead(30000)) {
            state.SkipWithError("the origin did not start");
            return;
        }
        const quint16 originPort = quint16(origin.readLine().trimmed().toUInt());

        // 50 clients × 100 requests gives 5,000 requests. With --parallel-max 4, each curl has at
        // most 4 transfers in flight, so up to 200 run at once.
        constexpr int clients = 50;
        constexpr int requestsPerClient = 100;
        std::vector<std::unique_ptr<QProcess>> curls;
        for (int c = 0; c < clients; ++c) {
            QStringList arguments{QStringLiteral("-s"),
                                  QStringLiteral("-o"),
                                  QStringLiteral("/dev/null"),
                                  QStringLiteral("--parallel"),
                                  QStringLiteral("--parallel-max"),
                                  QStringLiteral("4"),
                                  QStringLiteral("-x"),
                                  QStringLiteral("http://127.0.0.1:%1").arg(listening->port)};
            for (int r = 0; r < requestsPerClient; ++r)
                arguments << QStringLiteral("http://127.0.0.1:%1/status/200?c=%2&r=%3")
                                 .arg(originPort)
                                 .arg(c)
                                 .arg(r);
            auto curl = std::make_unique<QProcess>();
            // Output goes to the null device so that no pipe fills up and stalls curl.
            curl->setStandardOutputFile(QProcess::nullDevice());
            curl->start(QStringLiteral("curl"), arguments);
            curls.push_back(std::move(curl));
        }

        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.elapsed();
        qint64 worst = 0;
        // Fires every 5 ms while the loop is free. A longer gap between two timeouts means the
        // main thread was busy: timeouts at 100 ms and 180 ms record an 80 ms stall.
        QTimer beat;
        beat.setInterval(5);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        beat.start();
        // True only once every curl process has reached NotRunning.
        const auto finished = [&] {
            for (const auto& curl : curls)
                if (curl->state() != QProcess::NotRunning)
                    return false;
            return true;
        };
        // Gives up after 300,000 ms (5 minutes) even if some curl is still running. Each pass
        // processes events for at most 50 ms, so finished() is re-checked regularly.
        while (!finished() && clock.elapsed() < 300'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Let the last tick land.
        const qint64 until = clock.elapsed() + 500;
        while (clock.elapsed() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        beat.stop();
        // To look at the pane after the burst.
        if (const char* snapshot = std::getenv("WENDAX_BENCH_SNAPSHOT"))
            window.grab().save(QString::fromLocal8Bit(snapshot));
        // flows counts what the store holds, and listed counts the rows the list model exposes.
        // The two can be compared after the burst.
        state.counters["flows"] = double(core.store()->flows().size());
        state.counters["listed"] = double(pane.connectionListController()->model()->rowCount());
        state.counters["worst_stall_ms"] = double(worst);
        state.counters["seconds"] = double(clock.elapsed()) / 1000.0;
        // The proxy and the helper process are stopped within the iteration, before dir and core
        // go out of scope.
        core.stopProxy();
        origin.kill();
        origin.waitForFinished();
    }
}

} // namespace

BENCHMARK(BM_TickStoreOnly)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_TickWithList)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ResetStoreOnly)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ResetWithList)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ScrollAndPaint)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_RealBurst)->Unit(benchmark::kMillisecond)->Iterations(1);

// The environment is set before QApplication is constructed, so the platform plugin and any
// configuration lookup see the offscreen default and the scratch home.
int main(int argc, char** argv) {
    // Offscreen unless a display is asked for; settings and the authority in a scratch home.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // home lives until main returns, so HOME and both XDG paths stay valid for every benchmark.
    QTemporaryDir home;
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME",
             (home.path() + QStringLiteral("/.config")).toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_HOME",
             (home.path() + QStringLiteral("/.local/share")).toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
