/*
 * Inflates a compressed response body as it arrives and hands the output on in pieces. feed
 * creates the zlib stream on the first input; for Deflate it first holds bytes until two are
 * there, to tell a zlib header from raw deflate. run loops inflate into one reused scratch buffer,
 * passes each piece to emit, and stops with an error once the total passes the cap. When a gzip
 * member ends, the next two bytes decide between resetting for another member and ending; finish
 * then tells whether the data stopped in the middle of the stream.
 */
#include "proxy/upstream/StreamInflater.h"

#include "Core/ContentCoding.h"

#include <utility>

namespace wendax {

namespace {

const QString notThisCoding() {
    return QStringLiteral("The response body could not be decoded.");
}

// Checks the two zlib header bytes: the method is deflate, the window field is at most 7, and the
// pair read as a 16-bit number divides by 31. Example: 0x78 0x9C gives 30876 = 31 × 996, so it is
// true.
bool looksLikeZlibHeader(unsigned char cmf, unsigned char flg) {
    return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

} // namespace

// Only streams that passed inflateInit2 reach this deleter, since start hands a stream over only
// on success.
void StreamInflater::StreamDeleter::operator()(z_stream* stream) const {
    inflateEnd(stream);
    delete stream;
}

std::optional<StreamInflater::Format> contentDecoderFor(const HttpHeaderCollection& headers) {
    const auto coding = undoneContentCoding(HttpMessageType::Response, headers);
    if (!coding)
        return std::nullopt;
    // Any coding other than gzip that undoneContentCoding returns maps to Deflate.
    return *coding == ContentCoding::gzip ? StreamInflater::Format::Gzip
                                          : StreamInflater::Format::Deflate;
}

StreamInflater::StreamInflater(Format format, qint64 outputCap)
    : m_format(format), m_cap(outputCap) {}

StreamInflater::~StreamInflater() = default;

std::optional<QString> StreamInflater::start(bool raw) {
    auto stream = std::make_unique<z_stream>();
    // 15 expects a zlib wrapper; -15 expects raw deflate.
    int windowBits = 15;
    if (raw)
        windowBits = -15;
    else if (m_format == Format::Gzip)
        windowBits = 15 + 32; // zlib or gzip, told apart by the header
    if (inflateInit2(stream.get(), windowBits) != Z_OK)
        return QStringLiteral("The decoder could not be started.");
    m_stream.reset(stream.release());
    return std::nullopt;
}

std::optional<QString> StreamInflater::feed(QByteArrayView input,
                                            const std::function<void(QByteArray)>& emit) {
    if (m_ended || input.isEmpty())
        return std::nullopt; // anything after the end of the stream is ignored
    if (m_betweenMembers) {
        m_pending.append(input.data(), input.size());
        if (m_pending.size() < 2)
            return std::nullopt;
        m_betweenMembers = false;
        const QByteArray rest = std::exchange(m_pending, {});
        // Anything but the gzip magic after a member, such as trailing padding, ends the stream
        // without an error.
        if (static_cast<unsigned char>(rest[0]) != 0x1f ||
            static_cast<unsigned char>(rest[1]) != 0x8b) {
            m_ended = true;
            return std::nullopt;
        }
        // The reset keeps the window setting, so the next member is again detected by its header.
        if (inflateReset(m_stream.get()) != Z_OK)
            return notThisCoding();
        return run(rest, emit);
    }
    if (!m_stream) {
        if (m_format != Format::Deflate) {
            if (auto error = start(false))
                return error;
            return run(input, emit);
        }
        m_pending.append(input.data(), input.size());
        // With only one byte so far it stays in m_pending; finish deals with a body that never
        // brings a second.
        if (m_pending.size() < 2)
            return std::nullopt;
        const bool raw = !looksLikeZlibHeader(static_cast<unsigned char>(m_pending[0]),
                                              static_cast<unsigned char>(m_pending[1]));
        if (auto error = start(raw))
            return error;
        const QByteArray first = std::exchange(m_pending, {});
        return run(first, emit);
    }
    return run(input, emit);
}

std::optional<QString> StreamInflater::run(QByteArrayView input,
                                           const std::function<void(QByteArray)>& emit) {
    z_stream* stream = m_stream.get();
    // next_in is not const in z_stream; inflate only reads through it.
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream->avail_in = uInt(input.size());
    if (!m_scratch)
        m_scratch = std::make_unique<char[]>(pieceSize);
    while (true) {
        stream->next_out = reinterpret_cast<Bytef*>(m_scratch.get());
        stream->avail_out = uInt(pieceSize);
        const int status = inflate(stream, Z_SYNC_FLUSH);
        const qsizetype produced = pieceSize - qsizetype(stream->avail_out);
        // Z_BUF_ERROR only means that no progress was possible and is not fatal; any other status,
        // such as a data error, means the data is not of this coding.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return notThisCoding();
        if (produced > 0) {
            m_totalOut += produced;
            // The piece that passes the cap is not emitted. Example: with a cap of 100 and 90
            // bytes out, 20 more gives 110 and an error.
            if (m_totalOut > m_cap)
                return QStringLiteral("The decoded response body is larger than %1 bytes.")
                    .arg(m_cap);
            emit(QByteArray(m_scratch.get(), produced));
        }
        if (status == Z_STREAM_END) {
            if (m_format != Format::Gzip) {
                m_ended = true; // anything after the end is ignored
                return std::nullopt;
            }
            // Another gzip member may follow, in this piece or the next.
            m_betweenMembers = true;
            const auto* rest = reinterpret_cast<const char*>(stream->next_in);
            const qsizetype restSize = qsizetype(stream->avail_in);
            if (restSize == 0)
                return std::nullopt;
            // The rest goes through feed's between-members path, where a single byte waits in
            // m_pending.
            return feed(QByteArrayView(rest, restSize), emit);
        }
        // With output space left over and no input left, inflate has nothing more to give; a full
        // output buffer loops again.
        if (status == Z_BUF_ERROR || (stream->avail_in == 0 && stream->avail_out != 0))
            return std::nullopt; // all input taken and output flushed, or no progress left
    }
}

std::optional<QString> StreamInflater::finish(const std::function<void(QByteArray)>& emit) {
    // A finished gzip member counts as a complete end.
    if (m_ended || m_betweenMembers)
        return std::nullopt;
    if (!m_stream && m_pending.isEmpty() && m_totalOut == 0)
        return std::nullopt; // an empty body stays empty
    // Only Deflate can hold a lone byte here; it is tried as raw deflate before giving up.
    if (!m_stream && !m_pending.isEmpty()) {
        if (auto error = start(true))
            return error;
        const QByteArray first = std::exchange(m_pending, {});
        if (auto error = run(first, emit))
            return error;
        if (m_ended)
            return std::nullopt;
    }
    // A started stream that never reached its end was cut short.
    return QStringLiteral("The response body ended in the middle of its compressed data.");
}

std::optional<QByteArray> inflateAll(QByteArrayView input, StreamInflater::Format format,
                                     qint64 outputCap) {
    StreamInflater inflater(format, outputCap);
    QByteArray out;
    const auto append = [&out](QByteArray piece) { out += piece; };
    // finish is not called after feed has failed.
    if (inflater.feed(input, append) || inflater.finish(append))
        return std::nullopt;
    return out;
}

} // namespace wendax
