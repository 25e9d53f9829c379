#pragma once

#include "tls/OpenSSLHandles.h"
#include "tls/X509Certificate.h"

#include <QByteArray>
#include <QString>

#include <openssl/err.h>

#include <optional>

namespace wendax::test {

// An in-process TLS client over two memory BIOs, for driving the server engine.
class MemoryTlsClient {
public:
    struct Options {
        std::optional<QString> serverName;
        int minVersion = TLS1_VERSION;
        int maxVersion = TLS1_3_VERSION;
    };

    MemoryTlsClient(const X509Certificate& trusted, Options options)
        : m_ctx(SSL_CTX_new(TLS_client_method())) {
        SSL_CTX_set_security_level(m_ctx.get(), 0);
        SSL_CTX_set_min_proto_version(m_ctx.get(), options.minVersion);
        SSL_CTX_set_max_proto_version(m_ctx.get(), options.maxVersion);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(m_ctx.get()), trusted.x509());
        SSL_CTX_set_verify(m_ctx.get(), SSL_VERIFY_PEER, nullptr);
        m_ssl.reset(SSL_new(m_ctx.get()));
        m_in = BIO_new(BIO_s_mem());
        m_out = BIO_new(BIO_s_mem());
        SSL_set_bio(m_ssl.get(), m_in, m_out);
        SSL_set_connect_state(m_ssl.get());
        if (options.serverName)
            SSL_set_tlsext_host_name(m_ssl.get(), options.serverName->toUtf8().constData());
    }

    SSL* ssl() const { return m_ssl.get(); }

    // Runs the handshake as far as the bytes received allow; 1 once done, -1 on failure.
    int step() {
        if (SSL_is_init_finished(m_ssl.get()))
            return 1;
        const int r = SSL_do_handshake(m_ssl.get());
        if (r == 1)
            return 1;
        const int e = SSL_get_error(m_ssl.get(), r);
        ERR_clear_error();
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
    }
    QByteArray takeOutput() {
        QByteArray bytes;
        char buffer[4096];
        for (int n; (n = BIO_read(m_out, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        return bytes;
    }
    void give(const QByteArray& bytes) {
        if (!bytes.isEmpty())
            BIO_write(m_in, bytes.constData(), int(bytes.size()));
    }
    void write(const QByteArray& plain) {
        SSL_write(m_ssl.get(), plain.constData(), int(plain.size()));
    }
    // Everything readable now; `lastError` tells how the read loop ended.
    QByteArray read() {
        QByteArray plain;
        char buffer[4096];
        for (;;) {
            const int n = SSL_read(m_ssl.get(), buffer, sizeof buffer);
            if (n > 0) {
                plain.append(buffer, n);
                continue;
            }
            lastError = SSL_get_error(m_ssl.get(), n);
            ERR_clear_error();
            return plain;
        }
    }
    QString peerCommonName() const {
        X509* peer = SSL_get0_peer_certificate(m_ssl.get());
        if (!peer)
            return {};
        char buffer[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, buffer,
                                  sizeof buffer);
        return QString::fromUtf8(buffer);
    }

    int lastError = 0;

private:
    ossl::SslCtxPtr m_ctx;
    ossl::SslPtr m_ssl;
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
};

} // namespace wendax::test
