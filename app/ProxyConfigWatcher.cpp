/*
 * Restarts the proxy when a connection setting really changes. The constructor records the
 * effective value of each watched key. Each Settings::changed signal for one of those keys
 * re-reads the value and compares it with the record. Only a different value updates the record
 * and calls restartProxyUnlessStopped, so signals for other keys, or rewrites that read the same,
 * do nothing.
 */
#include "app/ProxyConfigWatcher.h"

#include "app/CertificateAuthorityService.h"
#include "app/Settings.h"

namespace wendax {

namespace K = SettingsKeys;

const QStringList& ProxyConfigWatcher::watchedKeys() {
    static const QStringList keys = {
        QLatin1String(K::proxyIgnoreTunneling.name),
        QLatin1String(K::proxyListenPort.name),
        QLatin1String(K::proxyUpstreamHost.name),
        QLatin1String(K::proxyUpstreamPort.name),
        QLatin1String(K::proxyUpstreamEnabled.name),
        QLatin1String(K::proxyVerifyUpstreamCert.name),
        QLatin1String(K::proxyAllowRemoteClients.name),
    };
    return keys;
}

ProxyConfigWatcher::ProxyConfigWatcher(Settings& settings, DorvaneCore& core, QObject* parent)
    : QObject(parent), m_settings(settings), m_core(core) {
    for (const QString& key : watchedKeys())
        m_values.insert(key, effectiveValue(key));
    // Connected after the values are recorded, so the first signal always has a value to compare
    // against.
    connect(&m_settings, &Settings::changed, this, &ProxyConfigWatcher::settingChanged);
}

QVariant ProxyConfigWatcher::effectiveValue(const QString& key) const {
    const QByteArray name = key.toLatin1();
    const auto is = [&](const char* other) { return name == other; };
    if (is(K::proxyListenPort.name))
        return m_settings.value(K::proxyListenPort);
    if (is(K::proxyUpstreamPort.name))
        return m_settings.value(K::proxyUpstreamPort);
    if (is(K::proxyUpstreamHost.name))
        return m_settings.value(K::proxyUpstreamHost);
    // Every watched key other than the two ports and the host is a boolean, so it is read through
    // the bool getter, where a stored value that is not a valid boolean reads as its default.
    return m_settings.value(SettingsKey<bool>{name.constData()});
}

void ProxyConfigWatcher::settingChanged(const QString& key) {
    const auto known = m_values.find(key);
    if (known == m_values.end())
        return;
    QVariant value = effectiveValue(key);
    if (value == *known)
        return;
    *known = std::move(value);
    restartProxyUnlessStopped(m_core);
}

} // namespace wendax
