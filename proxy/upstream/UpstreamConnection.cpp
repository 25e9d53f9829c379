/*
 * Owns one outgoing socket to an origin server, direct or through an upstream proxy, and reports
 * its life to m_client. open moves from Idle to Connecting, waits for descriptor room and connects
 * to the addresses handed out by m_attempts; onConnected then sends CONNECT (ProxyTunnel), starts
 * TLS (Handshaking) or becomes Ready. The socket handlers check m_phase first, so signals that
 * come after fail or close do nothing. Reads serve bytes saved in m_unread before the socket's own
 * buffer. Socket failures become HTTPRequestError values, chosen by the kind of error and the
 * phase.
 */
#include "proxy/upstream/UpstreamConnection.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>

#include <utility>

namespace wendax {

namespace {

// The most CONNECT reply bytes that are buffered while the blank line ending its head has not
// come.
constexpr qsizetype maxTunnelReply = 64 * 1024;
// How long closeAfterWritingAndDelete waits for the peer to close before it deletes anyway.
constexpr int closeGraceMs = 5000;
// How long a connection waits for a descriptor when none is free, and how often it looks.
constexpr int roomWaitMs = 10000;
constexpr int roomRetryMs = 100;

QString describeSslErrors(const QList<QSslError>& errors) {
    QStringList texts;
    for (const QSslError& error : errors) {
        // Repeated texts are listed once and joined with a semicolon.
        if (!texts.contains(error.errorString()))
            texts << error.errorString();
    }
    return texts.join(QStringLiteral("; "));
}

} // namespace

QString UpstreamEndpoint::poolKey() const {
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), host.toLower(),
             QString::number(port));
}

QByteArray UpstreamEndpoint::authority() const {
    const QByteArray name = host.toUtf8();
    // A host with a colon is an IPv6 literal and gets brackets: ::1 and 8080 give [::1]:8080.
    const QByteArray hostPart = name.contains(':') ? '[' + name + ']' : name;
    return hostPart + ':' + QByteArray::number(port);
}

UpstreamConnection::UpstreamConnection(UpstreamEndpoint endpoint)
    : m_endpoint(std::move(endpoint)), m_socket(std::make_unique<QSslSocket>()),
      m_attempts(new ConnectAttempts(this)) {
    // Our own routing decides about proxies; the application's Qt proxy must not apply.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    // With a bounded read buffer, the socket stops taking data from the system once the buffer is
    // full, until something reads.
    m_socket->setReadBufferSize(readBufferSize);
    QSslSocket* socket = m_socket.get();
    connect(socket, &QAbstractSocket::connected, this, &UpstreamConnection::onConnected);
    connect(socket, &QIODevice::readyRead, this, &UpstreamConnection::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this, &UpstreamConnection::onError);
    connect(socket, &QAbstractSocket::disconnected, this, &UpstreamConnection::onDisconnected);
    connect(socket, &QSslSocket::encrypted, this, &UpstreamConnection::onEncrypted);
    // Kept for socketError, which uses them to tell certificate failures from other handshake
    // errors.
    connect(socket, &QSslSocket::sslErrors, this,
            [this](const QList<QSslError>& errors) { m_sslErrors = errors; });
    // Plain-text counts, also under TLS.
    connect(socket, &QIODevice::bytesWritten, this, [this](qint64 bytes) {
        // Only Ready counts, so the bytes of a CONNECT request are not reported to the client.
        if (m_phase == Phase::Ready && m_client)
            m_client->connectionBytesWritten(*this, bytes);
    });
}

