#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QSize>

#include <optional>

namespace wendax {

// Recorded image bodies are outside input: a few bytes may declare an image of billions of
// pixels. Their format is told from their leading bytes (raster formats only; vector
// formats are never handed to a decoder), their declared size is read from the header
// before anything is decoded, and an image above the pixel cap is not decoded at all.
struct ImageProbe {
    QByteArray format; // a Qt image format name ("png", "jpeg", ...)
    QSize size;
};

inline constexpr qint64 maxImagePixels = 50'000'000;
// Held for every image read of the process; 50 megapixels at four bytes each fit.
inline constexpr int imageAllocationLimitMB = 256;

// The raster format of `data` by its signature, or empty when it has none we decode.
QByteArray sniffImageFormat(const QByteArray& data);

// The format and declared size, read from the header only; none when the data has no known
// raster signature, its header does not read, or it declares more than maxImagePixels.
std::optional<ImageProbe> probeImage(const QByteArray& data);

// Decodes the first image of `data` as probed; a null image when it does not decode.
QImage decodeImage(const QByteArray& data, const ImageProbe& probe);

// decodeImage on a background thread; one image at a time, so memory stays bounded.
QFuture<QImage> decodeImageInBackground(const QByteArray& data, const ImageProbe& probe);

} // namespace wendax
