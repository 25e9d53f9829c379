#pragma once

#include "Core/Expected.h"
#include "tls/OpenSSLError.h"
#include "tls/OpenSSLHandles.h"

#include <QByteArray>
#include <QByteArrayView>

namespace wendax {

// An RSA private key.
class PrivateKey {
public:
    // A new key with public exponent 65537.
    static Expected<PrivateKey, OpenSSLError> generateRSA(int bits);
    // The first private-key block of `pem`; other blocks are skipped. An encrypted key
    // fails at once: nothing ever asks for a passphrase.
    static Expected<PrivateKey, OpenSSLError> fromPEM(QByteArrayView pem);

    // Unencrypted PKCS#8 PEM.
    Expected<QByteArray, OpenSSLError> pemData() const;

    EVP_PKEY* pkey() const { return m_pkey.get(); }

private:
    explicit PrivateKey(ossl::PKeyPtr pkey) : m_pkey(std::move(pkey)) {}
    ossl::PKeyPtr m_pkey;
};

} // namespace wendax