UpstreamConnection::~UpstreamConnection() {
    if (m_socket) {
        // Signals that the abort may raise no longer reach this object, which is being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void UpstreamConnection::open() {
    // A connection is opened once; later calls do nothing.
    if (m_phase != Phase::Idle)
        return;
    m_phase = Phase::Connecting;
    // One deadline covers all retries: about 100 looks, 100 ms apart.
    m_roomDeadline = QDeadlineTimer(roomWaitMs);
    connectWhenThereIsRoom();
}

void UpstreamConnection::connectWhenThereIsRoom() {
    // A retry timer may fire after close or fail; it then does nothing.
    if (m_phase != Phase::Connecting)
        return;
    DescriptorBudget& budget = DescriptorBudget::process();
    if (!budget.makeRoom()) {
        // Every connection may be one that cannot go yet (a client that has just come, a
        // request its server has had only a moment for); they can go a little later, so the
        // request waits for room rather than fail at once.
        if (!m_roomDeadline.hasExpired()) {
            QTimer::singleShot(roomRetryMs, this, [this] { connectWhenThereIsRoom(); });
            return;
        }
        // Reported from the event loop, and only if nothing has closed the connection in the
        // meantime.
        QTimer::singleShot(0, this, [this] {
            if (m_phase == Phase::Connecting)
                fail({HTTPRequestError::Code::CannotConnectToHost,
                      QStringLiteral("Could not connect to %1: the proxy has too many connections "
                                     "open to make another one.")
                          .arg(where())});
        });
        return;
    }
    // The lease is held while the socket lives and is released in close and fail.
    m_lease = budget.lease();
    const bool viaProxy = m_endpoint.viaProxy();
    // Through a proxy, the socket goes to the proxy's host and port; the origin stays the CONNECT
    // target and the TLS name.
    const quint16 port = viaProxy ? m_endpoint.proxyPort : m_endpoint.port;
    m_attempts->start(
        viaProxy ? m_endpoint.proxyHost : m_endpoint.host,
        [this, port](const QHostAddress& address) {
            // Addresses that arrive after a close or a failure are ignored.
            if (m_phase == Phase::Connecting)
                m_socket->connectToHost(address, port);
        },
        [this](const QString&) {
            if (m_phase == Phase::Connecting)
                fail(
                    {HTTPRequestError::Code::CannotFindHost,
                     QStringLiteral("A server with the specified hostname could not be found (%1).")
                         .arg(where())});
        });
}

QByteArray UpstreamConnection::readAll() {
    if (m_phase != Phase::Ready && m_phase != Phase::Closed)
        return {};
    // Saved bytes come first, which keeps the order in which the server sent them.
    if (m_unread.isEmpty())
        return m_socket->readAll();
    return std::exchange(m_unread, {}) + m_socket->readAll();
}

QByteArray UpstreamConnection::read(qint64 maxSize) {
    if (m_phase != Phase::Ready && m_phase != Phase::Closed)
        return {};
    if (m_unread.isEmpty())
        return m_socket->read(maxSize);
    // Saved bytes are handed out alone, without the socket's. Example: with 10 saved and maxSize
    // 4, it returns 4 and keeps 6.
    if (m_unread.size() <= maxSize)
        return std::exchange(m_unread, {});
    const QByteArray piece = m_unread.left(maxSize);
    m_unread.remove(0, maxSize);
    return piece;
}

qint64 UpstreamConnection::bytesAvailable() const {
    return m_unread.size() + m_socket->bytesAvailable();
}

qint64 UpstreamConnection::bytesToWrite() const {
    // Counts the plain bytes still queued and, under TLS, the encrypted ones too.
    return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
}

void UpstreamConnection::write(const QByteArray& bytes) {
    // Writes outside Ready are dropped.
    if (m_phase == Phase::Ready)
        m_socket->write(bytes);
}

void UpstreamConnection::close() {
    // The watch and any pending attempts go even when the connection is already Closed.
    m_watch.reset();
    m_attempts->cancel();
    if (m_phase == Phase::Closed)
        return;
    m_phase = Phase::Closed;
    m_socket->abort();
    m_lease.reset();
}

void UpstreamConnection::closeAfterWritingAndDelete() {
    // From here on, no more callbacks go to the client.
    m_client = nullptr;
    const bool wasReady = m_phase == Phase::Ready;
    m_phase = Phase::Closed;
    // The socket never became Ready or is already down: there is nothing to drain, so it goes at
    // once.
    if (!wasReady || m_socket->state() == QAbstractSocket::UnconnectedState) {
        m_socket->abort();
        deleteLater();
        return;
    }
    // Deleted on the peer's close or after the grace time, whichever comes first.
    connect(m_socket.get(), &QAbstractSocket::disconnected, this, &QObject::deleteLater);
    // A peer that never closes its side does not keep the socket forever.
    // A child, so it goes with this connection when the peer closes first.
    auto* grace = new QTimer(this);
    grace->setSingleShot(true);
    connect(grace, &QTimer::timeout, this, &QObject::deleteLater);
    grace->start(closeGraceMs);
    // What the server still sends is dropped: closing with it unread would reset the
    // connection and could destroy the last bytes sent (a WebSocket close) before they
    // are read.
    connect(m_socket.get(), &QIODevice::readyRead, this, [this] { m_socket->readAll(); });
    // Under TLS, the socket's own disconnect sends what is still queued and then closes.
    if (m_socket->isEncrypted()) {
        m_socket->disconnectFromHost();
        return;
    }
    // Plain TCP: end the sending side once everything is out; the peer's close follows.
    const auto shutDownSending = [this] {
        // Runs on each write until the queue is empty; SHUT_WR ends only the sending side, so the
        // server's last bytes can still arrive.
        if (m_socket->bytesToWrite() == 0 && m_socket->socketDescriptor() >= 0)
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    };
    connect(m_socket.get(), &QIODevice::bytesWritten, this, shutDownSending);
    shutDownSending();
}

void UpstreamConnection::onConnected() {
    if (m_phase != Phase::Connecting)
        return;
    // Through a proxy, TLS and tunnels need CONNECT first; plain HTTP through a proxy is Ready at
    // once.
    if (m_endpoint.viaProxy() && (m_endpoint.tls || m_endpoint.tunnel)) {
        m_phase = Phase::ProxyTunnel;
        const QByteArray target = m_endpoint.authority();
        // Example: the origin example.com on port 443 sends CONNECT example.com:443 HTTP/1.1 with
        // the same Host.
        m_socket->write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
        return;
    }
    if (m_endpoint.tls) {
        startTLS();
        return;
    }
    m_phase = Phase::Ready;
    if (m_client)
        m_client->connectionReady(*this);
}

void UpstreamConnection::startTLS() {
    m_phase = Phase::Handshaking;
    QSslConfiguration config = m_socket->sslConfiguration();
    // ALPN offers http/1.1 alone.
    config.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    // With verifyTLS off, no certificate is checked.
    config.setPeerVerifyMode(m_endpoint.verifyTLS ? QSslSocket::VerifyPeer
                                                  : QSslSocket::VerifyNone);
    m_socket->setSslConfiguration(config);
    // The name checked in the certificate and sent as SNI is the origin's, also when the
    // socket is connected to a proxy. Addresses are not sent as SNI.
    m_socket->setPeerVerifyName(m_endpoint.host);
    m_socket->startClientEncryption();
}

void UpstreamConnection::onEncrypted() {
    // Encrypted signals that come outside a handshake are ignored.
    if (m_phase != Phase::Handshaking)
        return;
    m_phase = Phase::Ready;
    if (m_client)
        m_client->connectionReady(*this);
}

void UpstreamConnection::onReadyRead() {
    if (m_phase == Phase::ProxyTunnel) {
        // The CONNECT reply may come in several reads; its bytes gather until the blank line.
        m_tunnelReply += m_socket->readAll();
        const qsizetype end = m_tunnelReply.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_tunnelReply.size() > maxTunnelReply)
                fail({HTTPRequestError::Code::ProxyConnectionFailed,
                      QStringLiteral("The upstream proxy sent an oversized answer to CONNECT.")});
            return;
        }
        const QByteArray statusLine = m_tunnelReply.left(m_tunnelReply.indexOf("\r\n"));
        const QList<QByteArray> parts = statusLine.split(' ');
        // The status is the second space-separated word: "HTTP/1.1 200 Connection established"
        // gives 200 and goes on; 407, or a word that toInt reads as 0, fails.
        const int status = parts.size() >= 2 ? parts[1].toInt() : 0;
        if (!statusLine.startsWith("HTTP/") || status < 200 || status > 299) {
            fail({HTTPRequestError::Code::ProxyConnectionFailed,
                  QStringLiteral("The upstream proxy refused the tunnel to %1: %2")
                      .arg(QString::fromUtf8(m_endpoint.authority()),
                           QString::fromLatin1(statusLine).trimmed())});
            return;
        }
        m_tunnelReply.clear();
        if (m_endpoint.tls) {
            startTLS();
        } else {
            m_phase = Phase::Ready;
            if (m_client)
                m_client->connectionReady(*this);
        }
        return;
    }
    if (m_phase == Phase::Ready && m_client)
        m_client->connectionReadable(*this);
}

