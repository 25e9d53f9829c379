#pragma once

#include "Core/Expected.h"
#include "tls/KeyCertPair.h"
#include "tls/OpenSSLError.h"

#include <QHash>
#include <QString>

#include <memory>

namespace wendax {

class SSLCtx;

// The leaf identities of one proxy run, by exact host text, plus the authority's pair.
// identityForHost and contextForHost run only on the TLS queue, which serialises it; caPair is
// fixed and may be read from any thread.
class SecIndentityPool {
public:
    explicit SecIndentityPool(KeyCertPair caPair) : m_caPair(std::move(caPair)) {}

    const KeyCertPair& caPair() const { return m_caPair; }

    // The cached leaf for `host`, or a new one; a failed minting is not cached.
    Expected<KeyCertPair, OpenSSLError> identityForHost(const QString& host);
    // The TLS server context of that identity, made once per host and shared by every
    // connection of the run (context creation is the costly part of a new connection).
    Expected<std::shared_ptr<SSLCtx>, OpenSSLError> contextForHost(const QString& host);

private:
    QHash<QString, KeyCertPair> m_identites;
    QHash<QString, std::shared_ptr<SSLCtx>> m_contexts;
    const KeyCertPair m_caPair;
};

} // namespace wendax
