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
    EXPECT_EQ(gzipInflate(gzip + "trailing"), text);    // input after the stream is ignored
}

TEST(Inflate, HighRatioGrowsAndTheOutputIsCapped) {
    const QByteArray zeros(8 * 1024 * 1024, '\0');
    const QByteArray bomb = compress(zeros, 31);
    ASSERT_LT(bomb.size(), 20 * 1024); // a ratio of several hundred to one
    EXPECT_EQ(gzipInflate(bomb), zeros);
    EXPECT_FALSE(gzipInflate(bomb, 1024 * 1024));
    EXPECT_EQ(gzipInflate(bomb, zeros.size()), zeros); // exactly at the cap is fine
}

TEST(Inflate, PiecesAsTheyArriveGiveWhatTheWholeBodyGives) {
    const QByteArray text = QByteArray("name=value&other=1").repeated(5000);
    const QByteArray gzip = compress(text, 31);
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
    const QList<Case> cases{
        {"gzip", W::GzipOrZlib, gzip, maxInflatedBodySize, text},
        {"zlib", W::Zlib, compress(text, 15), maxInflatedBodySize, text},
        {"gzip through the zlib path", W::Zlib, gzip, maxInflatedBodySize, std::nullopt},
        {"truncated", W::GzipOrZlib, gzip.left(gzip.size() - 9), maxInflatedBodySize, std::nullopt},
        {"damaged in the middle", W::GzipOrZlib,
         gzip.left(gzip.size() / 2) + "xxxxxxxx" + gzip.mid(gzip.size() / 2 + 8),
         maxInflatedBodySize, std::nullopt},
        {"trailing bytes", W::GzipOrZlib, gzip + "trailing", maxInflatedBodySize, text},
        {"over the limit", W::GzipOrZlib, bomb, 1024 * 1024, std::nullopt},
        {"exactly at the limit", W::GzipOrZlib, bomb, zeros.size(), zeros},
    };
    for (const Case& c : cases) {
        for (const qsizetype pieceSize : {qsizetype(1), qsizetype(7), qsizetype(4096)}) {
            BodyInflater inflater(c.wrapper, c.limit);
            for (qsizetype at = 0; at < c.body.size(); at += pieceSize)
                inflater.feed(
                    QByteArrayView(c.body).sliced(at, std::min(pieceSize, c.body.size() - at)));
            const std::optional<QByteArray> result = inflater.finish();
            EXPECT_EQ(result.has_value(), c.expected.has_value()) << c.name << " in " << pieceSize;
            if (result && c.expected) {
                EXPECT_TRUE(*result == *c.expected) << c.name << " in " << pieceSize;
            }
        }
        const auto whole =
            c.wrapper == W::Zlib ? zlibInflate(c.body, c.limit) : gzipInflate(c.body, c.limit);
        EXPECT_EQ(whole.has_value(), c.expected.has_value()) << c.name << " whole";
    }
}
