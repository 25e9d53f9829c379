/*
 * Turns a client request into an upstream transfer. makeRequest parses the URL, with one repair
 * attempt, and picks the endpoint and any HTTP proxy through endpointFor. It then builds the
 * HTTP/1.1 request head with headers from upstreamHeaders and starts an UpstreamTransfer on the
 * shared ConnectionPool. The helpers above it filter Accept-Encoding to the codings this session
 * decodes and choose a proxy from the run's configuration or the system settings.
 */
#include "proxy/upstream/HTTPRequestSession.h"

#include "Core/SerialQueue.h"
#include "proxy/upstream/ConnectionPool.h"
#include "proxy/upstream/StreamInflater.h"
#include "proxy/upstream/URLRepair.h"
#include "proxy/upstream/UpstreamTransfer.h"
#include "proxy/upstream/UpstreamURL.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QSet>
#include <QUrl>

#include <cstdio>

namespace wendax {

namespace {

// Example: "GZip, br ,deflate;q=0.5" keeps only "gzip". Pieces are compared whole after trimming
// and lowering, so a coding with parameters is dropped; when nothing is kept the result is empty.
QByteArray filterAcceptEncoding(const QByteArray& value) {
    QList<QByteArray> kept;
    for (const QByteArray& piece : value.split(',')) {
        QByteArray coding = piece;
        while (!coding.isEmpty() && (coding.front() == ' ' || coding.front() == '\t'))
            coding.remove(0, 1);
        while (!coding.isEmpty() && (coding.back() == ' ' || coding.back() == '\t'))
            coding.chop(1);
        coding = coding.toLower();
        // Only what this client decodes may be offered.
        if (coding == "gzip" || coding == "deflate")
            kept << coding;
    }
    return kept.join(", ");
}

bool isIdempotent(const QByteArray& method) {
    // Compared after uppercasing, so "get" counts; POST and PATCH do not.
    static const QSet<QByteArray> methods = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"};
    return methods.contains(method.toUpper());
}

struct ProxyChoice {
    QString host;
    quint16 port = 0;
};

std::optional<ProxyChoice> chooseProxy(const ProxyConfiguration& configuration,
                                       const UpstreamURL& url) {
    // An explicit HTTP proxy wins; any other non-system setting means a direct connection.
    if (const auto* http = std::get_if<ProxyConfiguration::Http>(&configuration.value))
        return ProxyChoice{http->hostName, http->port};
    if (!configuration.isSystem())
        return std::nullopt;
    QUrl target;
    target.setScheme(url.tls ? QStringLiteral("https") : QStringLiteral("http"));
    target.setHost(url.host);
    target.setPort(url.port);
    // The first HTTP or no-proxy answer from the platform decides; other proxy types are skipped,
    // and no decision at all means a direct connection.
    for (const QNetworkProxy& proxy :
         QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(target))) {
        if (proxy.type() == QNetworkProxy::HttpProxy)
            return ProxyChoice{proxy.hostName(), proxy.port()};
        if (proxy.type() == QNetworkProxy::NoProxy)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

HTTPRequestSession::HTTPRequestSession(SerialQueue* queue, bool verifyUpstreamTLS,
                                       ProxyConfiguration upstreamProxy)
    : m_queue(queue), m_verifyUpstreamTLS(verifyUpstreamTLS),
      m_upstreamProxy(std::move(upstreamProxy)), m_pool(std::make_shared<ConnectionPool>()) {}

HTTPRequestSession::~HTTPRequestSession() {
    // The pool's sockets belong to the engine thread; let them go there.
    if (m_queue && !m_queue->isCurrent())
        m_queue->async([pool = std::move(m_pool)]() mutable { pool.reset(); });
}

HttpHeaderCollection HTTPRequestSession::upstreamHeaders(const HttpHeaderCollection& clientHeaders,
                                                         const QByteArray& method, qint64 bodySize,
                                                         const QByteArray& hostHeader) {
    // Headers the client names in Connection are meant for this hop only.
    QSet<QByteArray> hopByHop = {"connection", "proxy-connection", "content-length",
                                 "transfer-encoding", "proxy-authorization"};
    // Example: "Connection: keep-alive, X-Trace" adds keep-alive and x-trace, so an X-Trace header
    // from the client is not sent upstream.
    for (const HttpHeaderItem& item : clientHeaders) {
        if (item.field.toLower() != "connection")
            continue;
        for (const QByteArray& token : item.value.split(','))
            if (const QByteArray name = token.trimmed().toLower(); !name.isEmpty())
                hopByHop.insert(name);
    }

    HttpHeaderCollection::Items items;
    qsizetype framingPosition = -1;
    bool hasHost = false;
    for (const HttpHeaderItem& item : clientHeaders) {
        const QByteArray name = item.field.toLower();
        if (name == "content-length" || name == "transfer-encoding") {
            // Remembers where the first framing header stood, so the new Content-Length takes its
            // place; the client's framing headers are dropped because the length comes from the
            // buffered body.
            if (framingPosition < 0)
                framingPosition = items.size();
            continue;
        }
        if (hopByHop.contains(name))
            continue;
        // The proxy answers this expectation itself.
        if (name == "expect" && item.value.trimmed().toLower() == "100-continue")
            continue;
        if (name == "accept-encoding") {
            items.append({item.field, filterAcceptEncoding(item.value)});
            continue;
        }
        if (name == "host")
            hasHost = true;
        items.append(item);
    }
    const QByteArray upperMethod = method.toUpper();
    // Example: a GET with an empty body and no framing header gets no Content-Length, while a POST
    // with an empty body gets "Content-Length: 0".
    const bool sendLength = bodySize > 0 || framingPosition >= 0 || upperMethod == "POST" ||
                            upperMethod == "PUT" || upperMethod == "PATCH";
    if (sendLength) {
        const HttpHeaderItem length{"Content-Length", QByteArray::number(bodySize)};
        if (framingPosition >= 0)
            items.insert(framingPosition, length);
        else
            items.append(length);
    }
    if (!hasHost)
        items.prepend({"Host", hostHeader});
    return HttpHeaderCollection(std::move(items));
}

bool HTTPRequestSession::closeIdleConnection() {
    return m_pool->closeOldestIdle();
}

bool HTTPRequestSession::decodesBody(const HttpHeaderCollection& responseHeaders) {
    // True exactly when contentDecoderFor finds a decoder for these headers.
    return contentDecoderFor(responseHeaders).has_value();
}

UpstreamEndpoint HTTPRequestSession::endpointFor(const UpstreamURL& url) const {
    UpstreamEndpoint endpoint;
    endpoint.tls = url.tls;
    endpoint.host = url.host;
    endpoint.port = url.port;
    endpoint.verifyTLS = m_verifyUpstreamTLS;
    // A direct route leaves the proxy fields at their defaults.
    if (const auto proxy = chooseProxy(m_upstreamProxy, url)) {
        endpoint.proxyHost = proxy->host;
        endpoint.proxyPort = proxy->port;
    }
    return endpoint;
}

std::shared_ptr<HTTPRequest>
HTTPRequestSession::makeRequest(const QByteArray& url, const HttpHeaderCollection& headers,
                                const QByteArray& method, const QByteArray& body,
                                std::weak_ptr<HTTPRequestDelegate> delegate) {
    const QString text = QString::fromUtf8(url);
    UpstreamURL::Failure failure = UpstreamURL::Failure::Unparsable;
    // The strict parse comes first. Only an unparsable URL is repaired and parsed again with the
    // second argument set; other failures return at once without output.
    std::optional<UpstreamURL> parsed = UpstreamURL::parse(text, false, &failure);
    if (!parsed && failure == UpstreamURL::Failure::Unparsable) {
        if (const auto repaired = repairURLString(text))
            parsed = UpstreamURL::parse(*repaired, true, &failure);
        if (!parsed && failure == UpstreamURL::Failure::Unparsable) {
            // Printed only when even the repaired URL stays unparsable; fflush makes the line
            // appear at once even when stdout is buffered.
            std::printf("cannot parse url: %s\n", url.constData());
            std::fflush(stdout);
        }
    }
    if (!parsed)
        return nullptr;

    UpstreamTransfer::Plan plan;
    plan.endpoint = endpointFor(*parsed);
    // Plain requests through a proxy name their origin in the request line.
    const QByteArray target =
        plan.endpoint.viaProxy() && !parsed->tls ? parsed->absoluteForm : parsed->target;
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\n";
    head += upstreamHeaders(headers, method, body.size(), parsed->hostHeader).headerBytes();
    head += "\r\n";
    plan.headSize = head.size();
    plan.bodySize = body.size();
    plan.head = std::move(head);
    plan.body = body;
    // HEAD is flagged because, in HTTP, its response carries no body whatever its length headers
    // say.
    plan.headRequest = method.toUpper() == "HEAD";
    // Marked from the method alone, so a POST is never idempotent here.
    plan.idempotent = isIdempotent(method);

    auto transfer = std::make_shared<UpstreamTransfer>(m_pool, std::move(plan));
    auto request = std::make_shared<HTTPRequest>(std::move(delegate), transfer);
    // begin receives the request only once it exists, because the request holds the transfer.
    transfer->begin(request);
    return request;
}

} // namespace wendax
