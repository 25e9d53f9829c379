/*
 * Decides what follows a head rewritten over a recorded body and rebuilds that head's framing
 * fields to match. writtenBody picks the kind from the status code, the owning flow's request
 * method and the body object; headersOverWrittenBody then filters the recorded fields in a single
 * pass against that kind.
 */
#include "Core/MessageFraming.h"

#include "Core/Flow.h"

namespace wendax {

namespace {

bool hasNoBody(const FlowHttpResponse& response) {
    const quint32 status = response.statusCode();
    if ((status >= 100 && status < 200) || status == 204 || status == 304)
        return true;
    const auto flow = response.flow();
    return flow && flow->request() && flow->request()->method() == u"HEAD";
}

} // namespace

WrittenBody writtenBody(const FlowHttpMessage& message, qint64 length) {
    if (message.type() == HttpMessageType::Response &&
        hasNoBody(static_cast<const FlowHttpResponse&>(message)))
        return {WrittenBody::Kind::noBody, 0};
    if (!message.body() || message.body() == FlowBody::streamedBody())
        return {WrittenBody::Kind::notKept, 0};
    return {WrittenBody::Kind::bytes, length, message.body()->keepsContentCoding()};
}

QList<HttpHeaderItem> headersOverWrittenBody(const HttpHeaderCollection& headers,
                                             const WrittenBody& body) {
    using Kind = WrittenBody::Kind;
    QList<HttpHeaderItem> items;
    items.reserve(headers.size() + 1);
    // Kinds other than bytes start as already written, so no Content-Length is ever added for them
    // and a recorded Transfer-Encoding is simply dropped.
    bool lengthWritten = body.kind != Kind::bytes;
    for (const HttpHeaderItem& item : headers) {
        const bool length = headerNameEquals(item.field, "content-length");
        const bool transfer = headerNameEquals(item.field, "transfer-encoding");
        if (headerNameEquals(item.field, "content-encoding")) {
            if (body.keepsContentCoding)
                items.append(item);
            continue;
        }
        if (length && body.kind == Kind::noBody) {
            items.append(item);
            continue;
        }
        if (!length && !transfer) {
            items.append(item);
            continue;
        }
        // The first length or transfer field becomes the single new Content-Length and later ones
        // are dropped. Example: Transfer-Encoding: chunked followed by Content-Length: 5, over 12
        // bytes, gives one Content-Length: 12 where Transfer-Encoding stood.
        if (!lengthWritten) {
            items.append({length ? item.field : QByteArray("Content-Length"),
                          QByteArray::number(body.length)});
            lengthWritten = true;
        }
    }
    if (!lengthWritten && body.length > 0)
        items.append({QByteArray("Content-Length"), QByteArray::number(body.length)});
    return items;
}

} // namespace wendax
