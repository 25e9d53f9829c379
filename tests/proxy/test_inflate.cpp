#include "proxy/Inflate.h"
#include "tests/support/Deflate.h"

#include <gtest/gtest.h>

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
