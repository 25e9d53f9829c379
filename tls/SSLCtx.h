#pragma once

#include "Core/Expected.h"
#include "tls/KeyCertPair.h"
#include "tls/OpenSSLError.h"
#include "tls/OpenSSLHandles.h"

#include <QString>

#include <memory>

namespace wendax {

class SecIndentityPool;

// Told, on the TLS queue and inside the handshake, that the client's hello carried a
// server name. The connection finds its receiver through a weak reference in the SSL
// object's ex_data, so a context can be shared by many connections and outlive any of them.
class SSLCtxDelegate {
public:
    virtual ~SSLCtxDelegate() = default;
    virtual void didReceiveServerName() = 0;
};

// The cipher list every interception context offers.
const char* tlsCipherList();

// One server TLS context for one identity: its key and certificate, the cipher list,
// TLS 1.0 to 1.2 and the server-name callback, all set in code so the host's openssl.cnf
// changes nothing. Made and used on the TLS queue.
class SSLCtx {
public:
    static Expected<std::shared_ptr<SSLCtx>, OpenSSLError> make(const KeyCertPair& identity);
    // The pool's cached context for the identity of `hostName`.
    static Expected<std::shared_ptr<SSLCtx>, OpenSSLError> make(SecIndentityPool& certPool,
                                                                const QString& hostName);

    SSL_CTX* ctx() const { return m_ctx.get(); }

    // Attaches `delegate` to `ssl`; the SSL object frees the weak reference with itself.
    static bool setDelegate(SSL* ssl, const std::weak_ptr<SSLCtxDelegate>& delegate);

private:
    explicit SSLCtx(ossl::SslCtxPtr ctx) : m_ctx(std::move(ctx)) {}
    ossl::SslCtxPtr m_ctx;
};

} // namespace wendax
