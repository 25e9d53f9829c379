#include "proxy/Inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace wendax;

namespace {

// windowBits: 15 zlib wrapper, 31 gzip wrapper, -15 raw deflate.
QByteArray compress(const QByteArray& data, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size())) + 64), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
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
