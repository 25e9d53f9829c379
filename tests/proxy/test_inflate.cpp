#include "proxy/Inflate.h"
#include "tests/support/Deflate.h"

#include <QList>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace wendax;

namespace {

// The strongest level, so the high-ratio input stays small.
QByteArray compress(const QByteArray& data, int windowBits) {
    return test::deflated(data, windowBits, Z_BEST_COMPRESSION);
}

} // namespace

TEST(Inflate, WrappersAndDamagedInput) {
    const QByteArray text = QByteArray("name=value&other=1").repeated(50);
    const QByteArray zlib = compress(text, 15);
    const QByteArray gzip = compress(text, 31);
    const QByteArray raw = compress(text, -15);
    EXPECT_EQ(zlibInflate(zlib), text);
    EXPECT_EQ(gzipInflate(gzip), text);
    EXPECT_EQ(gzipInflate(zlib), text); // the gzip path detects either wrapper
    EXPECT_FALSE(zlibInflate(gzip));
    EXPECT_FALSE(zlibInflate(raw)); // raw deflate has no wrapper: not inflated
    EXPECT_FALSE(gzipInflate(gzip.left(gzip.size() / 2))); // truncated
    EXPECT_FALSE(gzipInflate("not gzip at all"));
    EXPECT_EQ(gzipInflate(QByteArray()), QByteArray()); // empty counts as inflated
}

TEST(Inflate, HighRatioGrowsAndTheOutputIsCapped) {
    const QByteArray zeros(8 * 1024 * 1024, '\0');
    const QByteArray bomb = compress(zeros, 31);
    ASSERT_LT(bomb.size(), 20 * 1024); // a ratio of several hundred to one
    EXPECT_EQ(gzipInflate(bomb), zeros);
    EXPECT_FALSE(gzipInflate(bomb, 1024 * 1024));
    EXPECT_EQ(gzipInflate(bomb, zeros.size()), zeros); // exactly at the cap is fine
}

// Whatever the pieces the body arrives in and however little each call may produce, the
// result is that of the whole body: gunzip's, member after member, and nothing for a body
// with bytes after its streams that are no gzip member.
TEST(Inflate, PiecesAsTheyArriveGiveWhatTheWholeBodyGives) {
    const QByteArray text = QByteArray("name=value&other=1").repeated(5000);
    const QByteArray gzip = compress(text, 31);
    const QByteArray zlib = compress(text, 15);
    const QByteArray first = compress("first;", 31);
    const QByteArray second = compress("second", 31);
    const QByteArray zeros(4 * 1024 * 1024, '\0');
    const QByteArray bomb = compress(zeros, 31);
    struct Case {
        const char* name;
        BodyInflater::Wrapper wrapper;
        QByteArray body;
        qsizetype limit;
        std::optional<QByteArray> expected;
    };
    using W = BodyInflater::Wrapper;
    const qsizetype noLimit = maxInflatedBodySize;
    const QList<Case> cases{
        {"gzip", W::GzipOrZlib, gzip, noLimit, text},
        {"zlib", W::Zlib, zlib, noLimit, text},
        {"zlib through the gzip path", W::GzipOrZlib, zlib, noLimit, text},
        {"gzip through the zlib path", W::Zlib, gzip, noLimit, std::nullopt},
        {"truncated", W::GzipOrZlib, gzip.left(gzip.size() - 9), noLimit, std::nullopt},
        {"damaged in the middle", W::GzipOrZlib,
         gzip.left(gzip.size() / 2) + "xxxxxxxx" + gzip.mid(gzip.size() / 2 + 8), noLimit,
         std::nullopt},
        {"two members", W::GzipOrZlib, first + second, noLimit, QByteArray("first;second")},
        {"three members, one of them empty", W::GzipOrZlib, first + compress("", 31) + gzip,
         noLimit, "first;" + text},
        {"a second member cut short", W::GzipOrZlib, first + second.left(second.size() - 1),
         noLimit, std::nullopt},
        {"bytes after the member", W::GzipOrZlib, gzip + "TRAILINGJUNK", noLimit, std::nullopt},
        {"zeros after the member", W::GzipOrZlib, gzip + QByteArray(8, '\0'), noLimit,
         std::nullopt},
        {"bytes after a zlib stream", W::Zlib, zlib + "x", noLimit, std::nullopt},
        {"two zlib streams", W::GzipOrZlib, zlib + zlib, noLimit, std::nullopt},
        {"a zlib stream after a member", W::GzipOrZlib, first + compress("z", 15), noLimit,
         std::nullopt},
        {"over the limit", W::GzipOrZlib, bomb, 1024 * 1024, std::nullopt},
        {"over the limit across members", W::GzipOrZlib, bomb + first, zeros.size(), std::nullopt},
        {"exactly at the limit", W::GzipOrZlib, bomb, zeros.size(), zeros},
    };
    for (const Case& c : cases) {
        for (const qsizetype pieceSize : {qsizetype(1), qsizetype(7), qsizetype(4096)}) {
            for (const qsizetype budget : {BodyInflater::unbounded, qsizetype(997)}) {
                BodyInflater inflater(c.wrapper, c.limit);
                for (qsizetype arrived = 0; arrived < c.body.size();) {
                    arrived = std::min(arrived + pieceSize, c.body.size());
                    // A step or several, and at times none before the next piece arrives.
                    const QByteArrayView received = QByteArrayView(c.body).first(arrived);
                    while (inflater.hasWork(arrived) && arrived % 3 != 0)
                        inflater.inflate(received, budget);
                }
                while (inflater.hasWork(c.body.size()))
                    inflater.inflate(c.body, budget);
                const std::optional<QByteArray> result = inflater.finish();
                EXPECT_EQ(result.has_value(), c.expected.has_value())
                    << c.name << " in " << pieceSize << ", budget " << budget;
                if (result && c.expected) {
                    EXPECT_TRUE(*result == *c.expected) << c.name << " in " << pieceSize;
                }
            }
        }
        const auto whole =
            c.wrapper == W::Zlib ? zlibInflate(c.body, c.limit) : gzipInflate(c.body, c.limit);
        EXPECT_EQ(whole.has_value(), c.expected.has_value()) << c.name << " whole";
        if (whole && c.expected) {
            EXPECT_TRUE(*whole == *c.expected) << c.name << " whole";
        }
    }
}

// A step produces about its budget, however much the bytes it is given inflate to.
TEST(Inflate, AStepProducesAboutItsBudget) {
    const QByteArray zeros(16 * 1024 * 1024, '\0');
    const QByteArray bomb = compress(zeros, 31);
    BodyInflater inflater(BodyInflater::Wrapper::GzipOrZlib);
    int steps = 0;
    while (inflater.hasWork(bomb.size())) {
        inflater.inflate(bomb, 1024 * 1024);
        ++steps;
    }
    EXPECT_GE(steps, 16);
    EXPECT_LE(steps, 18);
    EXPECT_EQ(inflater.finish(), zeros);
}
