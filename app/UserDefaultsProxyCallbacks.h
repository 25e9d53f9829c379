#pragma once

#include "proxy/ProxyServerCallbacks.h"
#include "tls/KeyCertPair.h"

#include <optional>

namespace wendax {

class Settings;

// The engine's settings questions, answered from the settings at the moment each is asked.
// Safe on the engine thread; holds no copy of any setting.
class UserDefaultsProxyCallbacks : public ProxyServerCallbacks {
public:
    // `settings` must outlive every server given this adapter. With an empty `caPair` no
    // tunnel is decrypted.
    UserDefaultsProxyCallbacks(const Settings& settings, KeyCertPair caPair);

    bool shouldStreamResponse(const HTTPResponseHead& head, const QByteArray& body) override;
    std::uint16_t listenPort() override;
    ProxyConfiguration upstreamProxy() override;
    KeyCertPair caPair() override;
    bool shouldDecryptTunnel(const QString& host, std::uint16_t port) override;
    bool verifyUpstreamCert() override;
    bool allowRemoteClients() override;

private:
    const Settings& m_settings;
    const KeyCertPair m_caPair;
};

// The size limit in bytes for a limit in mebibytes, truncated toward zero and saturated at
// the ends of the signed 64-bit range (a NaN gives no limit: the largest value).
qint64 streamLimitBytes(double mebibytes);

// The first Content-Length as an unsigned decimal number ("+" allowed); none when absent,
// negative, not a plain number or too large.
std::optional<quint64> declaredContentLength(const HTTPResponseHead& head);

// Whether a response still being collected goes to the client as a stream from now on.
bool shouldStreamResponse(const HTTPResponseHead& head, qint64 bodySoFar, bool streamVideoAudio,
                          double streamMebibytes);

} // namespace wendax
