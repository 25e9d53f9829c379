#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>

#include <memory>

namespace wendax {

// One running copy per settings profile. The first copy holds a lock and listens on a local
// socket in the user's runtime folder (0700); a later copy hands its documents' absolute
// paths to it and ends before it touches anything else (the proxy port in particular).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,   // this copy runs the application
        secondary, // another copy runs it and has the paths now
        failed,    // another copy holds the lock but could not be reached
    };

    // `profile` tells settings profiles apart (the settings file's path).
    explicit SingleInstance(const QString& profile, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role start(const QStringList& absolutePaths);

    QString socketPath() const { return m_socketPath; }
    QString lockPath() const { return m_lockPath; }

    // The runtime folder for the sockets: $XDG_RUNTIME_DIR, made 0700 when missing; empty
    // when there is none that only this user can enter.
    static QString runtimeFolder();

Q_SIGNALS:
    // Another copy was started with these documents (possibly none: bring the window up).
    void documentsReceived(const QStringList& absolutePaths);

private:
    void acceptConnections();

    QString m_socketPath;
    QString m_lockPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace wendax
