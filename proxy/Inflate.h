#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <zlib.h>

#include <limits>
#include <optional>

namespace wendax {

// Request bodies larger than this once inflated are forwarded as received.
inline constexpr qsizetype maxInflatedBodySize = qsizetype(256) * 1024 * 1024;

// Inflates a body as it arrives, as much at a time as its caller lets it, so that neither a
// large body nor a high ratio holds up whoever else shares the thread. The result is that of
// inflating the whole body in one go.
//
// A gzip body may hold several members, inflated one after the other as gunzip does. Bytes
// after the last stream that are not another gzip member (or any bytes after a zlib stream)
// make the body one that does not inflate: it is not what its label says.
class BodyInflater {
public:
    enum class Wrapper {
        Zlib,       // the zlib wrapper only
        GzipOrZlib, // either wrapper, detected
    };
    static constexpr qsizetype unbounded = std::numeric_limits<qsizetype>::max();

    explicit BodyInflater(Wrapper wrapper, qsizetype limit = maxInflatedBodySize);
    ~BodyInflater();
    BodyInflater(const BodyInflater&) = delete;
    BodyInflater& operator=(const BodyInflater&) = delete;

    // Goes on through `received`, all of the body that has arrived so far (earlier calls
    // saw a beginning of it), until every byte is used or about `budget` bytes came out.
    void inflate(QByteArrayView received, qsizetype budget = unbounded);
    // Whether bytes of a body of `receivedSize` bytes still wait for `inflate`.
    bool hasWork(qsizetype receivedSize) const { return !m_failed && m_used < receivedSize; }
    // The whole output, once every byte received went through `inflate`; none when the body
    // does not inflate (damaged, truncated, not of this coding, or beyond the limit). A body
    // of no bytes counts as inflated.
    std::optional<QByteArray> finish();

private:
    void fail();
    // Inflates what input is set until it is used up, the stream ends or fails, or `budget`
    // bytes came out.
    void pump(qsizetype budget);

    z_stream m_stream{};
    int m_windowBits;
    qsizetype m_limit;
    QByteArray m_output;
    qsizetype m_produced = 0;
    qsizetype m_used = 0; // bytes of the body taken by zlib
    bool m_initialised = false;
    bool m_gzip = false;        // the first stream is a gzip member: more members may follow
    bool m_streamEnded = false; // the last stream ended where the bytes used so far end
    bool m_failed = false;
};

// Inflates a zlib-wrapped body; none when it does not inflate (or inflates beyond `limit`).
// An empty input counts as inflated.
std::optional<QByteArray> zlibInflate(const QByteArray& data,
                                      qsizetype limit = maxInflatedBodySize);
// The same for a gzip- (one or more members) or zlib-wrapped body.
std::optional<QByteArray> gzipInflate(const QByteArray& data,
                                      qsizetype limit = maxInflatedBodySize);

} // namespace wendax
