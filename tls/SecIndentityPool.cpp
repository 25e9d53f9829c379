/*
 * Caches minted leaf identities and their TLS contexts per host, evicting the least recently used
 * host first. m_entries maps each host to an Entry, and m_recentFirst orders hosts from most to
 * least recently used. Each Entry keeps its own list iterator, so find can move the host to the
 * front in constant time.
 */
#include "tls/SecIndentityPool.h"

#include "tls/CertificateAuthority.h"
#include "tls/SSLCtx.h"

namespace wendax {

SecIndentityPool::Entry* SecIndentityPool::find(const QString& host) {
    const auto found = m_entries.find(host);
    if (found == m_entries.end())
        return nullptr;
    m_recentFirst.splice(m_recentFirst.begin(), m_recentFirst, found->use);
    return &*found;
}

Expected<KeyCertPair, OpenSSLError> SecIndentityPool::identityForHost(const QString& host) {
    if (const Entry* entry = find(host))
        return entry->identity;
    auto minted = makeLeafCertificate(host, m_caPair);
    if (!minted)
        return minted;
    // Evicts before inserting, so the size never exceeds capacity; for example, with capacity 1 a
    // second host pushes the first one out.
    if (std::size_t(m_entries.size()) >= m_capacity) {
        m_entries.remove(m_recentFirst.back());
        m_recentFirst.pop_back();
    }
    m_recentFirst.push_front(host);
    m_entries.insert(host, Entry{*minted, nullptr, m_recentFirst.begin()});
    return minted;
}

Expected<std::shared_ptr<SSLCtx>, OpenSSLError>
SecIndentityPool::contextForHost(const QString& host) {
    if (const Entry* entry = find(host); entry && entry->context)
        return entry->context;
    const auto identity = identityForHost(host);
    if (!identity)
        return Unexpected{identity.error()};
    auto ctx = SSLCtx::make(*identity);
    if (ctx) {
        // identityForHost may have evicted and inserted entries, so the entry is looked up again
        // before the context is stored.
        if (Entry* entry = find(host))
            entry->context = *ctx;
    }
    return ctx;
}

} // namespace wendax
