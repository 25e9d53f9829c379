#pragma once

#include "Core/Expected.h"
#include "tls/KeyCertPair.h"
#include "tls/OpenSSLError.h"

#include <QHash>
#include <QString>

namespace wendax {

// The leaf identities of one proxy run, by exact host text, plus the authority's pair.
// identityForHost runs only on the TLS queue, which serialises it; caPair is fixed and may
// be read from any thread.
class SecIndentityPool {
public:
    explicit SecIndentityPool(KeyCertPair caPair) : m_caPair(std::move(caPair)) {}

    const KeyCertPair& caPair() const { return m_caPair; }

    // The cached leaf for `host`, or a new one; a failed minting is not cached.
    Expected<KeyCertPair, OpenSSLError> identityForHost(const QString& host);

private:
    QHash<QString, KeyCertPair> m_identites;
    const KeyCertPair m_caPair;
};

} // namespace wendax
