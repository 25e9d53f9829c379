/*
 * Keeps one running copy per settings profile. The constructor turns the profile into a lock path
 * and a socket path inside a runtime folder that only this user can enter. start() picks the role:
 * the copy that wins the lock clears any leftover socket and listens, and a copy that loses
 * connects and writes its paths as a QDataStream QStringList. On the listening side,
 * acceptConnections collects each connection's bytes and decodes them only once the peer
 * disconnects, then emits the absolute paths. Nothing listens until start() has returned primary.
 */
#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace wendax {

namespace {

// A peer is the same user, but a message still has to stay small.
constexpr qint64 maximumMessageSize = 1 << 20;
// Bounds the later copy's whole connect-and-retry loop, and separately each wait for writing and
// for disconnecting.
constexpr int connectTimeoutMs = 2000;

QByteArray encodePaths(const QStringList& paths) {
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << paths;
    return message;
}

bool onlyOwnerCanEnter(const QString& folder) {
    struct stat info = {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    // The 077 mask keeps any group or other permission bit: a folder owned by this uid with mode
    // 0700 passes, and one with 0755 fails, as does any path that stat cannot read.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

// A folder that has to be created is narrowed to the owner. Every folder, new or existing, must
// still pass the owner-only check, so a failed chmod also gives an empty result and turns
// single-instance handling off.
QString SingleInstance::runtimeFolder() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return {};
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return {};
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    }
    return onlyOwnerCanEnter(folder) ? folder : QString();
}

SingleInstance::SingleInstance(const QString& profile, QObject* parent) : QObject(parent) {
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return;
    // Takes the first 16 hex digits (64 bits) of the SHA-256 of the profile, so names have a fixed
    // length and the same profile always maps to the same lock and socket pair.
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(profile.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    m_socketPath = folder + QStringLiteral("/wendax-") + key + QStringLiteral(".socket");
    m_lockPath = folder + QStringLiteral("/wendax-") + key + QStringLiteral(".lock");
}

SingleInstance::~SingleInstance() {
    m_server.close();
}

SingleInstance::Role SingleInstance::start(const QStringList& absolutePaths) {
    // Only empty when the constructor found no private folder; every copy then runs as its own
    // primary.
    if (m_lockPath.isEmpty()) {
        qWarning("No private runtime folder: other copies of Wendax are not told apart");
        return Role::primary;
    }
    // The lock is held for as long as m_lock lives, which is this object's lifetime.
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // A lock left by a copy that crashed names a process that is gone and is taken over.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        // A socket file left behind by a crashed copy would stop listen().
        QLocalServer::removeServer(m_socketPath);
        // Restricts the socket file to the current user.
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
        if (!m_server.listen(m_socketPath))
            qWarning("Cannot listen for other copies of Wendax: %s",
                     qUtf8Printable(m_server.errorString()));
        return Role::primary;
    }
    m_lock.reset();

    // The running copy may still be on its way to listening.
    const QDeadlineTimer deadline(connectTimeoutMs);
    // The lock holder may not be listening yet, so connecting is retried every 50 ms until the
    // 2-second deadline.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        // The max with 1 keeps the timeout positive when the deadline is about to run out, so the
        // last try is still a real wait.
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(encodePaths(absolutePaths));
            const bool sent =
                socket.waitForBytesWritten(connectTimeoutMs) || socket.bytesToWrite() == 0;
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(connectTimeoutMs);
            if (sent)
                return Role::secondary;
            // Once a connection has been made, a failed send is not retried and ends as failed.
            break;
        }
        QThread::msleep(50);
    }
    return Role::failed;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        // The buffer is shared with the disconnected handler; past 1 MiB the message is dropped
        // and the connection is cut.
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > maximumMessageSize) {
                buffer->clear();
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            socket->deleteLater();
            // A copy started with no files still sends a non-empty message: an empty QStringList
            // encodes as its 4-byte count. So the signal fires with an empty list, and only a
            // connection that sent nothing is ignored.
            if (buffer->isEmpty() || buffer->size() > maximumMessageSize)
                return;
            QDataStream stream(*buffer);
            QStringList paths;
            stream >> paths;
            // Truncated or malformed data leaves the stream not Ok, and nothing is emitted.
            if (stream.status() != QDataStream::Ok)
                return;
            QStringList absolute;
            for (const QString& path : std::as_const(paths)) {
                // Relative paths are dropped, so receivers get only absolute ones.
                if (QFileInfo(path).isAbsolute())
                    absolute.append(path);
            }
            Q_EMIT documentsReceived(absolute);
        });
    }
}

} // namespace wendax
