// Switching the detail pane between selected flows whose bodies are 50 MB, with every viewer
// of the tab registry: the main thread's share of one selection change.
#include "Controllers/Main/MainViewController.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"
#include "bench/WindowBench.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

using namespace wendax;

namespace {

// 50 × 1024 × 1024 = 52,428,800 bytes, the minimum size of each body.
constexpr qsizetype bodySize = 50 * 1024 * 1024;

HttpHeaderCollection contentType(const char* type) {
    return HttpHeaderCollection::headersFromPairs({{"Content-Type", type}});
}

// A flow whose request and response both carry `body` with the given type.
std::shared_ptr<Flow> bigFlow(const QString& url, const char* type, const QByteArray& body) {
    auto request = FlowHttpRequest::make(url, QStringLiteral("POST"), contentType(type),
                                         QStringLiteral("HTTP/1.1"));
    auto flow = Flow::make(-1, request);
    // FlowBody::make is given the message it belongs to, so the request has to exist before its
    // body.
    request->setBody(FlowBody::make(body, request.get()));
    flow->setResponse(FlowHttpResponse::make(200, contentType(type), QStringLiteral("OK"),
                                             QStringLiteral("HTTP/1.1")));
    flow->response()->setBody(FlowBody::make(body, flow->response().get()));
    // Takes the changes recorded while building, before the flow reaches the store.
    flow->takeChanges();
    return flow;
}

// Appends whole items until the size reaches bodySize, so the result overshoots by less than one
// item. The trailing comma of the last item becomes ']', which keeps the array valid JSON.
QByteArray jsonBody() {
    QByteArray item = R"({"id": 12345, "name": "item name", "tags": ["a", "b"]},)";
    QByteArray body = "[";
    // Reserving bodySize plus one item covers the largest possible overshoot, so the loop never
    // reallocates.
    body.reserve(bodySize + item.size());
    while (body.size() < bodySize)
        body += item;
    body.back() = ']';
    return body;
}

// All three flows are in the store and the pane is shown before timing. Each iteration selects the
// next flow in the cycle 0, 1, 2, 0, …, so every selection change switches to a different content
// type.
void BM_SwitchBetweenLargeFlows(benchmark::State& state) {
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.conf")));
    DorvaneCore core(settings);
    const QList<std::shared_ptr<Flow>> flows = {
        bigFlow(QStringLiteral("http://127.0.0.1/json"), "application/json", jsonBody()),
        bigFlow(QStringLiteral("http://127.0.0.1/text"), "text/plain", QByteArray(bodySize, 'x')),
        bigFlow(QStringLiteral("http://127.0.0.1/bin"), "application/octet-stream",
                bench::noiseBytes(bodySize)),
    };
    core.store()->addFlows(flows, Flow::Origin::imported(QStringLiteral("bench")));

    MainViewController pane(core);
    QWidget window;
    // The pane's view is put inside a plain window so that it is actually shown at a fixed size.
    pane.view()->setParent(&window);
    window.resize(1200, 800);
    window.show();
    QApplication::processEvents();

    qsizetype next = 0;
    for (auto _ : state) {
        // The timed part is the selection change plus the event pass that lets the pane rebuild.
        core.setSelectedFlows({flows[next]});
        QApplication::processEvents();
        next = (next + 1) % flows.size();
    }
}

// The first selection of a flow: nothing is decoded or counted yet (the cost a user meets
// when clicking through a capture once).
void BM_FirstSelectionOfLargeFlow(benchmark::State& state) {
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.conf")));
    DorvaneCore core(settings);
    const QList<QByteArray> bodies = {jsonBody(), QByteArray(bodySize, 'x'),
                                      bench::noiseBytes(bodySize)};
    const char* const types[] = {"application/json", "text/plain", "application/octet-stream"};

    MainViewController pane(core);
    QWidget window;
    pane.view()->setParent(&window);
    window.resize(1200, 800);
    window.show();
    QApplication::processEvents();

    qsizetype next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Copies, so no decoded form is shared with an earlier flow.
        QByteArray body = bodies[next];
        // Copying a QByteArray shares its buffer implicitly. detach forces a buffer of the flow's
        // own.
        body.detach();
        const auto flow =
            bigFlow(QStringLiteral("http://127.0.0.1/%1").arg(next), types[next], body);
        // The flow is added and its events are processed while timing is paused, so only the
        // selection itself is measured. Nothing removes the added flows, so the store grows by one
        // flow per iteration.
        core.store()->addFlows({flow}, Flow::Origin::imported(QStringLiteral("bench")));
        QApplication::processEvents();
        state.ResumeTiming();
        core.setSelectedFlows({flow});
        QApplication::processEvents();
        // Cycles through the three bodies, so six iterations select each type twice, each time as
        // a new flow.
        next = (next + 1) % bodies.size();
    }
}

} // namespace

BENCHMARK(BM_SwitchBetweenLargeFlows)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_FirstSelectionOfLargeFlow)->Unit(benchmark::kMillisecond)->Iterations(6);

int main(int argc, char** argv) {
    return bench::runWindowBenchmarks(argc, argv);
}
