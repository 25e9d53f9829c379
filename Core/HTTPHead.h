#pragma once

#include "Core/HttpHeaderCollection.h"
#include "Core/HttpVersion.h"

#include <QByteArray>

namespace wendax {

// One parsed request head. `method` and `url` are the bytes of the request line as sent:
// `url` is the request target unchanged (absolute URL from a proxy client, "host:port"
// for CONNECT).
struct HTTPRequestHead {
    QByteArray method;
    QByteArray url;
    HttpVersion httpVersion;
    HttpHeaderCollection headers;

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
