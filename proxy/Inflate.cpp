#include "proxy/Inflate.h"

#include <algorithm>
#include <utility>

namespace wendax {

BodyInflater::BodyInflater(Wrapper wrapper, qsizetype limit)
    : m_windowBits(wrapper == Wrapper::Zlib ? MAX_WBITS : MAX_WBITS + 32), m_limit(limit) {}

BodyInflater::~BodyInflater() {
    if (m_initialised)
        inflateEnd(&m_stream);
}

void BodyInflater::fail() {
    m_failed = true;
    m_output = QByteArray(); // nothing of it is used
}

namespace {
constexpr qsizetype maxStep = qsizetype(1) << 30; // what one zlib call takes or gives
} // namespace

void BodyInflater::feed(QByteArrayView piece) {
    if (m_failed || m_ended || piece.isEmpty())
        return;
    m_fed = true;
    if (!m_initialised) {
        if (inflateInit2(&m_stream, m_windowBits) != Z_OK) {
            fail();
            return;
        }
        m_initialised = true;
        m_output.resize(std::min(m_limit, piece.size() + piece.size() / 2 + 64));
    }
    for (qsizetype offset = 0; offset < piece.size() && !m_failed && !m_ended;) {
        const qsizetype step = std::min(piece.size() - offset, maxStep);
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data() + offset));
        m_stream.avail_in = uInt(step);
        offset += step;
        pump();
    }
    m_stream.next_in = nullptr;
    m_stream.avail_in = 0;
}

void BodyInflater::pump() {
    for (;;) {
        // Grow geometrically, up to the limit; at the limit zlib may still end the stream.
        if (m_produced == m_output.size() && m_output.size() < m_limit)
            m_output.resize(std::min(m_limit, std::max<qsizetype>(m_output.size() * 2, 64)));
        const qsizetype room = std::min(m_output.size() - m_produced, maxStep);
        m_stream.next_out = reinterpret_cast<Bytef*>(m_output.data() + m_produced);
        m_stream.avail_out = uInt(room);
        const uInt given = m_stream.avail_in;
        const int status = inflate(&m_stream, Z_SYNC_FLUSH);
        const qsizetype written = room - qsizetype(m_stream.avail_out);
        m_produced += written;
        if (status == Z_STREAM_END) {
            m_ended = true;
            return;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            fail();
            return;
        }
        if (written == 0 && given == m_stream.avail_in) {
            // No progress: it waits for input, or wants room beyond the limit.
            if (m_stream.avail_in != 0)
                fail();
            return;
        }
    }
}

std::optional<QByteArray> BodyInflater::finish() {
    if (!m_fed && !m_failed)
        return QByteArray();
    // Output zlib still holds once the input has run out.
    if (m_initialised && !m_failed && !m_ended)
        pump();
    const bool initialised = std::exchange(m_initialised, false);
    const bool closed = initialised && inflateEnd(&m_stream) == Z_OK;
    if (m_failed || !m_ended || !closed)
        return std::nullopt;
    m_output.truncate(m_produced);
    return std::exchange(m_output, QByteArray());
}

std::optional<QByteArray> zlibInflate(const QByteArray& data, qsizetype limit) {
    if (data.isEmpty())
        return data;
    BodyInflater inflater(BodyInflater::Wrapper::Zlib, limit);
    inflater.feed(data);
    return inflater.finish();
}

std::optional<QByteArray> gzipInflate(const QByteArray& data, qsizetype limit) {
    if (data.isEmpty())
        return data;
    BodyInflater inflater(BodyInflater::Wrapper::GzipOrZlib, limit);
    inflater.feed(data);
    return inflater.finish();
}

} // namespace wendax
