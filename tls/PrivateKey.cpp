#include "tls/PrivateKey.h"

#include "tls/AbstractIO.h"
#include "tls/TLSLibrary.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace wendax {

namespace {
// Refuses every passphrase request instead of prompting on the terminal.
int noPassphrase(char*, int, int, void*) {
    return -1;
}
} // namespace

Expected<PrivateKey, OpenSSLError> PrivateKey::generateRSA(int bits) {
    initialiseTLSLibrary();
    if (bits <= 0)
        return Unexpected{OpenSSLError::unknown};
    ossl::PKeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    if (!key)
        return Unexpected{OpenSSLError::unknown};
    return PrivateKey(std::move(key));
}

Expected<PrivateKey, OpenSSLError> PrivateKey::fromPEM(QByteArrayView pem) {
    auto io = AbstractIO::makeOver(pem.toByteArray());
    if (!io)
        return Unexpected{io.error()};
    ossl::PKeyPtr key(PEM_read_bio_PrivateKey(io->bio(), nullptr, noPassphrase, nullptr));
    if (!key)
        return Unexpected{OpenSSLError::unknown};
    return PrivateKey(std::move(key));
}

Expected<QByteArray, OpenSSLError> PrivateKey::pemData() const {
    auto io = AbstractIO::makeEmpty();
    if (!io)
        return Unexpected{io.error()};
    if (PEM_write_bio_PrivateKey(io->bio(), m_pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
        0)
        return Unexpected{OpenSSLError::unknown};
    return io->readAll();
}

} // namespace wendax
