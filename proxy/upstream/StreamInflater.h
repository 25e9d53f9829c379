#pragma once

#include "Core/HttpHeaderCollection.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <zlib.h>

#include <functional>
#include <memory>
#include <optional>

namespace wendax {

// Streaming zlib inflation of a content coding. Output leaves in pieces of at most
// `pieceSize` bytes, and the whole output is capped so that a small hostile body cannot
// expand without bound.
class StreamInflater {
public:
    enum class Format {
        Zlib,    // zlib wrapper only
        Gzip,    // gzip or zlib wrapper, detected; several gzip members are read in turn
        Deflate, // HTTP "deflate": zlib wrapper, or raw deflate as some servers send it
    };
    static constexpr qint64 defaultOutputCap = qint64(1) << 30;
    static constexpr qsizetype pieceSize = 64 * 1024;

    explicit StreamInflater(Format format, qint64 outputCap = defaultOutputCap);
    ~StreamInflater();
    StreamInflater(const StreamInflater&) = delete;
    StreamInflater& operator=(const StreamInflater&) = delete;

    // Inflates `input`, handing each piece of output to `emit`. Returns the error text
    // when the data is not of this coding or the output passes the cap.
    std::optional<QString> feed(QByteArrayView input, const std::function<void(QByteArray)>& emit);
    // The input ended: an error when the compressed stream is incomplete.
    std::optional<QString> finish(const std::function<void(QByteArray)>& emit);

    qint64 totalOut() const { return m_totalOut; }
    bool ended() const { return m_ended; }

private:
    std::optional<QString> start(bool raw);
    std::optional<QString> run(QByteArrayView input, const std::function<void(QByteArray)>& emit);

    struct StreamDeleter {
        void operator()(z_stream* stream) const;
    };
    Format m_format;
    qint64 m_cap;
    qint64 m_totalOut = 0;
    bool m_ended = false;
    bool m_betweenMembers = false; // a gzip member ended; another may follow
    std::unique_ptr<char[]> m_scratch;
    QByteArray m_pending; // "deflate" waits for two bytes to tell the wrappers apart
    std::unique_ptr<z_stream, StreamDeleter> m_stream;
};

// The format that decodes a response body with these headers; none for codings passed
// through as they are (br, stacked codings, whether in one field or repeated ones).
std::optional<StreamInflater::Format> contentDecoderFor(const HttpHeaderCollection& headers);

// Inflates a whole buffer; none when it does not inflate completely.
std::optional<QByteArray> inflateAll(QByteArrayView input, StreamInflater::Format format,
                                     qint64 outputCap = StreamInflater::defaultOutputCap);

} // namespace wendax
