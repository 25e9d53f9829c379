#pragma once

#include "Core/FlowStore.h"
#include "Core/SerialQueue.h"
#include "Core/WendaxSession.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace wendax {

class DorvaneCore;
class ProxyServer;
class Settings;

// Told at quit to bring the parts of the core's saved session record it owns up to date.
class DorvaneCoreObserver {
public:
    virtual ~DorvaneCoreObserver() = default;
    virtual void sessionNeedUpdateWithCore(DorvaneCore& core) { Q_UNUSED(core); }
};

// Ties the recorded flows to the running proxy: owns the store, the engine queue, the
// server while it runs and its status. Main thread only.
class DorvaneCore : public QObject {
    Q_OBJECT
public:
    struct ProxyStatus {
        struct Listening {
            quint16 port = 0;
            // Set when the certificate authority could be neither loaded nor made: the proxy
            // then relays tunnels without decrypting them, and this says why.
            std::optional<QString> caError;
            friend bool operator==(const Listening&, const Listening&) = default;
        };
        struct Error {
            QString message;
            bool duringStart = true;
            friend bool operator==(const Error&, const Error&) = default;
        };
        struct Stopped {
            friend bool operator==(const Stopped&, const Stopped&) = default;
        };
        std::variant<Listening, Error, Stopped> value = Stopped{};

        static ProxyStatus listening(quint16 port, std::optional<QString> caError = {}) {
            return {Listening{port, std::move(caError)}};
        }
        static ProxyStatus error(QString message, bool duringStart) {
            return {Error{std::move(message), duringStart}};
        }
        static ProxyStatus stopped() { return {Stopped{}}; }
        bool isListening() const { return std::holds_alternative<Listening>(value); }
        bool isStopped() const { return std::holds_alternative<Stopped>(value); }
        const Listening* listeningState() const { return std::get_if<Listening>(&value); }
        const Error* errorState() const { return std::get_if<Error>(&value); }
        friend bool operator==(const ProxyStatus&, const ProxyStatus&) = default;
    };

    static inline const QString canceledByStopError =
        QStringLiteral("Canceled because the user closed the proxy.");

    // `settings` must outlive the core.
    explicit DorvaneCore(Settings& settings, QObject* parent = nullptr);
    ~DorvaneCore() override;

    Settings& settings() const { return m_settings; }
    const std::shared_ptr<FlowStore>& store() const { return m_store; }
    SerialQueue& proxyDelegateQueue() { return m_proxyDelegateQueue; }
    const ProxyStatus& proxyStatus() const { return m_proxyStatus; }
    ProxyServer* proxyServer() const { return m_proxyServer.get(); }

    // Loads (or makes) the certificate authority and starts a server with the current
    // settings. A running server is stopped first. Without a usable authority the server
    // still runs, without decryption.
    void startProxy();
    // Releases the server (its port is free on return), applies the reports it made, and
    // marks every unfinished flow as canceled.
    void stopProxy();

    const QList<std::shared_ptr<Flow>>& selectedFlows() const { return m_selectedFlows; }
    void setSelectedFlows(const QList<std::shared_ptr<Flow>>& flows);
    bool stickToNewest() const { return m_stickToNewest; }
    void setStickToNewest(bool stick);

    // The saved session record without flows: it carries the saved predicate filters.
    const WendaxSession& flowlessSession() const { return m_flowlessSession; }
    WendaxSession& flowlessSession() { return m_flowlessSession; }
    void setFlowlessSession(WendaxSession session);

    // Observers are held weakly.
    void addObserver(const std::shared_ptr<DorvaneCoreObserver>& observer);
    void addObserver(DorvaneCoreObserver* observer, QObject* lifetime);
    // Asks every observer to update flowlessSession (at quit, before it is written).
    void updateSessionFromObservers();

Q_SIGNALS:
    // After every status change made by startProxy or stopProxy.
    void DorvaneCoreProxyStatusNotification();
    void selectedFlowsChanged();
    void stickToNewestChanged(bool stickToNewest);

private:
    void setProxyStatus(ProxyStatus status);
    void releaseServer();
    void cancelUnfinishedFlows();

    struct Observer {
        std::weak_ptr<DorvaneCoreObserver> shared;
        DorvaneCoreObserver* plain = nullptr;
        QPointer<QObject> lifetime;
    };

    Settings& m_settings;
    std::vector<Observer> m_observers;
    WendaxSession m_flowlessSession;
    ProxyStatus m_proxyStatus;
    std::shared_ptr<FlowStore> m_store;
    SerialQueue m_proxyDelegateQueue{QStringLiteral("ProxyServer delegate queue")};
    std::unique_ptr<ProxyServer> m_proxyServer;
    QList<std::shared_ptr<Flow>> m_selectedFlows;
    bool m_stickToNewest = true;
};

} // namespace wendax
