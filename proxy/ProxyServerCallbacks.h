#pragma once

#include "proxy/ProxyConfiguration.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace wendax {

struct HTTPResponseHead;
struct KeyCertPair;

// The settings questions the engine asks. Every answer is taken when the question is
// asked; the server keeps only what it takes at creation. One implementation is shared
// by the server and every connection, so answers must be safe to give on the engine
// thread and must never block on it.
class ProxyServerCallbacks {
public:
    virtual ~ProxyServerCallbacks() = default;

    // Asked for every piece of a response still being collected, with the body so far
    // (newest piece included): true streams the response from this piece on.
    virtual bool shouldStreamResponse(const HTTPResponseHead& head, const QByteArray& body) = 0;
    virtual std::uint16_t listenPort() = 0;
    virtual ProxyConfiguration upstreamProxy() = 0;
    virtual KeyCertPair caPair() = 0;
    // Asked once per CONNECT that names a target.
    virtual bool shouldDecryptTunnel(const QString& host, std::uint16_t port) = 0;
    virtual bool verifyUpstreamCert() = 0;
    virtual bool allowRemoteClients() = 0;
};

} // namespace wendax
