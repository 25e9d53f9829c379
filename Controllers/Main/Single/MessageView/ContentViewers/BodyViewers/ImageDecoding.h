#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QSize>

#include <optional>

namespace wendax {

// Recorded image bodies are outside input: a few bytes may declare an image of billions of
// pixels. Their format is told from their leading bytes, their declared size is read before
// any pixel is decoded, and an image above the pixel cap is not decoded at all. A raster
// image's size is in its header; an SVG's is known only once the document is parsed, which
// happens with its decoding, off the main thread. Compressed SVG is not read.
struct ImageProbe {
    QByteArray format; // a Qt image format name ("png", "jpeg", "svg", ...)
    QSize size;        // invalid for SVG until decoded
};

inline constexpr qint64 maxImagePixels = 50'000'000;
// Held for every image read of the process; 50 megapixels at four bytes each fit.
inline constexpr int imageAllocationLimitMB = 256;

// The format of `data` by its signature (an SVG by its opening markup), or empty when it has
// none we decode.
QByteArray sniffImageFormat(const QByteArray& data);

// The format and, for a raster image, its declared size, read from the header only; none
// when the data has no known signature, its header does not read, or it declares more than
// maxImagePixels.
std::optional<ImageProbe> probeImage(const QByteArray& data);

// Decodes the first image of `data` as probed; a null image when it does not decode or
// turns out larger than maxImagePixels.
QImage decodeImage(const QByteArray& data, const ImageProbe& probe);

// decodeImage on a background thread; one image at a time, so memory stays bounded.
QFuture<QImage> decodeImageInBackground(const QByteArray& data, const ImageProbe& probe);

} // namespace wendax
