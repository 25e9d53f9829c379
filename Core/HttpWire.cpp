/*
 * Small wire helpers. encodeChunk frames one buffer for chunked transfer coding. splitURLString
 * runs one template over QString and QByteArray, so text and byte URLs split the same way.
 */
#include "Core/HttpWire.h"

namespace wendax {

QByteArray encodeChunk(QByteArrayView bytes) {
    // Example: 26 bytes give "1A\r\n", the bytes, then "\r\n"; the reserve adds 4 for the two
    // CRLFs.
    QByteArray chunk = QByteArray::number(bytes.size(), 16).toUpper();
    chunk.reserve(chunk.size() + bytes.size() + 4);
    chunk.append("\r\n").append(bytes).append("\r\n");
    return chunk;
}

namespace {

template <typename Text> BasicURLParts<Text> split(const Text& text) {
    BasicURLParts<Text> parts;
    Text rest = text;
    const qsizetype schemeEnd = text.indexOf("://");
    if (schemeEnd >= 0) {
        const qsizetype slash = text.indexOf('/', schemeEnd + 3);
        if (slash >= 0) {
            parts.scheme = text.first(schemeEnd);
            parts.authority = text.sliced(schemeEnd + 3, slash - schemeEnd - 3);
            rest = text.sliced(slash);
        }
    }
    const qsizetype ampersand = rest.indexOf('&');
    if (ampersand >= 0) {
        parts.path = rest.first(ampersand);
        parts.query = rest.sliced(ampersand + 1);
    } else {
        parts.path = rest;
    }
    return parts;
}

} // namespace

URLParts splitURLString(const QString& text) {
    return split(text);
}
URLByteParts splitURLString(const QByteArray& text) {
    return split(text);
}

} // namespace wendax
