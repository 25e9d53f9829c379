// Feeds arbitrary bytes, as header values and URL texts, to the text parsers of the model:
// media types, URL components, Set-Cookie splitting and body decoding. Each result must be
// consistent with its input.
#include "Core/ContentType.h"
#include "Core/Flow.h"
#include "Core/HttpHeaderCollection.h"
#include "Core/HttpWire.h"
#include "Core/URLComponents.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkRange(const QString& text, const std::optional<wendax::URLComponents::Range>& range) {
    if (range)
        check(range->start >= 0 && range->length >= 0 &&
              range->start + range->length <= text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    // A parsed media type formats to text that parses to the same value.
    if (const auto type = wendax::ContentType::parse(text)) {
        const auto formatted = type->formatted();
        check(formatted.has_value());
        check(wendax::ContentType::parse(*formatted) == type);
        (void)type->encoding();
    }

    if (const auto url = wendax::URLComponents::parse(text)) {
        for (const auto& range :
             {url->schemeRange(), url->userRange(), url->passwordRange(), url->hostRange(),
              url->portRange(), url->queryRange(), url->fragmentRange()})
            checkRange(text, range);
        checkRange(text, url->pathRange());
        (void)url->path();
        (void)url->queryItems();
    }

    // Cookies split at ", " join back to the value.
    const QList<QByteArray> cookies = wendax::splitSetCookieValue(bytes);
    check(!cookies.isEmpty() && cookies.join(", ") == bytes);

    const wendax::URLParts parts = wendax::splitURLString(text);
    check(parts.path.size() <= text.size());

    // The bytes as a body under each kind of content type the model decodes specially.
    for (const char* contentType : {"application/json", "application/x-www-form-urlencoded",
                                    "text/plain; charset=gbk", "text/plain; charset=us-ascii"}) {
        wendax::HttpHeaderCollection headers;
        headers.append("Content-Type", contentType);
        const auto request = wendax::Flow::HttpRequest::make(text, "POST", headers, "HTTP/1.1");
        const auto body = wendax::Flow::HttpMessage::Body::make(bytes, request.get());
        check(body->size() == bytes.size());
    }
    return 0;
}