QString UpstreamConnection::where() const {
    return m_endpoint.viaProxy() ? QStringLiteral("the upstream proxy %1:%2")
                                       .arg(m_endpoint.proxyHost)
                                       .arg(m_endpoint.proxyPort)
                                 : QString::fromUtf8(m_endpoint.authority());
}

HTTPRequestError UpstreamConnection::socketError() const {
    using Code = HTTPRequestError::Code;
    // Specific socket errors are mapped first; anything else is described by the phase it broke
    // in.
    const QString where = this->where();
    const QString detail = m_socket->errorString();
    switch (m_socket->error()) {
    case QAbstractSocket::HostNotFoundError:
        return {Code::CannotFindHost,
                QStringLiteral("A server with the specified hostname could not be found (%1).")
                    .arg(where)};
    case QAbstractSocket::ConnectionRefusedError:
        return {m_endpoint.viaProxy() ? Code::ProxyConnectionFailed : Code::CannotConnectToHost,
                QStringLiteral("Could not connect to %1: %2").arg(where, detail)};
    case QAbstractSocket::SocketTimeoutError:
        return {Code::TimedOut, QStringLiteral("The request timed out.")};
    case QAbstractSocket::SslHandshakeFailedError:
        // A handshake that failed with collected sslErrors counts as an untrusted certificate.
        if (!m_sslErrors.isEmpty())
            return {Code::ServerCertificateUntrusted,
                    QStringLiteral("The certificate for %1 is not trusted: %2")
                        .arg(m_endpoint.host, describeSslErrors(m_sslErrors))};
        return {
            Code::SecureConnectionFailed,
            QStringLiteral("A TLS error occurred and a secure connection to %1 cannot be made: %2")
                .arg(QString::fromUtf8(m_endpoint.authority()), detail)};
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return {
            Code::SecureConnectionFailed,
            QStringLiteral("A TLS error occurred and a secure connection to %1 cannot be made: %2")
                .arg(QString::fromUtf8(m_endpoint.authority()), detail)};
    default:
        break;
    }
    if (m_phase == Phase::Connecting)
        return {Code::CannotConnectToHost,
                QStringLiteral("Could not connect to %1: %2").arg(where, detail)};
    if (m_phase == Phase::ProxyTunnel)
        return {Code::ProxyConnectionFailed,
                QStringLiteral("The upstream proxy closed the tunnel to %1: %2")
                    .arg(QString::fromUtf8(m_endpoint.authority()), detail)};
    if (m_phase == Phase::Handshaking)
        return {
            Code::SecureConnectionFailed,
            QStringLiteral("A TLS error occurred and a secure connection to %1 cannot be made: %2")
                .arg(QString::fromUtf8(m_endpoint.authority()), detail)};
    return {Code::NetworkConnectionLost,
            QStringLiteral("The network connection was lost: %1").arg(detail)};
}

