#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <zlib.h>

#include <optional>

namespace wendax {

// Request bodies larger than this once inflated are forwarded as received.
inline constexpr qsizetype maxInflatedBodySize = qsizetype(256) * 1024 * 1024;

// Inflates a body piece by piece as it arrives, so that the work is spread over its
// arrival instead of done at once at its end. The result is that of inflating the
// whole body in one go.
class BodyInflater {
public:
    enum class Wrapper {
        Zlib,       // the zlib wrapper only
        GzipOrZlib, // either wrapper, detected
    };

    explicit BodyInflater(Wrapper wrapper, qsizetype limit = maxInflatedBodySize);
    ~BodyInflater();
    BodyInflater(const BodyInflater&) = delete;
    BodyInflater& operator=(const BodyInflater&) = delete;

    // Input after the end of the first compressed stream is ignored.
    void feed(QByteArrayView piece);
    // The whole output; none when the body does not inflate (damaged, truncated, not of
    // this coding, or beyond the limit). A body of no bytes counts as inflated.
    std::optional<QByteArray> finish();

private:
    void fail();
    // Inflates what input is set until it is used up or the stream ends or fails.
    void pump();

    z_stream m_stream{};
    int m_windowBits;
    qsizetype m_limit;
    QByteArray m_output;
    qsizetype m_produced = 0;
    bool m_initialised = false;
    bool m_fed = false;
    bool m_ended = false;
    bool m_failed = false;
};

// Inflates a zlib-wrapped body; none when it does not inflate (or inflates beyond
// `limit`). An empty input counts as inflated. Input after the first stream is ignored.
std::optional<QByteArray> zlibInflate(const QByteArray& data,
                                      qsizetype limit = maxInflatedBodySize);
// The same for a gzip- or zlib-wrapped body.
std::optional<QByteArray> gzipInflate(const QByteArray& data,
                                      qsizetype limit = maxInflatedBodySize);

} // namespace wendax
