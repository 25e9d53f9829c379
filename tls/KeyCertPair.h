#pragma once

#include "tls/PrivateKey.h"
#include "tls/X509Certificate.h"

#include <memory>

namespace wendax {

// A private key and its certificate. Copies share both objects; a leaf's pair shares the
// authority's key object. Both are only read once minted, from any thread.
struct KeyCertPair {
    std::shared_ptr<const PrivateKey> key;
    std::shared_ptr<const X509Certificate> cert;
};

} // namespace wendax
