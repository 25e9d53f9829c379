#include "app/DorvaneCore.h"

#include "Core/SerialExecutor.h"
#include "app/Settings.h"
#include "app/UserDefaultsProxyCallbacks.h"
#include "proxy/ProxyServer.h"
#include "tls/CertificateAuthority.h"
#include "tls/TLSInterception.h"

namespace wendax {

DorvaneCore::DorvaneCore(Settings& settings, QObject* parent)
    : QObject(parent), m_settings(settings), m_store(std::make_shared<FlowStore>()) {
    // Decrypted tunnels and the built-in pages; only the first call does anything.
    installTLSInterception();
}

DorvaneCore::~DorvaneCore() {
    // The server reports to the store from the engine thread: it goes first.
    releaseServer();
}

void DorvaneCore::setProxyStatus(ProxyStatus status) {
    m_proxyStatus = std::move(status);
    Q_EMIT DorvaneCoreProxyStatusNotification();
}

void DorvaneCore::releaseServer() {
    if (!m_proxyServer)
        return;
    m_proxyServer.reset();
    // Nothing can report for the old exchanges any more; their working copies can go.
    m_proxyDelegateQueue.sync([store = m_store] { store->discardProcessingFlows(); });
    // A TLS job already running may still post to the engine queue; let it finish while
    // that queue is certainly alive.
    tlsQueue().sync([] {});
}

void DorvaneCore::startProxy() {
    // One server at a time: a second would fight over the port and the reports.
    if (m_proxyServer)
        stopProxy();

    // An authority file that cannot be used is left for the user to replace; meanwhile plain
    // traffic is still recorded and tunnels are relayed as they are.
    auto ca = loadOrCreateCA();
    std::optional<QString> caError;
    if (!ca)
        caError = ca.error().message;
    auto callbacks =
        std::make_shared<UserDefaultsProxyCallbacks>(m_settings, ca ? ca->pair : KeyCertPair{});
    auto server = ProxyServer::create(std::move(callbacks), m_proxyDelegateQueue, m_store);
    if (!server) {
        setProxyStatus(ProxyStatus::error(server.error().message, true));
        return;
    }
    m_proxyServer = std::move(server.value());
    // The port actually bound, which differs from the setting when that asks for any port.
    setProxyStatus(ProxyStatus::listening(m_proxyServer->serverPort(), std::move(caError)));
}

void DorvaneCore::stopProxy() {
    releaseServer();
    // Reports the server made before it went are applied first, so none can land after
    // (and over) the cancel mark.
    m_store->applyPendingUpdates();
    setProxyStatus(ProxyStatus::stopped());
    cancelUnfinishedFlows();
}

void DorvaneCore::cancelUnfinishedFlows() {
    for (const auto& flow : m_store->flows()) {
        if (flow->error())
            continue;
        const auto& response = flow->response();
        if (response && response->body())
            continue;
        if (response && response->webSocket() && response->webSocket()->closeMessage())
            continue;
        flow->setError(canceledByStopError);
        m_store->announceChanges(flow);
    }
}

void DorvaneCore::setSelectedFlows(const QList<std::shared_ptr<Flow>>& flows) {
    m_selectedFlows = flows;
    Q_EMIT selectedFlowsChanged();
}

void DorvaneCore::setStickToNewest(bool stick) {
    if (m_stickToNewest == stick)
        return;
    m_stickToNewest = stick;
    Q_EMIT stickToNewestChanged(stick);
}

void DorvaneCore::setFlowlessSession(WendaxSession session) {
    session.flows.reset();
    m_flowlessSession = std::move(session);
}

void DorvaneCore::addObserver(const std::shared_ptr<DorvaneCoreObserver>& observer) {
    if (observer)
        m_observers.push_back(Observer{observer, nullptr, {}});
}

void DorvaneCore::addObserver(DorvaneCoreObserver* observer, QObject* lifetime) {
    if (observer && lifetime)
        m_observers.push_back(Observer{{}, observer, lifetime});
}

void DorvaneCore::updateSessionFromObservers() {
    std::erase_if(m_observers, [](const Observer& o) {
        return o.plain ? o.lifetime.isNull() : o.shared.expired();
    });
    const auto observers = m_observers;
    for (const auto& o : observers) {
        if (o.plain) {
            if (o.lifetime)
                o.plain->sessionNeedUpdateWithCore(*this);
        } else if (const auto observer = o.shared.lock()) {
            observer->sessionNeedUpdateWithCore(*this);
        }
    }
}

} // namespace wendax
