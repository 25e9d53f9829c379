// Large bodies in the response's tabs, as a user meets them: the flow is selected (its first
// tab, JSON, starts loading), then a tab is clicked at once (for a 50 MB text, also the
// too-large page's button). Per case: the longest time the
// interface thread was busy in one go (how long the window froze), the time from the click to
// the content on screen, the peak resident memory above the start, and what stays resident
// after the flow is replaced by a small one and dropped. Each case runs best in a process of
// its own (--benchmark_filter), so that the peak is its own.
// The tour visits four large flows in the whole window, every body tab of each (and "Show
// Text" where the text is too long), then clears the flows: the resident memory after the
// clear says whether the views let go of what they built.
// Run offscreen: build/bench/bench_ui_large_bodies
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QTabBar>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include "Controllers/Main/MainViewController.h"
#include "Controllers/Main/Single/MessageSplitViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeEditor.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/TextViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ViewerWork.h"
#include "Controllers/Main/Single/MessageView/MessageViewController.h"
#include "Controllers/Main/Single/SingleMainController.h"
#include "Core/Flow.h"
#include "Core/FlowStore.h"
#include "app/DorvaneCore.h"
#include "app/MainWindowController.h"
#include "app/Settings.h"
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
    std::string step;

    template <typename Work> void timed(Work&& work) {
        QElapsedTimer timer;
        timer.start();
        work();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (ms > 100 && qEnvironmentVariableIsSet("BENCH_TRACE"))
            qWarning("%s: %.0f ms", step.c_str(), ms);
        longestMs = std::max(longestMs, ms);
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
            loop.runUntil([&] { return editor->isFilled(); });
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

// Selects each flow in turn, visits its body tabs (pressing "Show Text" where the text is too
// long) and the request's Code tab, then clears. `showText_stall_ms` is the longest freeze of
// a "Show Text" click and of leaving that flow for the next; `after_clear_MB` what stays
// resident 2 and 6 s after the clear.
void BM_TourThenClear(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        Settings settings(dir.filePath(QStringLiteral("settings.conf")));
        settings.setValue(SettingsKeys::proxyListenPort, Port(0));
        MainWindowController controller(settings);
        controller.window()->resize(1440, 900);
        controller.showWindow();
        // The bodies themselves stay with this program; only what the window builds counts.
        const QByteArray bodies[] = {json50(), text50(), script5(), binary10()};
        // Each flow holds a copy of its own, as a recorded one does, so clearing frees it.
        const auto own = [](const QByteArray& body) {
            return QByteArray(body.constData(), body.size());
        };
        Loop loop;
        loop.runFor(500);
        loop.longestMs = 0;
        const qint64 startKB = statusKB("VmRSS:");
        resetPeak();

        {
            QList<std::shared_ptr<Flow>> flows = {
                responseFlow("application/json", own(bodies[0])),
                responseFlow("text/plain", own(bodies[1])),
                responseFlow("application/javascript", own(bodies[2])),
                responseFlow("application/octet-stream", own(bodies[3])),
            };
            controller.core().store()->addFlows(flows,
                                                Flow::Origin::imported(QStringLiteral("bench")));
            flows.clear();
        }
        loop.runFor(500);
        auto* split = controller.mainViewController().singleMain()->messageSplitViewController();
        MessageViewController& response = *split->responseViewController();
        MessageViewController& request = *split->requestViewController();
        const auto click = [&](MessageViewController& view, const QString& tab) {
            const auto at = view.supportedTabs().indexOf(tab);
            if (at < 0)
                return;
            loop.step = "tab";
            loop.timed([&] { view.tabBar()->setCurrentIndex(int(at)); });
            loop.step = tab.toStdString();
            loop.runUntil([&] { return hasContent(view, tab); });
        };
        double showTextStallMs = 0;
        bool leavingShownText = false;
        for (const auto& flow : controller.core().store()->flows()) {
            const double before = loop.longestMs;
            loop.longestMs = 0;
            loop.step = "select";
            loop.timed([&] { controller.core().setSelectedFlows({flow}); });
            loop.runFor(200);
            if (leavingShownText)
                showTextStallMs = std::max(showTextStallMs, loop.longestMs);
            leavingShownText = false;
            for (const QString& tab : {QStringLiteral("JSON"), QStringLiteral("Text"),
                                       QStringLiteral("Raw"), QStringLiteral("Hex")}) {
                click(response, tab);
                auto* text = tab == u"Text" ? viewer<TextViewerController>(response, tab) : nullptr;
                if (text && text->isShowingTooLargePage()) {
                    const double outside = loop.longestMs;
                    loop.longestMs = 0;
                    loop.step = "show text";
                    loop.timed([&] { text->loadCodeAction(); });
                    loop.step = "filling";
                    const CodeEditor* editor = text->editor();
                    loop.runUntil([&] { return !editor->code().isEmpty() && editor->isFilled(); });
                    showTextStallMs = std::max(showTextStallMs, loop.longestMs);
                    loop.longestMs = std::max(outside, loop.longestMs);
                    leavingShownText = true;
                }
            }
            click(request, QStringLiteral("Code"));
            loop.longestMs = std::max(before, loop.longestMs);
        }
        const qint64 peakKB = statusKB("VmHWM:");
        std::vector<std::weak_ptr<Flow>> cleared;
        for (const auto& flow : controller.core().store()->flows())
            cleared.push_back(flow);

        loop.step = "clear";
        loop.timed([&] { controller.action(QStringLiteral("clearFlows"))->trigger(); });
        loop.runFor(2000);
        const qint64 after2KB = statusKB("VmRSS:");
        loop.runFor(4000);
        const qint64 after6KB = statusKB("VmRSS:");
        state.counters["flows_kept"] = double(std::count_if(
            cleared.begin(), cleared.end(), [](const auto& flow) { return !flow.expired(); }));

        state.counters["stall_ms"] = loop.longestMs;
        state.counters["showText_stall_ms"] = showTextStallMs;
        state.counters["peak_MB"] = double(peakKB - startKB) / 1024;
        state.counters["after_clear_2s_MB"] = double(after2KB - startKB) / 1024;
        state.counters["after_clear_6s_MB"] = double(after6KB - startKB) / 1024;
        controller.window()->close();
        loop.runFor(200);
    }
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
BENCHMARK(BM_TourThenClear)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return bench::runWindowBenchmarks(argc, argv);
}
