#pragma once

#include "Core/HttpHeaderCollection.h"
#include "proxy/ProxyConfiguration.h"
#include "proxy/upstream/HTTPRequest.h"
#include "proxy/upstream/HTTPRequestDelegate.h"
#include "proxy/upstream/UpstreamConnection.h"
#include "proxy/upstream/UpstreamURL.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace wendax {

class ConnectionPool;
class SerialQueue;

// The proxy's upstream HTTP/1.1 client for one proxy run. No cache, no cookies, no
// credentials; at most 20 connections per scheme, host and port, idle ones reused;
// redirects are never followed; gzip and deflate bodies arrive decoded. Used on the
// engine thread only; it may be destroyed elsewhere.
class HTTPRequestSession {
public:
    HTTPRequestSession(SerialQueue* queue, bool verifyUpstreamTLS,
                       ProxyConfiguration upstreamProxy);
    ~HTTPRequestSession();
    HTTPRequestSession(const HTTPRequestSession&) = delete;
    HTTPRequestSession& operator=(const HTTPRequestSession&) = delete;

    // Starts one transfer; its callbacks come later, never from within this call. None
    // when the URL cannot be made usable even after repair (a line "cannot parse url: "
    // and the URL goes to standard output), or its scheme is neither http nor https.
    std::shared_ptr<HTTPRequest> makeRequest(const QByteArray& url,
                                             const HttpHeaderCollection& headers,
                                             const QByteArray& method, const QByteArray& body,
                                             std::weak_ptr<HTTPRequestDelegate> delegate);

    // The headers that go upstream for a client's headers and a body of `bodySize`
    // bytes (`hostHeader` is added first when the client sent no Host).
    static HttpHeaderCollection upstreamHeaders(const HttpHeaderCollection& clientHeaders,
                                                const QByteArray& method, qint64 bodySize,
                                                const QByteArray& hostHeader);

    // Whether a response with these headers arrives with its body decoded, so that its
    // Content-Encoding no longer describes the bytes.
    static bool decodesBody(const HttpHeaderCollection& responseHeaders);

    bool verifyUpstreamTLS() const { return m_verifyUpstreamTLS; }
    // Closes the longest-idle kept-alive connection; false when none is idle.
    bool closeIdleConnection();
    // Where a connection for this URL goes: the upstream proxy and TLS checking of this run.
    UpstreamEndpoint endpointFor(const UpstreamURL& url) const;

private:
    SerialQueue* m_queue;
    bool m_verifyUpstreamTLS;
    ProxyConfiguration m_upstreamProxy;
    std::shared_ptr<ConnectionPool> m_pool;
};

} // namespace wendax
