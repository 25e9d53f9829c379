// Large bodies in the response's tabs, as a user meets them: the flow is selected (its first
// tab, JSON, starts loading), then a tab is clicked at once (for a 50 MB text, also the
// too-large page's button). Per case: the longest time the
// interface thread was busy in one go (how long the window froze), the time from the click to
// the content on screen, the peak resident memory above the start, and what stays resident
// after the flow is replaced by a small one and dropped. Each case runs best in a process of
// its own (--benchmark_filter), so that the peak is its own.
// Run offscreen: build/bench/bench_ui_large_bodies
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTabBar>
#include <QThread>
#include <QThreadPool>

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/TextViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ViewerWork.h"
#include "Controllers/Main/Single/MessageView/MessageViewController.h"
#include "Core/Flow.h"
#include "bench/WindowBench.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

using namespace wendax;

namespace {

// Minified JSON of `size` bytes whose numbers a double would change.
QByteArray jsonBody(qsizetype size) {
    QByteArray body = "[";
    body.reserve(size + 512);
    for (int i = 0; body.size() < size; ++i) {
        if (i > 0)
            body += ',';
        body += QStringLiteral(R"({"id":%1,"name":"user name %1","score":%2.%3,"active":%4,)"
                               R"("big":12345678901234567890,"neg":-9223372036854775809,)"
                               R"("huge":12345678901234567890123,"price":1.50,"z":-0,)"
                               R"("tags":["a","b\u00e9"],"nested":{"k":null}})")
                    .arg(i)
                    .arg(i % 1000)
                    .arg(i % 100, 2, 10, QLatin1Char('0'))
                    .arg(i % 2 ? "true" : "false")
                    .toUtf8();
    }
    body += ']';
    return body;
}

std::shared_ptr<Flow> responseFlow(const QByteArray& type, const QByteArray& body) {
    auto request = FlowHttpRequest::make(QStringLiteral("http://api.test/data"),
                                         QStringLiteral("GET"), {}, QStringLiteral("HTTP/1.1"));
    auto flow = Flow::make(1, request);
    request->setBody(FlowBody::make({}, request.get()));
    HttpHeaderCollection headers;
    headers.append("Content-Type", type);
    flow->setResponse(
        FlowHttpResponse::make(200, headers, QStringLiteral("OK"), QStringLiteral("HTTP/1.1")));
    flow->response()->setBody(FlowBody::make(body, flow->response().get()));
    flow->takeChanges();
    return flow;
}

qint64 statusKB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::string(field).size()));
    }
    return 0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs the interface thread's events until `done`, timing each pass of the loop: the longest
// pass is how long the window could not answer.
struct Loop {
    double longestMs = 0;

    template <typename Work> void timed(Work&& work) {
        QElapsedTimer timer;
        timer.start();
        work();
        longestMs = std::max(longestMs, double(timer.nsecsElapsed()) / 1e6);
    }
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 180'000) {
        QElapsedTimer total;
        total.start();
        while (!done()) {
            if (total.elapsed() > timeoutMs)
                return false;
            timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
            QThread::msleep(1);
        }
        return true;
    }
    void runFor(int ms) {
        QElapsedTimer total;
        total.start();
        runUntil([&] { return total.elapsed() >= ms; });
    }
};

template <typename T> T* viewer(MessageViewController& view, const QString& name) {
    for (const auto& tab : view.contentViewControllers()) {
        if (tab.name == name)
            return dynamic_cast<T*>(tab.controller);
    }
    return nullptr;
}

bool hasContent(MessageViewController& view, const QString& tab) {
    if (tab == u"Hex")
        return true; // shown with the click
    if (tab == u"JSON")
        return viewer<JSONViewerController>(view, tab)->isTreeLoaded();
    if (tab == u"Text") {
        auto* text = viewer<TextViewerController>(view, tab);
        return text->isShowingTooLargePage() || !text->editor()->code().isEmpty();
    }
    auto* code = viewer<CodeViewController>(view, tab);
    return !code->isGenerating() &&
           (code->isShowingTooLargePage() || !code->editor()->code().isEmpty());
}

