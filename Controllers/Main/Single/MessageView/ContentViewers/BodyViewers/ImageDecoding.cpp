#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/ImageDecoding.h"

#include <QBuffer>
#include <QImageReader>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <mutex>

namespace wendax {

namespace {

bool startsWith(const QByteArray& data, QByteArrayView prefix, qsizetype at = 0) {
    return data.size() >= at + prefix.size() &&
           QByteArrayView(data).sliced(at, prefix.size()) == prefix;
}

bool tooLarge(const QSize& size) {
    return qint64(size.width()) * qint64(size.height()) > maxImagePixels;
}

// Markup that opens an SVG document: optional byte order mark and white space, then "<",
// and the svg element within the first few kilobytes (after any declaration, comment or
// doctype). Gzip-compressed SVG never matches.
bool looksLikeSVG(const QByteArray& data) {
    constexpr qsizetype window = 4096;
    QByteArrayView head = QByteArrayView(data).first(std::min(data.size(), window));
    if (head.startsWith("\xef\xbb\xbf"))
        head = head.sliced(3);
    qsizetype start = 0;
    while (start < head.size() && QChar::isSpace(uchar(head[start])))
        ++start;
    return start < head.size() && head[start] == '<' && head.contains("<svg");
}

QThreadPool& decodingPool() {
    static QThreadPool pool;
    static std::once_flag once;
    std::call_once(once, [] {
        pool.setMaxThreadCount(1);
        pool.setObjectName(QStringLiteral("Image decoding"));
    });
    return pool;
}

void setAllocationLimitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(imageAllocationLimitMB); });
}

// A reader of exactly `format`: no other handler is asked to guess from the content.
struct Reader {
    QByteArray data;
    QBuffer buffer;
    QImageReader reader;
    Reader(const QByteArray& bytes, const QByteArray& format) : data(bytes), buffer(&data) {
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setFormat(format);
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
    }
};

} // namespace

QByteArray sniffImageFormat(const QByteArray& data) {
    using namespace Qt::StringLiterals;
    if (startsWith(data, "\x89PNG\r\n\x1a\n"_ba))
        return "png"_ba;
    if (startsWith(data, "\xff\xd8\xff"_ba))
        return "jpeg"_ba;
    if (startsWith(data, "GIF87a"_ba) || startsWith(data, "GIF89a"_ba))
        return "gif"_ba;
    if (startsWith(data, "RIFF"_ba) && startsWith(data, "WEBP"_ba, 8))
        return "webp"_ba;
    if (startsWith(data, "BM"_ba))
        return "bmp"_ba;
    if (startsWith(data, QByteArrayView("\0\0\1\0", 4)))
        return "ico"_ba;
    if (startsWith(data, QByteArrayView("\0\0\2\0", 4)))
        return "cur"_ba;
    if (startsWith(data, QByteArrayView("II*\0", 4)) ||
        startsWith(data, QByteArrayView("MM\0*", 4)))
        return "tiff"_ba;
    if (startsWith(data, "icns"_ba))
        return "icns"_ba;
    if (looksLikeSVG(data))
        return "svg"_ba;
    return {};
}

std::optional<ImageProbe> probeImage(const QByteArray& data) {
    const QByteArray format = sniffImageFormat(data);
    if (format.isEmpty())
        return std::nullopt;
    // Its size needs the whole document parsed: that waits for the decoding.
    if (format == "svg")
        return ImageProbe{format, QSize()};
    setAllocationLimitOnce();
    Reader reading(data, format);
    if (!reading.reader.canRead())
        return std::nullopt;
    const QSize size = reading.reader.size();
    if (!size.isValid() || size.isEmpty() || tooLarge(size))
        return std::nullopt;
    return ImageProbe{format, size};
}

QImage decodeImage(const QByteArray& data, const ImageProbe& probe) {
    if (probe.format.isEmpty() || tooLarge(probe.size))
        return {};
    setAllocationLimitOnce();
    Reader reading(data, probe.format);
    // An SVG is drawn at its declared size, whatever memory that takes: the cap comes first.
    if (probe.format == "svg") {
        const QSize size = reading.reader.size();
        if (!size.isValid() || size.isEmpty() || tooLarge(size))
            return {};
    }
    QImage image = reading.reader.read();
    // The header may lie about the size; what was decoded is held to the same cap.
    if (tooLarge(image.size()))
        return {};
    return image;
}

QFuture<QImage> decodeImageInBackground(const QByteArray& data, const ImageProbe& probe) {
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> future = promise->future();
    promise->start();
    decodingPool().start([promise, data, probe] {
        promise->addResult(decodeImage(data, probe));
        promise->finish();
    });
    return future;
}

} // namespace wendax
