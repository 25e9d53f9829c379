#pragma once

#include "Core/Expected.h"
#include "tls/KeyCertPair.h"
#include "tls/OpenSSLError.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <list>
#include <memory>

namespace wendax {

class SSLCtx;

// The leaf identities of one proxy run, by exact host text, plus the authority's pair.
// identityForHost and contextForHost run only on the TLS queue, which serialises it; caPair is
// fixed and may be read from any thread. At most `capacity` hosts are kept: a client naming
// ever new servers would otherwise grow it without end, so the least recently used host
// goes first (minted again if it comes back).
class SecIndentityPool {
public:
    static constexpr std::size_t defaultCapacity = 1000;

    explicit SecIndentityPool(KeyCertPair caPair, std::size_t capacity = defaultCapacity)
        : m_caPair(std::move(caPair)), m_capacity(capacity < 1 ? 1 : capacity) {}

    const KeyCertPair& caPair() const { return m_caPair; }

    // The cached leaf for `host`, or a new one; a failed minting is not cached.
    Expected<KeyCertPair, OpenSSLError> identityForHost(const QString& host);
    // The TLS server context of that identity, made once per host and shared by every
    // connection of the run (context creation is the costly part of a new connection).
    Expected<std::shared_ptr<SSLCtx>, OpenSSLError> contextForHost(const QString& host);

    std::size_t size() const { return std::size_t(m_entries.size()); }

private:
    struct Entry {
        KeyCertPair identity;
        std::shared_ptr<SSLCtx> context; // made on first use
        std::list<QString>::iterator use;
    };

    Entry* find(const QString& host);

    QHash<QString, Entry> m_entries;
    std::list<QString> m_recentFirst;
    const KeyCertPair m_caPair;
    const std::size_t m_capacity;
};

} // namespace wendax
