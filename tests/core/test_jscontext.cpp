/*
 * Covers JSContext, which evaluates script text and calls script functions, returning either a
 * JSValue or a JSError with a kind and a message. The tests show strings passing in and out
 * unchanged and values staying usable after their context object is gone. They also check an
 * interrupt check that stops a long run without spoiling the context, and separate contexts
 * running on separate threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Core/JSContext.h"

using namespace wendax;

TEST(JSContext, EvaluatesCallsAndRoundTripsUtf16) {
    JSContext context;
    ASSERT_TRUE(
        context.evaluate(u"var window = {}; window.twice = function (s) { return s + s; };"));
    // Evaluating an expression yields the function value itself, which call then uses.
    const auto twice = context.evaluate(u"window.twice");
    ASSERT_TRUE(twice);
    EXPECT_TRUE(twice->isFunction());

    // Non-BMP characters, an unpaired surrogate and NUL survive the trip unchanged.
    const QString text = QString::fromUtf8("a\0b \xF0\x9F\x98\x80 \xC3\xA9", 10) + QChar(0xD800);
    // call takes the function and the argument values; makeString builds the argument in this
    // context.
    const auto doubled = context.call(*twice, {context.makeString(text)});
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->stringValue(), text + text);

    const auto list = context.evaluate(u"[1, 'two', {type: 'x', content: ['y']}]");
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->isArray());
    EXPECT_EQ(list->arrayLength(), 3u);
    EXPECT_EQ(list->at(0).toNumber(), 1.0);
    EXPECT_EQ(list->at(1).stringValue(), QStringLiteral("two"));
    // stringValue does not convert: a number gives no string.
    EXPECT_FALSE(list->at(0).stringValue());
    EXPECT_EQ(list->at(2).property(u"type").stringValue(), QStringLiteral("x"));
    EXPECT_EQ(list->at(2).property(u"content").at(0).stringValue(), QStringLiteral("y"));
    EXPECT_TRUE(list->at(2).property(u"missing").isUndefined());
    EXPECT_FALSE(list->at(1).property(u"length").isValid()); // not an object
}

TEST(JSContext, ExceptionsBecomeErrorsAndTheContextStaysUsable) {
    JSContext context;
    const auto thrown = context.evaluate(u"throw new TypeError('bad body')", u"test.js");
    ASSERT_FALSE(thrown);
    // A thrown script error is of kind exception, and its message carries the thrown text.
    EXPECT_EQ(thrown.error().kind, JSError::Kind::exception);
    EXPECT_TRUE(thrown.error().message.contains(QStringLiteral("bad body")));

    const auto syntax = context.evaluate(u"function (");
    ASSERT_FALSE(syntax);
    // A parse error is reported the same way as a thrown one.
    EXPECT_EQ(syntax.error().kind, JSError::Kind::exception);

    const auto f = context.evaluate(u"(function (s) { if (s === 'x') throw 'no'; return 1; })");
    ASSERT_TRUE(f);
    EXPECT_FALSE(context.call(*f, {context.makeString(u"x")}));
    // Calling a number fails as well.
    EXPECT_FALSE(context.call(context.makeNumber(3), {}));
    const auto ok = context.call(*f, {context.makeString(u"y")});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->toNumber(), 1.0);
}

TEST(JSContext, ValuesOutliveTheirContextObject) {
    JSValue kept;
    {
        JSContext context;
        // The context object is destroyed at the closing brace, yet the value read afterwards
        // still resolves its property.
        kept = *context.evaluate(u"({name: 'kept'})");
    }
    EXPECT_EQ(kept.property(u"name").stringValue(), QStringLiteral("kept"));
    JSValue copy = kept;
    kept = JSValue{};
    // The copy stays valid after kept is cleared.
    EXPECT_EQ(copy.property(u"name").stringValue(), QStringLiteral("kept"));
}

TEST(JSContext, InterruptStopsARunningScriptAndTheContextRunsAgain) {
    JSContext context;
    std::atomic<bool> stop{false};
    // The check is polled while scripts run, and returning true stops the run.
    context.setInterruptCheck([&stop] { return stop.load(); }, 0.01);
    std::thread canceller([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    const auto looped = context.evaluate(u"for (;;) {}");
    canceller.join();
    ASSERT_FALSE(looped);
    // A stopped run is of kind interrupted, which tells it apart from a script exception.
    EXPECT_EQ(looped.error().kind, JSError::Kind::interrupted);

    // A run that is not asked to stop goes past many poll periods.
    stop = false;
    const auto slow = context.evaluate(
        u"var t = Date.now(); var n = 0; while (Date.now() - t < 80) { n++; } 'done'");
    ASSERT_TRUE(slow) << slow.error().message.toStdString();
    EXPECT_EQ(slow->stringValue(), QStringLiteral("done"));

    context.clearInterruptCheck();
    // With the check cleared, evaluation works as before.
    EXPECT_TRUE(context.evaluate(u"1 + 1"));
}

TEST(JSContext, ContextsOnSeparateThreadsRunIndependently) {
    std::atomic<int> sum{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&sum, i] {
            JSContext context;
            const auto value = context.evaluate(
                QStringLiteral("var s = 0; for (var k = 0; k < 100000; k++) s += %1; s").arg(i));
            if (value)
                sum += static_cast<int>(value->toNumber() / 100000);
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Each thread's loop adds its index 100000 times, so dividing gives back the index. The sum is
    // 6 only if every thread's evaluation succeeded.
    EXPECT_EQ(sum.load(), 0 + 1 + 2 + 3);
}
