#pragma once

#include "Core/HttpHeaderCollection.h"
#include "Core/HttpVersion.h"

#include <QByteArray>

#include <optional>

namespace wendax {

// One parsed request head. `method` and `url` are the bytes of the request line as sent:
// `url` is the request target unchanged (absolute URL from a proxy client, "host:port"
// for CONNECT). `headers` is the text that is recorded: a parsed head reads header bytes
// that are not UTF-8 as U+FFFD.
struct HTTPRequestHead {
    QByteArray method;
    QByteArray url;
    HttpVersion httpVersion;
    HttpHeaderCollection headers;
    // The header lines byte for byte as the client sent them, where they differ from
    // `headers`; none where they are the same, so nothing is held twice.
    std::optional<HttpHeaderCollection> sentHeaders = std::nullopt;

    // Handed on with a complete body: whether the body's content coding was undone (none
    // where no undoing was tried).
    std::optional<bool> bodyContentDecoded = std::nullopt;

    // What goes on to the server: the lines as sent.
    const HttpHeaderCollection& wireHeaders() const { return sentHeaders ? *sentHeaders : headers; }

    friend bool operator==(const HTTPRequestHead&, const HTTPRequestHead&) = default;
};

// One response head.
struct HTTPResponseHead {
    quint32 statusCode = 0;
    QByteArray reasonPhrase;
    HttpVersion httpVersion;
    HttpHeaderCollection headers;

    friend bool operator==(const HTTPResponseHead&, const HTTPResponseHead&) = default;
};

} // namespace wendax
