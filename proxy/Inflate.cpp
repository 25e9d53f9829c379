#include "proxy/Inflate.h"

#include <algorithm>
#include <utility>

namespace wendax {

namespace {
constexpr qsizetype maxStep = qsizetype(1) << 30; // what one zlib call takes or gives
constexpr int gzipOnly = MAX_WBITS + 16;
} // namespace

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

void BodyInflater::inflate(QByteArrayView received, qsizetype budget) {
    if (!hasWork(received.size()))
        return;
    if (!m_initialised) {
        if (inflateInit2(&m_stream, m_windowBits) != Z_OK) {
            fail();
            return;
        }
        m_initialised = true;
        // Only a gzip member starts with this byte; it is no valid zlib header.
        m_gzip = m_windowBits != MAX_WBITS && received.front() == '\x1f';
        m_output.resize(std::min(m_limit, received.size() + received.size() / 2 + 64));
    }
    const qsizetype start = m_produced;
    while (hasWork(received.size()) && m_produced - start < budget) {
        if (m_streamEnded) {
            // More bytes after a complete stream: only another gzip member may follow.
            if (!m_gzip || inflateReset2(&m_stream, gzipOnly) != Z_OK) {
                fail();
                break;
            }
            m_streamEnded = false;
        }
        const qsizetype step = std::min(received.size() - m_used, maxStep);
        // The body may have moved since the last call: zlib keeps no pointer into it.
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(received.data() + m_used));
        m_stream.avail_in = uInt(step);
        pump(budget - (m_produced - start));
        m_used += step - qsizetype(m_stream.avail_in);
        m_stream.next_in = nullptr;
        m_stream.avail_in = 0;
    }
}

void BodyInflater::pump(qsizetype budget) {
    const qsizetype start = m_produced;
    while (m_produced - start < budget) {
        // Grow geometrically, up to the limit; at the limit zlib may still end the stream.
        if (m_produced == m_output.size() && m_output.size() < m_limit)
            m_output.resize(std::min(m_limit, std::max<qsizetype>(m_output.size() * 2, 64)));
        const qsizetype room =
            std::min({m_output.size() - m_produced, maxStep, budget - (m_produced - start)});
        m_stream.next_out = reinterpret_cast<Bytef*>(m_output.data() + m_produced);
        m_stream.avail_out = uInt(room);
        const uInt given = m_stream.avail_in;
        const int status = ::inflate(&m_stream, Z_SYNC_FLUSH);
        const qsizetype written = room - qsizetype(m_stream.avail_out);
        m_produced += written;
        if (status == Z_STREAM_END) {
            m_streamEnded = true;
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
    if (!m_initialised && !m_failed)
        return QByteArray();
    // Output zlib still holds once the input has run out (at most a match's length).
    if (m_initialised && !m_failed && !m_streamEnded)
        pump(unbounded);
    const bool initialised = std::exchange(m_initialised, false);
    const bool closed = initialised && inflateEnd(&m_stream) == Z_OK;
    if (m_failed || !m_streamEnded || !closed)
        return std::nullopt;
    m_output.truncate(m_produced);
    return std::exchange(m_output, QByteArray());
}

std::optional<QByteArray> zlibInflate(const QByteArray& data, qsizetype limit) {
    BodyInflater inflater(BodyInflater::Wrapper::Zlib, limit);
    inflater.inflate(data);
    return inflater.finish();
}

std::optional<QByteArray> gzipInflate(const QByteArray& data, qsizetype limit) {
    BodyInflater inflater(BodyInflater::Wrapper::GzipOrZlib, limit);
    inflater.inflate(data);
    return inflater.finish();
}

} // namespace wendax
