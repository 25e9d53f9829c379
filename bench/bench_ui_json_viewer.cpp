// Main-thread cost of the JSON viewer on a 5 MB body of 100,000 objects (400,000 items):
// selecting flows while the JSON tab is hidden, showing the tab (expanded to the top level or
// recursively), building the find index with all matches, and each next match.
// Run offscreen: build/bench/bench_ui_json_viewer
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONIndex.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONOutlineViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ViewerWork.h"
#include "Core/Flow.h"
#include "app/Settings.h"
#include "bench/WindowBench.h"

using namespace wendax;

namespace {

QByteArray objectsBody(int count) {
    QByteArray body = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            body += ",\n";
        body += QStringLiteral(R"({"id": %1, "name": "user name %1", "score": %2})")
                    .arg(i)
                    .arg(i * 0.25)
                    .toUtf8();
    }
    body += "]";
    return body;
}

const QByteArray& largeBody() {
    static const QByteArray body = objectsBody(100'000);
    return body;
}

std::shared_ptr<FlowHttpResponse> response(const QByteArray& body) {
    HttpHeaderCollection headers;
    headers.append("Content-Type", "application/json");
    auto made =
        FlowHttpResponse::make(200, headers, QStringLiteral("OK"), QStringLiteral("HTTP/1.1"));
    made->setBody(FlowBody::make(body, made.get()));
    return made;
}

// Sleeps between events, so the CPU time counted is the interface thread's own work.
void waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(50);
    while (!done() && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Selecting flows with 5 MB JSON bodies while the tab is hidden: no parse, no tree.
void BM_HiddenSelection(benchmark::State& state) {
    JSONViewerController viewer;
    viewer.view();
    const auto first = response(largeBody());
    const auto second = response(largeBody());
    bool flip = false;
    for (auto _ : state) {
        viewer.setMessage((flip = !flip) ? first : second);
        benchmark::DoNotOptimize(viewer.supported());
    }
    viewerWorkPool().waitForDone();
}
BENCHMARK(BM_HiddenSelection)->Unit(benchmark::kMillisecond);

// From the tab being shown with a new body until the tree is on screen: real time is what
// the user waits (reading and building run on a worker thread), CPU time the interface
// thread's share.
void showTab(benchmark::State& state, JsonViewAutoExpansion mode) {
    Settings::standard().setValue(SettingsKeys::jsonViewAutoExpansion, mode);
    JSONViewerController viewer;
    viewer.view()->resize(1200, 700);
    viewer.view()->show();
    for (auto _ : state) {
        viewer.setMessage(response(largeBody()));
        viewer.setShown(true);
        waitFor([&] { return viewer.isTreeLoaded(); });
        viewer.view()->grab();
        if (viewer.outline()->topItem()->size() != 400'001)
            state.SkipWithError("wrong tree");
        state.PauseTiming();
        viewer.setShown(false);
        viewer.setMessage(nullptr);
        viewerWorkPool().waitForDone();
        state.ResumeTiming();
    }
}

void BM_ShowTabTopLevel(benchmark::State& state) {
    showTab(state, JsonViewAutoExpansion::topOnly);
}
BENCHMARK(BM_ShowTabTopLevel)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ShowTabRecursive(benchmark::State& state) {
    showTab(state, JsonViewAutoExpansion::recursively);
}
BENCHMARK(BM_ShowTabRecursive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The find index of a tree, and every match of a term in it.
void BM_FindIndexAndAllMatches(benchmark::State& state) {
    const auto tree = JsonItemTree::build(JsonDocument::parse(largeBody()));
    for (auto _ : state) {
        const JSONIndex index(tree);
        const auto matches = index.findAll(QStringLiteral("NAME 9"));
        if (matches.size() != 11'111)
            state.SkipWithError("wrong match count");
    }
}
BENCHMARK(BM_FindIndexAndAllMatches)->Unit(benchmark::kMillisecond);

// Next match in a tree shown to the top level: each reveal expands one object.
void BM_FindNext(benchmark::State& state) {
    Settings::standard().setValue(SettingsKeys::jsonViewAutoExpansion,
                                  JsonViewAutoExpansion::topOnly);
    JSONOutlineViewController outline;
    outline.view()->resize(1200, 700);
    outline.view()->show();
    outline.setTopItem(JsonItemTree::build(JsonDocument::parse(largeBody())));
    outline.showFindBar();
    outline.setFindText(QStringLiteral("score: 1"));
    for (auto _ : state) {
        if (!outline.findNext())
            state.SkipWithError("no match");
        outline.view()->grab();
    }
}
BENCHMARK(BM_FindNext)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    return bench::runWindowBenchmarks(argc, argv);
}
