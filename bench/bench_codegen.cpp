// Beautify and highlight times for JavaScript and JSON bodies of growing size, through the
// same script contexts the viewers use; where highlighting stops growing linearly decides the
// size limits in codegen/MessageCode.h. Run: build/bench/bench_codegen
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include "codegen/CodeFormater.h"
#include "codegen/CodeHighlighter.h"

using namespace wendax;

namespace {

// Minified-looking JavaScript, as a server sends it.
QString javaScriptBody(qsizetype size) {
    // Each repetition puts its own index in through %1, so function names differ from chunk to
    // chunk; the regex literal, ternary and nested function expressions give the highlighter more
    // than plain tokens to handle.
    const QString chunk =
        QStringLiteral("function f%1(a,b){var c=a+b*2;if(c>10){return{v:c,s:\"x%1\",t:[1,2,3]}}"
                       "for(var i=0;i<c;i++){a=a.concat([i,'y'])}return /ab+c/.test(a)?null:a}"
                       "window.m%1=function(x){return f%1(x,x)&&x.map(function(e){return e*3})};");
    QString text;
    // Whole chunks are appended until the size is reached, and then the text is cut to exactly
    // `size` characters, so the last function is usually left unfinished.
    for (int i = 0; text.size() < size; ++i)
        text += chunk.arg(i);
    text.truncate(size);
    return text;
}

// Compact JSON, an array of records.
QString jsonBody(qsizetype size) {
    QString text = QStringLiteral("[");
    // Records are added only while the text is at least 200 characters below `size`, so the body
    // ends somewhat under the requested size.
    for (int i = 0; text.size() < size - 200; ++i)
        text += QStringLiteral("{\"id\":%1,\"name\":\"item %1\",\"price\":%1.25,\"tags\":[\"a\","
                               "\"b\"],\"ok\":true,\"extra\":null},")
                    .arg(i);
    // The empty object after the trailing comma keeps the array valid JSON.
    text += QStringLiteral("{}]");
    return text;
}

// Kind 0 selects JavaScript, and any other kind selects JSON.
QString body(int kind, qsizetype size) {
    return kind == 0 ? javaScriptBody(size) : jsonBody(size);
}

void BM_Beautify(benchmark::State& state) {
    // Static, so the script context is built on the first call, outside the timed loop, and then
    // reused by every size and iteration.
    static CodeFormater formater;
    const QString code = body(int(state.range(0)), state.range(1));
    for (auto _ : state) {
        // JSON bodies go through the JavaScript language too.
        auto result = formater.format(code, CodeLanguage::js);
        if (!result)
            state.SkipWithError("script error");
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(state.range(0) == 0 ? "js" : "json");
    // Throughput is counted from the requested size in range(1), not from the body's actual
    // length.
    state.SetBytesProcessed(state.iterations() * state.range(1));
}

void BM_Highlight(benchmark::State& state) {
    static CodeHighlighter highlighter;
    const QString code = body(int(state.range(0)), state.range(1));
    for (auto _ : state) {
        auto result = highlighter.highlight(code, CodeLanguage::js);
        if (!result)
            state.SkipWithError("script error");
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(state.range(0) == 0 ? "js" : "json");
    state.SetBytesProcessed(state.iterations() * state.range(1));
}

// This gives ten argument pairs, kind × size; for example {1, 500000} is about half a megabyte of
// JSON.
void sizes(benchmark::internal::Benchmark* b) {
    for (int kind : {0, 1})
        for (int kb : {100, 250, 500, 1000, 2000})
            b->Args({kind, kb * 1000});
}

} // namespace

// The count is fixed at three iterations, so the 2,000 kB cases take no longer to schedule than
// the small ones.
BENCHMARK(BM_Beautify)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Highlight)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
