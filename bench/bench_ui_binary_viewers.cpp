// The hex view with a 50 MB body, and the WebSocket viewer with 100,000 messages: the main
// thread's share of painting, jumping, a store tick of new messages and selecting the flow.
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexView.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketMessageTableController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketViewerController.h"
#include "Controllers/Main/Single/MessageView/MessageViewController.h"
#include "bench/WindowBench.h"

#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <QWidget>

#include <benchmark/benchmark.h>

using namespace wendax;

namespace {

constexpr qsizetype bodySize = 50 * 1024 * 1024;
constexpr int messageCount = 100'000;
// 1,000 messages a second arrive as 200 per 0.2-second store tick.
constexpr int messagesPerTick = 200;

// Every tenth message (i % 10 == 9, so i = 9, 19, 29, …) is a 64-byte binary one filled with
// char(i) and sent by the server. The rest are JSON text whose sender alternates: odd i is the
// server and even i the client, so i = 4 gives a client text with "seq": 4.
FlowWebSocket::Message message(int i) {
    if (i % 10 == 9)
        return {QByteArray(64, char(i)), FlowWebSocket::Sender::server, Date::now()};
    return {QStringLiteral("{\"seq\": %1, \"payload\": \"some text of a message\"}").arg(i),
            i % 2 ? FlowWebSocket::Sender::server : FlowWebSocket::Sender::client, Date::now()};
}

// Builds a completed upgrade: a GET request, then a 101 response that carries every message at
// once, then the upgraded body. The body is set after the response is attached to the flow.
// takeChanges at the end takes what building recorded, so a later takeChanges returns only what a
// benchmark appends.
std::shared_ptr<Flow> webSocketFlow(int messages) {
    auto request = FlowHttpRequest::make(QStringLiteral("http://127.0.0.1/socket"),
                                         QStringLiteral("GET"), {}, QStringLiteral("HTTP/1.1"));
    auto flow = Flow::make(1, request);
    QList<FlowWebSocket::Message> list;
    list.reserve(messages);
    for (int i = 0; i < messages; ++i)
        list.append(message(i));
    auto response = FlowHttpResponse::make(
        101, {}, QStringLiteral("Switching Protocols"), QStringLiteral("HTTP/1.1"),
        std::make_shared<FlowWebSocket>(std::move(list), std::nullopt));
    flow->setResponse(response);
    response->setBody(FlowBody::upgradedBody());
    flow->takeChanges();
    return flow;
}

// Each iteration hands the whole body to the shown view again and forces synchronous repaints of
// the data area and the line-number column, so the time covers setData plus painting the first
// screen.
void BM_HexFirstScreen50MB(benchmark::State& state) {
    const QByteArray body = bench::noiseBytes(bodySize);
    HexView view;
    view.resize(1200, 800);
    view.show();
    // Lets the show and resize be processed before timing, so the first measured repaint does not
    // also pay for the window's first layout.
    QApplication::processEvents();
    for (auto _ : state) {
        view.setData(body);
        view.viewport()->repaint();
        view.lineNumberColumn()->repaint();
    }
}

// The data is set once, outside the loop. Only the jump and its paint are timed.
void BM_HexJumpToEnd50MB(benchmark::State& state) {
    const QByteArray body = bench::noiseBytes(bodySize);
    HexView view;
    view.resize(1200, 800);
    view.show();
    view.setData(body);
    QApplication::processEvents();
    bool toEnd = true;
    for (auto _ : state) {
        // toEnd flips after every iteration: the first goes to rowCount(), the second back to row
        // 0, and so on. Every iteration therefore scrolls across the whole 50 MB.
        view.scrollToRow(toEnd ? view.rowCount() : 0);
        view.viewport()->repaint();
        view.lineNumberColumn()->repaint();
        toEnd = !toEnd;
    }
}

// One store tick of new messages on a shown, stuck viewer that holds 100,000 already.
void BM_WebSocketTickOfNewMessages(benchmark::State& state) {
    // The flow is built and shown with all 100,000 messages before timing starts, so the loop
    // measures only the increments.
    auto flow = webSocketFlow(messageCount);
    auto response = flow->response();
    MessageViewController view(MessageViewType::response);
    view.view()->resize(1200, 600);
    view.view()->show();
    view.setFlow(flow);
    QApplication::processEvents();
    int next = messageCount;
    for (auto _ : state) {
        // Appending is excluded from the time. On the first tick it adds sequence numbers 100,000
        // to 100,199, and next carries on from there on later ticks.
        state.PauseTiming();
        for (int i = 0; i < messagesPerTick; ++i)
            response->appendWebSocketMessage(message(next++));
        state.ResumeTiming();
        // Only the controller's handling of the tick's change set and the event pass it triggers
        // are timed.
        view.flowUpdated(flow->takeChanges());
        QApplication::processEvents();
    }
    // After all ticks the table must still be scrolled to its maximum. Otherwise the run is marked
    // as an error instead of reporting a time.
    auto* viewer = qobject_cast<WebSocketViewerController*>(view.selectedController());
    const QScrollBar* bar = viewer->messageTableController().messageTable()->verticalScrollBar();
    if (bar->value() != bar->maximum())
        state.SkipWithError("the newest message is not in view");
}

// Selecting, in turn, two flows of 100,000 messages each.
void BM_SelectWebSocketFlow100k(benchmark::State& state) {
    // Two distinct flows, so every setFlow is a real change of flow rather than a reselection of
    // the one already shown.
    const std::shared_ptr<Flow> flows[] = {webSocketFlow(messageCount),
                                           webSocketFlow(messageCount)};
    MessageViewController view(MessageViewType::response);
    view.view()->resize(1200, 600);
    view.view()->show();
    QApplication::processEvents();
    int next = 0;
    for (auto _ : state) {
        view.setFlow(flows[next]);
        QApplication::processEvents();
        // 1 - next alternates 0, 1, 0, …
        next = 1 - next;
    }
}

// Selecting, in turn, a 10 MB single-line text message and a short one.
void BM_SelectHugeTextMessage(benchmark::State& state) {
    // The two built messages occupy rows 0 and 1, so the appended 10 × 1024 × 1024 =
    // 10,485,760-character message lands at row 2.
    auto flow = webSocketFlow(2);
    flow->response()->appendWebSocketMessage(
        {QString(10 * 1024 * 1024, u'a'), FlowWebSocket::Sender::server, Date::now()});
    // Takes the change from the append, so it is not pending when the viewer is given the
    // response.
    flow->takeChanges();
    WebSocketViewerController viewer;
    viewer.view()->resize(1200, 600);
    viewer.view()->show();
    // The viewer is driven directly with the response, without a MessageViewController around it.
    viewer.setMessage(flow->response());
    QApplication::processEvents();
    QTableView* table = viewer.messageTableController().messageTable();
    int row = 2;
    for (auto _ : state) {
        table->selectRow(row);
        QApplication::processEvents();
        // Alternates between row 2 (the huge message) and row 0 (a short text).
        row = row == 2 ? 0 : 2;
    }
}

} // namespace

// Each benchmark runs exactly the given number of iterations, reported in milliseconds.
BENCHMARK(BM_SelectHugeTextMessage)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_HexFirstScreen50MB)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_HexJumpToEnd50MB)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WebSocketTickOfNewMessages)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_SelectWebSocketFlow100k)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
    return bench::runWindowBenchmarks(argc, argv);
}
