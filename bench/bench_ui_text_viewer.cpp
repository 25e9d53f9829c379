// Main-thread cost of the text viewer: a large minified script shown plain (and coloured
// once the rendering thread answers), a 50 MB text reaching its too-large page, and a flow
// selected while the Text tab is hidden. Run offscreen: build/bench/bench_ui_text_viewer
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/TextViewerController.h"
#include "Core/Flow.h"
#include "app/Settings.h"
#include "bench/WindowBench.h"
#include "codegen/CodeRenderer.h"

#include <algorithm>
#include <ctime>

using namespace wendax;

namespace {

std::shared_ptr<FlowHttpResponse> response(const QByteArray& type, const QByteArray& body) {
    HttpHeaderCollection headers;
    headers.append("Content-Type", type);
    auto made =
        FlowHttpResponse::make(200, headers, QStringLiteral("OK"), QStringLiteral("HTTP/1.1"));
    made->setBody(FlowBody::make(body, made.get()));
    return made;
}

bool hasColours(const CodeEditor& editor) {
    const QTextBlock block = editor.document()->firstBlock();
    return block.layout() && !block.layout()->formats().isEmpty();
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest piece of main-thread work done in one go: how long the window froze.
struct LongestStall {
    double ms = 0;
    template <typename Work> void run(Work&& work) {
        const double start = threadCpuMs();
        work();
        ms = std::max(ms, threadCpuMs() - start);
    }
};

// Sleeps between events (a timer wakes it), so the CPU column is the main thread's work.
void waitFor(const std::function<bool()>& done, LongestStall* stall = nullptr) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(5);
    LongestStall ignored;
    LongestStall& into = stall ? *stall : ignored;
    while (!done() && timer.elapsed() < 120000)
        into.run([] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); });
}

// From the message being handed over with the tab on screen to the first painted frame.
void BM_ShowMinifiedScriptPlain(benchmark::State& state) {
    Settings::standard().setValue(SettingsKeys::autoFormatCode, false);
    Settings::standard().setValue(SettingsKeys::highlightCode, true);
    TextViewerController viewer;
    viewer.view()->resize(1200, 700);
    viewer.view()->show();
    viewer.setShown(true);
    const QByteArray body = bench::minifiedScript(state.range(0));
    for (auto _ : state) {
        auto message = response("application/javascript", body);
        viewer.setMessage(message);
        viewer.view()->grab();
        state.PauseTiming();
        viewer.setMessage(nullptr);
        waitFor([] { return true; });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowMinifiedScriptPlain)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

// Waits until every render asked for so far has been answered and its result applied: the
// renderer runs one job at a time and its answers reach the main thread in order.
void waitForRenderer(LongestStall* stall) {
    QObject context;
    bool answered = false;
    const CodeRenderTicket ticket =
        CodeRenderer::shared().format(QStringLiteral("a"), CodeLanguage::js, &context,
                                      [&](const CodeRenderer::FormatResult&) { answered = true; });
    waitFor([&] { return answered; }, stall);
}

// A minified script as received (format off), until the renderer's answer is applied and
// painted. Its one long line stays uncoloured; the main thread's share is the CPU time.
void BM_ShowMinifiedScriptHighlighted(benchmark::State& state) {
    Settings::standard().setValue(SettingsKeys::autoFormatCode, false);
    Settings::standard().setValue(SettingsKeys::highlightCode, true);
    TextViewerController viewer;
    viewer.view()->resize(1200, 700);
    viewer.view()->show();
    viewer.setShown(true);
    const QByteArray body = bench::minifiedScript(state.range(0));
    LongestStall stall;
    for (auto _ : state) {
        auto message = response("application/javascript", body);
        stall.run([&] { viewer.setMessage(message); });
        waitForRenderer(&stall);
        stall.run([&] { viewer.view()->grab(); });
    }
    state.counters["longest_stall_ms"] = stall.ms;
}
BENCHMARK(BM_ShowMinifiedScriptHighlighted)
    ->Arg(256 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Until the coloured text is on screen (the rendering thread's time included): the script
// beautified (many short lines), and one line as long as a line is shown unbroken.
void BM_ShowScriptHighlighted(benchmark::State& state) {
    const bool format = state.range(1) != 0;
    Settings::standard().setValue(SettingsKeys::autoFormatCode, format);
    Settings::standard().setValue(SettingsKeys::highlightCode, true);
    TextViewerController viewer;
    viewer.view()->resize(1200, 700);
    viewer.view()->show();
    viewer.setShown(true);
    const QByteArray body = bench::minifiedScript(state.range(0));
    LongestStall stall;
    for (auto _ : state) {
        auto message = response("application/javascript", body);
        stall.run([&] { viewer.setMessage(message); });
        waitFor([&] { return hasColours(*viewer.editor()); }, &stall);
        stall.run([&] { viewer.view()->grab(); });
        if (!hasColours(*viewer.editor()))
            state.SkipWithError("no colours");
    }
    state.counters["longest_stall_ms"] = stall.ms;
}
BENCHMARK(BM_ShowScriptHighlighted)
    ->Args({256 << 10, 1})
    ->Args({CodeEditor::longLineLength, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_TooLargePage(benchmark::State& state) {
    TextViewerController viewer;
    viewer.view()->resize(1200, 700);
    viewer.view()->show();
    viewer.setShown(true);
    const auto message = response("text/plain", bench::textLines(50'000'000));
    for (auto _ : state) {
        viewer.setMessage(message);
        viewer.view()->grab();
        if (!viewer.isShowingTooLargePage())
            state.SkipWithError("not the too-large page");
        state.PauseTiming();
        viewer.setMessage(nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TooLargePage)->Unit(benchmark::kMillisecond)->Iterations(5);

// Selecting flows while the Text tab is hidden: only the cheap support check runs.
void BM_HiddenSelection(benchmark::State& state) {
    TextViewerController viewer;
    viewer.view();
    const auto first = response("text/plain", bench::textLines(50'000'000));
    const auto second = response("application/json", bench::minifiedScript(1 << 20));
    bool flip = false;
    for (auto _ : state) {
        viewer.setMessage((flip = !flip) ? first : second);
        benchmark::DoNotOptimize(viewer.supported());
    }
}
BENCHMARK(BM_HiddenSelection)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runWindowBenchmarks(argc, argv, [] { CodeRenderer::shared().shutdown(); });
}
