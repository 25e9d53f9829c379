#include "proxy/ClientSocket.h"

#include "proxy/HTTPWriter.h"

#include <QTcpSocket>
#include <QTimer>

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace wendax {

ClientSocket::ClientSocket(QTcpSocket* socket, int writeTimeout)
    : m_socket(socket), m_lease(DescriptorBudget::process().lease()),
      m_progress(std::make_shared<ClientProgress>()), m_writeTimer(new QTimer(socket)),
      m_lingerTimer(new QTimer(socket)) {
    m_progress->touch();
    m_socket->setParent(nullptr);
    m_socket->setReadBufferSize(readBufferSize);
    m_writeTimer->setSingleShot(true);
    m_writeTimer->setInterval(writeTimeout);
    m_lingerTimer->setSingleShot(true);
}

ClientSocket::~ClientSocket() {
    // Dropped by the server (or at its release): close quietly, tell nobody.
    QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
    m_writeTimer->stop();
    m_lingerTimer->stop();
    m_socket->abort();
    m_socket->deleteLater();
}

void ClientSocket::start(ClosedHandler onClosed) {
    m_onClosed = std::move(onClosed);
    QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket,
                     guarded(&ClientSocket::readAvailable));
    QObject::connect(m_socket, &QTcpSocket::bytesWritten, m_socket, [this] {
        m_progress->touch();
        if (m_socket->bytesToWrite() > 0) {
            m_writeTimer->start();
        } else {
            m_writeTimer->stop();
            if (m_disconnecting)
                shutdownSending();
        }
        if (!m_drainHandlers.empty() && m_socket->bytesToWrite() <= lowWater)
            runDrainHandlers();
    });
    QObject::connect(m_writeTimer, &QTimer::timeout, m_socket, [this] {
        m_error = LayerError(QStringLiteral("The write operation timed out."));
        m_socket->abort();
    });
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, m_socket,
                     [this](QAbstractSocket::SocketError error) {
                         // A peer that closes is the normal end of a connection.
                         if (error != QAbstractSocket::RemoteHostClosedError && !m_error)
                             m_error = LayerError(m_socket->errorString());
                     });
    // Queued: disconnectFromHost() may report synchronously from inside a layer's call.
    QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket, guarded(&ClientSocket::finish),
                     Qt::QueuedConnection);
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        later(&ClientSocket::finish);
        return;
    }
    if (m_socket->bytesAvailable() > 0)
        later(&ClientSocket::readAvailable);
}

std::function<void()> ClientSocket::guarded(void (ClientSocket::*member)()) {
    return [weak = weak_from_this(), member] {
        if (const auto self = weak.lock())
            ((*self).*member)();
    };
}

void ClientSocket::later(void (ClientSocket::*member)()) {
    QMetaObject::invokeMethod(m_socket, guarded(member), Qt::QueuedConnection);
}

void ClientSocket::readAvailable() {
    if (m_finished)
        return;
    const auto self = shared_from_this();
    while (m_socket->bytesAvailable() > 0 && !m_finished && !m_inputPaused) {
        const QByteArray data = m_socket->read(m_socket->bytesAvailable());
        if (data.isEmpty())
            break;
        m_progress->touch();
        if (m_disconnecting)
            continue; // the chain is done with the client
        if (const auto root = m_rootLayer)
            root->input(data);
    }
}

void ClientSocket::write(const QByteArray& data) {
    if (m_disconnecting || m_finished || data.isEmpty())
        return;
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_progress->touch();
    m_socket->write(data);
    if (!m_writeTimer->isActive())
        m_writeTimer->start();
}

void ClientSocket::disconnect() {
    if (m_disconnecting || m_finished)
        return;
    m_disconnecting = true;
    if (m_socket->bytesToWrite() == 0)
        shutdownSending();
    // A client that neither reads nor closes is not waited for long. The timer goes with the
    // socket: one left behind per closed connection would pile up under many short ones.
    QObject::connect(m_lingerTimer, &QTimer::timeout, m_socket, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->m_socket->abort();
    });
    m_lingerTimer->start(lingerMs + (m_socket->bytesToWrite() > 0 ? m_writeTimer->interval() : 0));
}

