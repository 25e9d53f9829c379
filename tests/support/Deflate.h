/*
 * Compresses the input in a single zlib deflate call into a buffer sized from deflateBound, then
 * trims the buffer to the bytes actually written.
 */
#pragma once

#include <QByteArray>

#include <zlib.h>

namespace wendax::test {

// Compresses `data` in one go. windowBits: 15 zlib wrapper, 31 gzip wrapper, -15 raw deflate.
inline QByteArray deflated(const QByteArray& data, int windowBits,
                           int level = Z_DEFAULT_COMPRESSION) {
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case output size for this stream's settings, and the extra 64
    // bytes add headroom, so one Z_FINISH call can complete the stream.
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

} // namespace wendax::test
