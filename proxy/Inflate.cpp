#include "proxy/Inflate.h"

#include <zlib.h>

#include <algorithm>

namespace wendax {

namespace {

std::optional<QByteArray> inflateWith(const QByteArray& data, int windowBits, qsizetype limit) {
    if (data.isEmpty())
        return data;
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());

    // Grow geometrically, up to the limit.
    QByteArray output;
    output.resize(std::min(limit, data.size() + data.size() / 2 + 64));
    qsizetype produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (produced == output.size()) {
            if (output.size() >= limit)
                break;
            output.resize(std::min(limit, output.size() * 2));
        }
        const qsizetype room = std::min<qsizetype>(output.size() - produced, 1 << 30);
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
        stream.avail_out = uInt(room);
        status = inflate(&stream, Z_SYNC_FLUSH);
        produced += room - qsizetype(stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_out != 0)
            break; // truncated input: no progress possible
        if (status == Z_BUF_ERROR)
            status = Z_OK;
    }
    const bool ended = status == Z_STREAM_END;
    if (inflateEnd(&stream) != Z_OK || !ended)
        return std::nullopt;
    output.truncate(produced);
    return output;
}

} // namespace

std::optional<QByteArray> zlibInflate(const QByteArray& data, qsizetype limit) {
    return inflateWith(data, MAX_WBITS, limit);
}

std::optional<QByteArray> gzipInflate(const QByteArray& data, qsizetype limit) {
    return inflateWith(data, MAX_WBITS + 32, limit);
}

} // namespace wendax