// With `showAnyway`, the too-large page's button is clicked once the page is up, and the
// content is the text in the editor.
void showTab(benchmark::State& state, const QByteArray& type, const QByteArray& body,
             const QString& tab, bool showAnyway = false) {
    for (auto _ : state) {
        QWidget window;
        window.resize(1440, 900);
        MessageViewController view(MessageViewType::response);
        view.view()->setParent(&window);
        view.view()->setGeometry(0, 0, 1440, 900);
        window.show();
        const auto small = responseFlow("application/json", R"({"ok": true})");
        view.setFlow(small);
        Loop loop;
        loop.runFor(300);
        loop.longestMs = 0;
        const qint64 startKB = statusKB("VmRSS:");
        resetPeak();

        auto flow = responseFlow(type, body);
        QElapsedTimer clock;
        loop.timed([&] { view.setFlow(flow); });
        clock.start();
        loop.timed([&] {
            const auto at = view.supportedTabs().indexOf(tab);
            view.tabBar()->setCurrentIndex(int(at));
        });
        if (!loop.runUntil([&] { return hasContent(view, tab); })) {
            state.SkipWithError("no content");
            break;
        }
        if (showAnyway) {
            auto* text = viewer<TextViewerController>(view, tab);
            loop.timed([&] { view.view()->grab(); });
            clock.start();
            loop.timed([&] { text->loadCodeAction(); });
            loop.runUntil([&] { return !text->editor()->code().isEmpty(); });
        }
        loop.timed([&] { view.view()->grab(); });
        const double contentMs = double(clock.nsecsElapsed()) / 1e6;
        if (showAnyway) {
            // The first screen is content; the rest of the text goes into the editor a piece
            // at a time, and the peak and the stalls count all of it (the text's lines are
            // short, so the document holds it as it is).
            const CodeEditor* editor = viewer<TextViewerController>(view, tab)->editor();
            loop.runUntil(
                [&] { return editor->document()->characterCount() - 1 == editor->code().size(); });
        }
        const qint64 peakKB = statusKB("VmHWM:");

        loop.timed([&] { view.setFlow(small); });
        flow.reset();
        loop.runFor(1500);
        viewerWorkPool().waitForDone();
        loop.runFor(500);
        const qint64 afterKB = statusKB("VmRSS:");

        state.counters["stall_ms"] = loop.longestMs;
        state.counters["content_ms"] = contentMs;
        state.counters["peak_MB"] = double(peakKB - startKB) / 1024;
        state.counters["after_MB"] = double(afterKB - startKB) / 1024;
    }
}

const QByteArray& json50() {
    static const QByteArray body = jsonBody(50'000'000);
    return body;
}
const QByteArray& script5() {
    static const QByteArray body = bench::minifiedScript(5'000'000);
    return body;
}

const QByteArray& text50() {
    static const QByteArray body = bench::textLines(50'000'000);
    return body;
}
const QByteArray& binary10() {
    static const QByteArray body = bench::noiseBytes(10'000'000);
    return body;
}

void BM_Json50MB_JSON(benchmark::State& s) {
    showTab(s, "application/json", json50(), "JSON");
}
void BM_Json50MB_Text(benchmark::State& s) {
    showTab(s, "application/json", json50(), "Text");
}
void BM_Json50MB_Raw(benchmark::State& s) {
    showTab(s, "application/json", json50(), "Raw");
}
void BM_Json50MB_Hex(benchmark::State& s) {
    showTab(s, "application/json", json50(), "Hex");
}
void BM_Text50MB_Text(benchmark::State& s) {
    showTab(s, "text/plain", text50(), "Text");
}
void BM_Text50MB_ShowText(benchmark::State& s) {
    showTab(s, "text/plain", text50(), "Text", true);
}
void BM_Text50MB_Raw(benchmark::State& s) {
    showTab(s, "text/plain", text50(), "Raw");
}
void BM_Binary10MB_Hex(benchmark::State& s) {
    showTab(s, "application/octet-stream", binary10(), "Hex");
}
void BM_Binary10MB_Raw(benchmark::State& s) {
    showTab(s, "application/octet-stream", binary10(), "Raw");
}
void BM_Script5MB_Text(benchmark::State& s) {
    showTab(s, "application/javascript", script5(), "Text");
}
void BM_Script5MB_Raw(benchmark::State& s) {
    showTab(s, "application/javascript", script5(), "Raw");
}
BENCHMARK(BM_Json50MB_JSON)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Json50MB_Text)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Json50MB_Raw)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Json50MB_Hex)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Text50MB_Text)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Text50MB_ShowText)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Text50MB_Raw)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Binary10MB_Hex)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Binary10MB_Raw)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Script5MB_Text)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Script5MB_Raw)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return bench::runWindowBenchmarks(argc, argv);
}