void UpstreamConnection::fail(HTTPRequestError error) {
    // Closed is set before abort, so the disconnected and error signals that abort may raise find
    // a closed connection and return.
    m_phase = Phase::Closed;
    m_attempts->cancel();
    m_socket->abort();
    m_lease.reset();
    if (m_client)
        m_client->connectionFailed(*this, error);
}

void UpstreamConnection::onError() {
    switch (m_phase) {
    case Phase::Connecting:
        // A name may have another address that answers.
        if (m_attempts->next())
            return;
        fail(socketError());
        return;
    case Phase::ProxyTunnel:
    case Phase::Handshaking:
        fail(socketError());
        return;
    case Phase::Ready:
        // Saves what the server sent before the socket's buffers are lost, then ends the way a
        // disconnect does.
        keepUnreadBytes();
        // Read what is still buffered before telling of the end.
        onDisconnected();
        return;
    case Phase::Idle:
    case Phase::Closed:
        return;
    }
}

void UpstreamConnection::keepUnreadBytes() {
    // A write into a connection the server has reset fails and closes the socket's own
    // descriptor; what the server sent before is still readable through the watch.
    m_unread += m_socket->readAll();
    // Moved out so that the duplicate descriptor closes when this returns; it is read only once.
    const UniqueFd watch = std::move(m_watch);
    if (!watch)
        return;
    char buffer[64 * 1024];
    for (;;) {
        // With MSG_DONTWAIT the loop stops at the peer's close, at an error, or when nothing more
        // is there, without blocking.
        const ssize_t n = ::recv(watch.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            break;
        m_unread.append(buffer, qsizetype(n));
    }
}

void UpstreamConnection::watchForEarlyAnswer(bool watch) {
    if (!watch) {
        m_watch.reset();
        return;
    }
    const qintptr fd = m_socket->socketDescriptor();
    // Only one watch, and only on a Ready plain-TCP socket: under TLS the duplicate descriptor
    // would yield encrypted bytes.
    if (m_watch || m_phase != Phase::Ready || fd < 0 || m_socket->isEncrypted())
        return;
    // Under a shortage of descriptors there is simply no watch.
    m_watch = UniqueFd(::fcntl(int(fd), F_DUPFD_CLOEXEC, 0));
}

void UpstreamConnection::onDisconnected() {
    // The end of a setup phase means failure; Idle and Closed ignore it.
    if (m_phase != Phase::Ready) {
        if (m_phase == Phase::Connecting || m_phase == Phase::ProxyTunnel ||
            m_phase == Phase::Handshaking)
            fail(socketError());
        return;
    }
    // Closed still lets read and readAll work, so the client can take the last bytes in
    // connectionReadable before connectionClosed.
    m_phase = Phase::Closed;
    if (m_client && bytesAvailable() > 0)
        m_client->connectionReadable(*this);
    if (m_client)
        m_client->connectionClosed(*this);
}

} // namespace wendax
