#pragma once

#include "Core/HttpHeaderCollection.h"
#include "Core/HttpVersion.h"

#include <optional>

namespace wendax {

// The content codings the proxy undoes before it records and relays a body.
enum class ContentCoding {
    gzip,    // gzip wrapper (a request body may also have the zlib one)
    deflate, // zlib wrapper (a response body may also be raw deflate)
};

// The coding the proxy undoes for a message with these headers: one Content-Encoding field
// naming gzip or deflate (for a response also x-gzip). Any other coding, and codings stacked
// in one field or in several, are relayed and recorded as received, and so is a request body
// that does not inflate.
std::optional<ContentCoding> undoneContentCoding(HttpMessageType type,
                                                 const HttpHeaderCollection& headers);

// Whether the headers name a content coding: a Content-Encoding with a value other than
// "identity".
bool namesContentCoding(const HttpHeaderCollection& headers);

} // namespace wendax
