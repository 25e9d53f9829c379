/*
 * Answers the proxy engine's settings questions by reading Settings at each call, and decides when
 * a buffered response switches to streaming. The member shouldStreamResponse passes the body size
 * and two current settings to the free function. That function checks the media type first, then
 * any declared Content-Length against the byte limit, then the bytes collected so far. Tunnels are
 * decrypted only when the stored authority has both a key and a certificate.
 */
#include "app/UserDefaultsProxyCallbacks.h"

#include "Core/HTTPHead.h"
#include "app/Settings.h"

#include <cmath>
#include <limits>

namespace wendax {

UserDefaultsProxyCallbacks::UserDefaultsProxyCallbacks(const Settings& settings, KeyCertPair caPair)
    : m_settings(settings), m_caPair(std::move(caPair)) {}

// Example: 1.5 gives 1572864 bytes, infinity gives the qint64 maximum, and -0.5 gives -524288.
qint64 streamLimitBytes(double mebibytes) {
    constexpr double mebibyte = 1024.0 * 1024.0;
    // 2^63 is exact as a double; anything at or past it does not fit.
    constexpr double top = 9223372036854775808.0;
    if (std::isnan(mebibytes))
        return std::numeric_limits<qint64>::max();
    // Truncating before the range checks drops fractions of a byte: 0.0000001 MiB is about 0.1
    // bytes, which becomes 0.
    const double bytes = std::trunc(mebibytes * mebibyte);
    if (bytes >= top)
        return std::numeric_limits<qint64>::max();
    // -2^63 is exactly qint64's minimum, so saturating from there on is exact.
    if (bytes <= -top)
        return std::numeric_limits<qint64>::min();
    return qint64(bytes);
}

// Example: "+1234" gives 1234, while "-5", "12a", "+" and "" give none; 18446744073709551615 fits,
// and one more gives none.
std::optional<quint64> declaredContentLength(const HTTPResponseHead& head) {
    const auto value = head.headers.headerValue("content-length");
    if (!value)
        return std::nullopt;
    QByteArrayView digits(*value);
    if (digits.startsWith('+'))
        digits = digits.sliced(1);
    if (digits.isEmpty())
        return std::nullopt;
    quint64 length = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 digit = quint64(c - '0');
        // length * 10 + digit stays within the maximum exactly when length is at most (max -
        // digit) / 10 with integer division, so the check comes before the multiply.
        if (length > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        length = length * 10 + digit;
    }
    return length;
}

// The media-type rule wins at any size. A declared length over the limit streams straight from the
// head: with a 1048576-byte limit, a Content-Length of 2000000 streams at once. With no length,
// streaming starts once 1048577 bytes have been collected.
bool shouldStreamResponse(const HTTPResponseHead& head, qint64 bodySoFar, bool streamVideoAudio,
                          double streamMebibytes) {
    if (streamVideoAudio) {
        const auto type = head.headers.headerValue("content-type");
        if (type && (type->startsWith("video/") || type->startsWith("audio/")))
            return true;
    }
    const qint64 limit = streamLimitBytes(streamMebibytes);
    if (const auto length = declaredContentLength(head)) {
        // A negative limit makes every response with a declared length stream.
        if (limit < 0 || *length > quint64(limit))
            return true;
    }
    // With a negative limit even an empty body streams: 0 > -1.
    return bodySoFar > limit;
}

bool UserDefaultsProxyCallbacks::shouldStreamResponse(const HTTPResponseHead& head,
                                                      const QByteArray& body) {
    return wendax::shouldStreamResponse(head, body.size(),
                                        m_settings.value(SettingsKeys::proxyStreamVideoAudio),
                                        m_settings.value(SettingsKeys::proxyStreamMB));
}

std::uint16_t UserDefaultsProxyCallbacks::listenPort() {
    return m_settings.value(SettingsKeys::proxyListenPort);
}

ProxyConfiguration UserDefaultsProxyCallbacks::upstreamProxy() {
    if (!m_settings.value(SettingsKeys::proxyUpstreamEnabled))
        return ProxyConfiguration::none();
    return ProxyConfiguration::http(m_settings.value(SettingsKeys::proxyUpstreamHost),
                                    m_settings.value(SettingsKeys::proxyUpstreamPort));
}

KeyCertPair UserDefaultsProxyCallbacks::caPair() {
    return m_caPair;
}

// The host and port are ignored, so every tunnel gets the same answer.
bool UserDefaultsProxyCallbacks::shouldDecryptTunnel(const QString&, std::uint16_t) {
    // Without an authority nothing can be decrypted: tunnels are relayed as they are.
    return m_caPair.key && m_caPair.cert && !m_settings.value(SettingsKeys::proxyIgnoreTunneling);
}

bool UserDefaultsProxyCallbacks::verifyUpstreamCert() {
    return m_settings.value(SettingsKeys::proxyVerifyUpstreamCert);
}

bool UserDefaultsProxyCallbacks::allowRemoteClients() {
    return m_settings.value(SettingsKeys::proxyAllowRemoteClients);
}

} // namespace wendax
