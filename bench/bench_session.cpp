// Encoding and decoding of session documents with many flows and sizeable bodies.
#include "Core/JsonSyntax.h"
#include "Core/SessionJSONDecoder.h"
#include "Core/SessionJSONEncoder.h"

#include <benchmark/benchmark.h>

using namespace wendax;

namespace {

// One body is built and given to every flow.
WendaxSession sampleSession(int flowCount, int bodyBytes) {
    using Record = WendaxSession::Flow;
    WendaxSession session;
    // `flows` starts empty and is made present here, so that flows can be appended to it.
    session.flows.emplace();
    QByteArray body(bodyBytes, Qt::Uninitialized);
    for (int i = 0; i < bodyBytes; ++i)
        body[i] = char(i * 7 + 3);
    for (int i = 0; i < flowCount; ++i) {
        Record flow;
        flow.request.message.httpVersion = QStringLiteral("HTTP/1.1");
        flow.request.method = QStringLiteral("GET");
        flow.request.path = QStringLiteral("https://example.test/items/%1?page=2").arg(i);
        // Each request gets twelve headers, X-Header-0 to X-Header-11.
        for (int h = 0; h < 12; ++h)
            flow.request.message.headers.append(
                {QStringLiteral("X-Header-%1").arg(h), QStringLiteral("value number %1").arg(h)});
        // Each flow is shifted by one second; the request ends half a second after it starts, and
        // the response head comes at one second.
        flow.request.startDate = 786000000.0 + i;
        flow.request.endDate = 786000000.5 + i;
        Record::HttpResponse response;
        response.message.httpVersion = QStringLiteral("HTTP/1.1");
        // The response gets the same twelve headers as the request.
        response.message.headers = flow.request.message.headers;
        response.message.body =
            Record::HttpMessage::Body{Record::HttpMessage::Body::Type::normal, body, std::nullopt};
        response.status = 200;
        response.reason = QStringLiteral("OK");
        response.headDate = 786000001.0 + i;
        flow.response = response;
        session.flows->append(flow);
    }
    return session;
}

void BM_EncodeSession(benchmark::State& state) {
    const WendaxSession session = sampleSession(int(state.range(0)), int(state.range(1)));
    qint64 bytes = 0;
    for (auto _ : state) {
        auto json = sessionJSONEncoder().encode(session);
        // The encoded size of the last iteration gives the byte count for throughput.
        bytes = json->size();
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_DecodeSession(benchmark::State& state) {
    // The document is encoded once, outside the loop, so only decoding is timed.
    const QByteArray json = sessionJSONEncoder()
                                .encode(sampleSession(int(state.range(0)), int(state.range(1))))
                                .value();
    for (auto _ : state) {
        auto session = sessionJSONDecoder().decode(json);
        benchmark::DoNotOptimize(session);
    }
    state.SetBytesProcessed(state.iterations() * json.size());
}

// The strict syntax pass that every decode begins with, alone.
void BM_CheckSessionSyntax(benchmark::State& state) {
    const QByteArray json = sessionJSONEncoder()
                                .encode(sampleSession(int(state.range(0)), int(state.range(1))))
                                .value();
    for (auto _ : state) {
        // The result is comparable with BM_DecodeSession on the same document, since that decode
        // also starts with this pass.
        auto error = jsonSyntaxError(json);
        benchmark::DoNotOptimize(error);
    }
    state.SetBytesProcessed(state.iterations() * json.size());
}

} // namespace

// The arguments are {flows, body bytes}: 1,000 flows with empty bodies, and 1,000 flows with
// 50,000-byte bodies, about 50 MB of raw body.
BENCHMARK(BM_EncodeSession)->Args({1000, 0})->Args({1000, 50000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSession)->Args({1000, 0})->Args({1000, 50000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckSessionSyntax)
    ->Args({1000, 0})
    ->Args({1000, 50000})
    ->Unit(benchmark::kMillisecond);
// Unlike the other benchmarks in this document, this main creates no Qt application object.
BENCHMARK_MAIN();
