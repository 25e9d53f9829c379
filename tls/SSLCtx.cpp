/*
 * Builds server TLS contexts for interception and links each SSL object to a receiver for
 * server-name events. make sets every protocol and cipher choice in code on a new context and
 * installs serverNameCallback on it. setDelegate stores a heap-allocated weak reference in the SSL
 * object's ex_data, under an index registered once. freeDelegate deletes that reference when the
 * SSL object is freed. During a handshake, the callback reads the slot back and forwards the event
 * only if the receiver is still alive.
 */
#include "tls/SSLCtx.h"

#include "tls/SecIndentityPool.h"
#include "tls/TLSLibrary.h"

#include <openssl/err.h>

namespace wendax {

namespace {

using WeakDelegate = std::weak_ptr<SSLCtxDelegate>;

// Runs as the ex_data free callback for the slot made in delegateIndex; ptr is the WeakDelegate
// released by setDelegate, or null if none was set, which delete ignores.
void freeDelegate(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<WeakDelegate*>(ptr);
}

int delegateIndex() {
    // The function-local static registers the index once and thread-safely, and initialises the
    // library first so the index exists before any SSL object uses it.
    static const int index = [] {
        initialiseTLSLibrary();
        return SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeDelegate);
    }();
    return index;
}

int serverNameCallback(SSL* ssl, int*, void*) {
    const auto* weak = static_cast<const WeakDelegate*>(SSL_get_ex_data(ssl, delegateIndex()));
    // A connection that was never given a delegate has no slot entry, and its handshake goes on
    // unchanged.
    if (!weak)
        return SSL_TLSEXT_ERR_OK;
    // A receiver already gone is skipped; because only a weak reference is held, a shared context
    // never keeps a connection alive.
    if (const auto delegate = weak->lock())
        delegate->didReceiveServerName();
    // Never refuse: a name we cannot serve keeps the tunnel host's identity.
    return SSL_TLSEXT_ERR_OK;
}

} // namespace

const char* tlsCipherList() {
    return "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
           "ECDHE-ECDSA-AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256:DHE-DSS-AES128-GCM-SHA256:"
           "kEDH+AESGCM:ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA:"
           "ECDHE-RSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA384:"
           "ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA:ECDHE-ECDSA-AES256-SHA:"
           "DHE-RSA-AES128-SHA256:DHE-RSA-AES128-SHA:DHE-DSS-AES128-SHA256:DHE-RSA-AES256-SHA256:"
           "DHE-DSS-AES256-SHA:DHE-RSA-AES256-SHA:ECDHE-RSA-DES-CBC3-SHA:ECDHE-ECDSA-DES-CBC3-SHA:"
           "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA256:AES256-SHA256:AES128-SHA:AES256-SHA:"
           "AES:DES-CBC3-SHA:HIGH:!aNULL:!eNULL:!EXPORT:!DES:!RC4:!MD5:!PSK:!aECDH:"
           "!EDH-DSS-DES-CBC3-SHA:!EDH-RSA-DES-CBC3-SHA:!KRB5-DES-CBC3-SHA";
}

Expected<std::shared_ptr<SSLCtx>, OpenSSLError> SSLCtx::make(const KeyCertPair& identity) {
    initialiseTLSLibrary();
    // A missing key or certificate fails before any library object is made.
    if (!identity.key || !identity.cert)
        return Unexpected{OpenSSLError::unknown};
    // Clears this thread's error queue so that leftover entries from earlier calls are not mixed
    // with this context's failures.
    ERR_clear_error();
    ossl::SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx)
        return Unexpected{OpenSSLError::unknown};
    // TLS 1.0 and 1.1 sign with MD5+SHA-1, which OpenSSL 3 allows only at security level 0;
    // older clients under test must still be intercepted. The cipher list keeps weak suites out.
    SSL_CTX_set_security_level(ctx.get(), 0);
    // If any one setting fails, the whole context is discarded (the owning pointer frees it), and
    // the caller sees only OpenSSLError::unknown.
    if (!SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION) ||
        !SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION) ||
        SSL_CTX_use_PrivateKey(ctx.get(), identity.key->pkey()) != 1 ||
        SSL_CTX_use_certificate(ctx.get(), identity.cert->x509()) != 1 ||
        SSL_CTX_set_cipher_list(ctx.get(), tlsCipherList()) != 1)
        return Unexpected{OpenSSLError::unknown};
    SSL_CTX_set_tlsext_servername_callback(ctx.get(), serverNameCallback);
    // No callback argument is set, because the context is shared; the receiver is found per SSL
    // object through ex_data.
    SSL_CTX_set_tlsext_servername_arg(ctx.get(), nullptr);
    return std::shared_ptr<SSLCtx>(new SSLCtx(std::move(ctx)));
}

Expected<std::shared_ptr<SSLCtx>, OpenSSLError> SSLCtx::make(SecIndentityPool& certPool,
                                                             const QString& hostName) {
    return certPool.contextForHost(hostName);
}

bool SSLCtx::setDelegate(SSL* ssl, const std::weak_ptr<SSLCtxDelegate>& delegate) {
    // The holder stays owned here until the library accepts it, so a failed SSL_set_ex_data leaks
    // nothing.
    auto holder = std::make_unique<WeakDelegate>(delegate);
    if (SSL_set_ex_data(ssl, delegateIndex(), holder.get()) != 1)
        return false;
    holder.release(); // freed by freeDelegate with the SSL object
    return true;
}

} // namespace wendax
