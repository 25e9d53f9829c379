#include "tls/SecIndentityPool.h"

#include "tls/CertificateAuthority.h"

namespace wendax {

Expected<KeyCertPair, OpenSSLError> SecIndentityPool::identityForHost(const QString& host) {
    if (const auto found = m_identites.constFind(host); found != m_identites.cend())
        return *found;
    auto minted = makeLeafCertificate(host, m_caPair);
    if (minted)
        m_identites.insert(host, *minted);
    return minted;
}

} // namespace wendax