void ClientSocket::shutdownSending() {
    if (m_sendingShut)
        return;
    m_sendingShut = true;
    const qintptr fd = m_socket->socketDescriptor();
    // The client sees the end now; disconnected() follows once it closes as well.
    if (fd < 0 || ::shutdown(int(fd), SHUT_WR) != 0)
        m_socket->disconnectFromHost();
}

void ClientSocket::abort() {
    if (m_finished)
        return;
    m_disconnecting = true;
    // A zero linger makes the close a reset rather than an orderly end.
    if (const qintptr fd = m_socket->socketDescriptor(); fd >= 0) {
        const linger reset{1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    m_socket->abort();
}

qint64 ClientSocket::unsentBytes() const {
    return m_socket->bytesToWrite();
}

void ClientSocket::whenDrained(std::function<void()> handler) {
    if (m_finished)
        return;
    m_drainHandlers.push_back(std::move(handler));
    if (m_socket->bytesToWrite() <= lowWater)
        QMetaObject::invokeMethod(
            m_socket,
            [weak = weak_from_this()] {
                if (const auto self = weak.lock();
                    self && !self->m_finished && self->m_socket->bytesToWrite() <= lowWater)
                    self->runDrainHandlers();
            },
            Qt::QueuedConnection);
}

void ClientSocket::runDrainHandlers() {
    const auto self = shared_from_this();
    std::vector<std::function<void()>> handlers;
    handlers.swap(m_drainHandlers);
    for (const auto& handler : handlers)
        handler();
}

void ClientSocket::setInputPaused(bool paused) {
    if (m_inputPaused == paused)
        return;
    m_inputPaused = paused;
    // What the socket already holds is read now; the kernel's part follows by readyRead.
    if (!paused && !m_finished)
        later(&ClientSocket::readAvailable);
}

bool ClientSocket::hasBytesWaiting() const {
    if (m_socket->bytesAvailable() > 0 || m_socket->bytesToWrite() > 0)
        return true;
    const qintptr fd = m_socket->socketDescriptor();
    int waiting = 0;
    return fd >= 0 && ::ioctl(int(fd), FIONREAD, &waiting) == 0 && waiting > 0;
}

void ClientSocket::shed(const QString& reason) {
    if (m_finished || m_shed)
        return;
    m_shed = true;
    m_error = LayerError(reason);
    QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
    m_writeTimer->stop();
    m_lingerTimer->stop();
    const qintptr fd = m_socket->socketDescriptor();
    if (m_progress->plainAnswerPending && !m_disconnecting && fd >= 0) {
        HttpHeaderCollection headers;
        headers.append("Content-Type", "text/plain; charset=utf-8");
        const QByteArray answer = HTTPWriter::serializeResponse(503, "Service Unavailable", headers,
                                                                reason.toUtf8() + '\n');
        (void)::send(int(fd), answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
    }
    if (fd >= 0) {
        // What the client sent and nobody will read would turn the close into a reset that
        // can destroy the answer before the client reads it.
        char drain[16 * 1024];
        for (int i = 0; i < 64 && ::recv(int(fd), drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
        }
        ::shutdown(int(fd), SHUT_WR);
    }
    m_socket->abort();
    m_lease.reset();
    // The chain hears of it from the event loop: this may run from inside another
    // connection's call.
    later(&ClientSocket::finish);
}

void ClientSocket::finish() {
    if (m_finished)
        return;
    // Bytes that arrived together with the end still belong to the chain, paused or not.
    m_inputPaused = false;
    if (!m_shed)
        readAvailable();
    m_finished = true;
    m_drainHandlers.clear();
    m_writeTimer->stop();
    m_lingerTimer->stop();
    const auto self = shared_from_this();
    const auto root = m_rootLayer;
    if (root)
        root->close(m_error);
    if (m_onClosed)
        m_onClosed(*this, m_error);
}

} // namespace wendax
