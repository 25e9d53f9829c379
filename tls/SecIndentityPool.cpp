#include "tls/SecIndentityPool.h"

#include "tls/CertificateAuthority.h"
#include "tls/SSLCtx.h"

namespace wendax {

Expected<KeyCertPair, OpenSSLError> SecIndentityPool::identityForHost(const QString& host) {
    if (const auto found = m_identites.constFind(host); found != m_identites.cend())
        return *found;
    auto minted = makeLeafCertificate(host, m_caPair);
    if (minted)
        m_identites.insert(host, *minted);
    return minted;
}

Expected<std::shared_ptr<SSLCtx>, OpenSSLError>
SecIndentityPool::contextForHost(const QString& host) {
    if (const auto found = m_contexts.constFind(host); found != m_contexts.cend())
        return *found;
    const auto identity = identityForHost(host);
    if (!identity)
        return Unexpected{identity.error()};
    auto ctx = SSLCtx::make(*identity);
    if (ctx)
        m_contexts.insert(host, *ctx);
    return ctx;
}

} // namespace wendax
