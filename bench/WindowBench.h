#pragma once

// What the window benchmarks share: bodies of a given size and the program's start.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>

namespace wendax::bench {

// Minified-looking JavaScript on one line.
inline QByteArray minifiedScript(qsizetype size) {
    QByteArray text;
    for (int i = 0; text.size() < size; ++i)
        text += QStringLiteral("function f%1(a,b){var c=a+b*2;if(c>10){return{v:c,s:\"x%1\"}}"
                               "for(var i=0;i<c;i++){a=a.concat([i,'y'])}return a};")
                    .arg(i)
                    .toUtf8();
    text.truncate(size);
    return text;
}

// Lines of 99 characters, up to `size` bytes.
inline QByteArray textLines(qsizetype size) {
    QByteArray text;
    text.reserve(size);
    const QByteArray line = QByteArray(99, 'x') + '\n';
    while (text.size() + line.size() <= size)
        text += line;
    return text;
}

// Bytes that are no text: the same pseudo-random sequence on every run.
inline QByteArray noiseBytes(qsizetype size) {
    QByteArray body(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : body) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return body;
}

// The main function of a window benchmark: settings in a scratch home, offscreen unless a
// platform is set; `beforeExit` runs after the benchmarks.
inline int runWindowBenchmarks(int argc, char** argv,
                               const std::function<void()>& beforeExit = {}) {
    QTemporaryDir home;
    const QByteArray root = home.path().toLocal8Bit();
    ::setenv("HOME", root.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/.config").constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (beforeExit)
        beforeExit();
    return 0;
}

} // namespace wendax::bench
