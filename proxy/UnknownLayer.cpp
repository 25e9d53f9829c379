#include "proxy/UnknownLayer.h"

#include "proxy/DescriptorBudget.h"
#include "proxy/ProxyServerCallbacks.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace wendax {

namespace {

// Whether a failed socket got as far as a connection (a TLS failure, a close), as opposed
// to an address that does not answer.
bool reachedServer(const QAbstractSocket& socket) {
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::SocketAddressNotAvailableError:
    case QAbstractSocket::UnsupportedSocketOperationError:
        return false;
    default:
        return true;
    }
}

} // namespace

void UnknownLayer::SocketDeleter::operator()(QSslSocket* socket) const {
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

UnknownLayer::UnknownLayer(WeakLayerIODelegate delegate, int ioTimeout)
    : m_state(Done{}), m_delegate(std::move(delegate)), m_ioTimeout(ioTimeout) {}

UnknownLayer::~UnknownLayer() = default;

std::shared_ptr<UnknownLayer> UnknownLayer::make(const LayerContext& context, const QString& host,
                                                 std::uint16_t port, bool tls,
                                                 WeakLayerIODelegate delegate, int ioTimeout) {
    auto layer = std::make_shared<UnknownLayer>(std::move(delegate), ioTimeout);
    layer->start(context, host, port, tls);
    return layer;
}

QSslSocket* UnknownLayer::socket() const {
    if (const auto* connecting = std::get_if<Connecting>(&m_state))
        return connecting->socket.get();
    if (const auto* connected = std::get_if<Connected>(&m_state))
        return connected->socket.get();
    return nullptr;
}

void UnknownLayer::start(const LayerContext& context, const QString& host, std::uint16_t port,
                         bool tls) {
    Socket socket(new QSslSocket);
    QSslSocket* raw = socket.get();
    raw->setProxy(QNetworkProxy::NoProxy);
    // A relay that stops reading leaves the rest in the kernel, so the server stalls.
    raw->setReadBufferSize(qint64(1) << 20);
    m_readTimer = new QTimer(raw);
    m_readTimer->setSingleShot(true);
    m_readTimer->setInterval(m_ioTimeout);
    m_writeTimer = new QTimer(raw);
    m_writeTimer->setSingleShot(true);
    m_writeTimer->setInterval(m_ioTimeout);
    m_tls = tls;
    m_state = Connecting{QByteArray(), std::move(socket)};

    const std::weak_ptr<UnknownLayer> weak = weak_from_this();
    auto guarded = [weak](void (UnknownLayer::*member)()) {
        return [weak, member] {
            if (const auto self = weak.lock())
                ((*self).*member)();
        };
    };
    QObject::connect(raw, tls ? &QSslSocket::encrypted : &QSslSocket::connected, raw,
                     guarded(&UnknownLayer::upstreamDidConnect));
    QObject::connect(raw, &QSslSocket::readyRead, raw, guarded(&UnknownLayer::upstreamDidRead));
    // Queued: the end is handled after the socket's own signal has returned.
    QObject::connect(raw, &QSslSocket::disconnected, raw,
                     guarded(&UnknownLayer::upstreamDidDisconnect), Qt::QueuedConnection);
    // A failure before or without a connection ends the relay like a disconnect.
    QObject::connect(raw, &QSslSocket::errorOccurred, raw,
                     guarded(&UnknownLayer::upstreamDidDisconnect), Qt::QueuedConnection);
    QObject::connect(raw, &QSslSocket::bytesWritten, raw, [this, raw] {
        if (raw->bytesToWrite() > 0)
            m_writeTimer->start();
        else
            m_writeTimer->stop();
        upstreamDidWrite();
    });
    QObject::connect(raw, &QSslSocket::encryptedBytesWritten, raw, [this, raw] {
        if (raw->encryptedBytesToWrite() + raw->bytesToWrite() > 0)
            m_writeTimer->start();
        else
            m_writeTimer->stop();
        upstreamDidWrite();
    });
    QObject::connect(m_readTimer, &QTimer::timeout, raw, [raw] { raw->abort(); });
    QObject::connect(m_writeTimer, &QTimer::timeout, raw, [raw] { raw->abort(); });

    if (tls) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        const bool verify = !context.callbacks || context.callbacks->verifyUpstreamCert();
        configuration.setPeerVerifyMode(verify ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
        raw->setSslConfiguration(configuration);
    }
    DescriptorBudget& budget = DescriptorBudget::process();
    if (!budget.makeRoom()) {
        m_state = Done{};
        disconnectFrom(m_delegate);
        return;
    }
    // Counted for as long as the socket lives, also when it flushes after the relay.
    new DescriptorLeaseHolder(budget.lease(), raw);
    m_attempts = new ConnectAttempts(raw);
    m_attempts->start(
        host,
        [raw, tls, host, port](const QHostAddress& address) {
            // The target name goes out as SNI and, when verifying, is checked against the
            // certificate.
            if (tls)
                raw->connectToHostEncrypted(address.toString(), port, host);
            else
                raw->connectToHost(address, port);
        },
        [weak](const QString&) {
            if (const auto self = weak.lock())
                self->upstreamDidDisconnect();
        });
}

void UnknownLayer::writeUpstream(const QByteArray& data) {
    QSslSocket* raw = socket();
    if (!raw || data.isEmpty())
        return;
    raw->write(data);
    if (!m_writeTimer->isActive())
        m_writeTimer->start();
    if (!m_clientPaused &&
        raw->bytesToWrite() + raw->encryptedBytesToWrite() > LayerIODelegate::highWater) {
        m_clientPaused = true;
        if (const auto io = m_delegate.lock())
            io->setInputPaused(true);
    }
}

void UnknownLayer::upstreamDidWrite() {
    QSslSocket* raw = socket();
    if (!m_clientPaused || !raw ||
        raw->bytesToWrite() + raw->encryptedBytesToWrite() > LayerIODelegate::lowWater)
        return;
    m_clientPaused = false;
    if (const auto io = m_delegate.lock())
        io->setInputPaused(false);
}

void UnknownLayer::input(const QByteArray& data) {
    if (auto* connecting = std::get_if<Connecting>(&m_state)) {
        connecting->head.append(data);
        return;
    }
    if (std::holds_alternative<Connected>(m_state))
        writeUpstream(data);
}

void UnknownLayer::upstreamDidConnect() {
    auto* connecting = std::get_if<Connecting>(&m_state);
    if (!connecting)
        return;
    const QByteArray head = std::move(connecting->head);
    m_state = Connected{std::move(connecting->socket)};
    writeUpstream(head);
    m_readTimer->start();
    if (socket()->bytesAvailable() > 0)
        upstreamDidRead();
}

void UnknownLayer::upstreamDidRead() {
    relayUpstream(false);
}

void UnknownLayer::relayUpstream(bool evenIfPaused) {
    auto* connected = std::get_if<Connected>(&m_state);
    if (!connected || (m_upstreamPaused && !evenIfPaused))
        return;
    const auto self = shared_from_this();
    QSslSocket* raw = connected->socket.get();
    m_readTimer->start();
    const QByteArray data = raw->readAll();
    if (!data.isEmpty())
        writeTo(m_delegate, data);
    if (m_upstreamPaused || !isCongested(m_delegate))
        return;
    // The client is slow: leave the server's bytes where they are until it has caught up.
    m_upstreamPaused = true;
    m_readTimer->stop();
    if (const auto io = m_delegate.lock())
        io->whenDrained([weak = weak_from_this()] {
            const auto layer = weak.lock();
            if (!layer)
                return;
            layer->m_upstreamPaused = false;
            layer->relayUpstream(false);
        });
}

void UnknownLayer::upstreamDidDisconnect() {
    if (std::holds_alternative<Done>(m_state))
        return;
    const auto self = shared_from_this();
    // A name may have another address that answers.
    if (const auto* connecting = std::get_if<Connecting>(&m_state);
        connecting && !reachedServer(*connecting->socket) && m_attempts->next())
        return;
    // What the server sent just before it closed still goes to the client.
    if (std::holds_alternative<Connected>(m_state))
        relayUpstream(true);
    m_state = Done{};
    disconnectFrom(m_delegate);
}

void UnknownLayer::close(const std::optional<LayerError>&) {
    Socket socket;
    QByteArray head;
    bool connected = false;
    if (auto* connecting = std::get_if<Connecting>(&m_state)) {
        socket = std::move(connecting->socket);
        head = std::move(connecting->head);
    } else if (auto* established = std::get_if<Connected>(&m_state)) {
        socket = std::move(established->socket);
        connected = true;
    }
    m_state = Done{};
    if (!socket || (!connected && head.isEmpty()))
        return; // nothing of the client's is waiting: the deleter aborts

    // Deliver what the client sent before it went away, then close, within a bound.
    QSslSocket* raw = socket.release();
    QObject::disconnect(raw, nullptr, nullptr, nullptr);
    auto drop = [raw] {
        raw->abort();
        raw->deleteLater();
    };
    QObject::connect(raw, &QSslSocket::disconnected, raw, &QObject::deleteLater);
    QObject::connect(raw, &QSslSocket::errorOccurred, raw, drop, Qt::QueuedConnection);
    // A child of the socket, so it goes with it: a timer left behind per closed tunnel would
    // pile up under many short ones.
    auto* bound = new QTimer(raw);
    bound->setSingleShot(true);
    QObject::connect(bound, &QTimer::timeout, raw, drop);
    bound->start(flushOnCloseMs);
    if (connected) {
        raw->disconnectFromHost();
        return;
    }
    QObject::connect(raw, m_tls ? &QSslSocket::encrypted : &QSslSocket::connected, raw,
                     [raw, head] {
                         raw->write(head);
                         raw->disconnectFromHost();
                     });
}

} // namespace wendax
