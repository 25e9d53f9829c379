#include "tls/TLSLayer.h"

#include "proxy/TCPLayer.h"
#include "proxy/TunnelTarget.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace wendax {

namespace {
void printLine(std::FILE* stream, const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stream);
    std::fflush(stream);
}
} // namespace

TLSLayer::TLSLayer(QString host, WeakLayerIODelegate delegate)
    : m_host(std::move(host)), m_delegate(std::move(delegate)) {}

std::shared_ptr<TLSLayer> TLSLayer::make(const LayerContext& context, const QString& host,
                                         std::uint16_t port, WeakLayerIODelegate delegate) {
    std::shared_ptr<TLSLayer> layer(new TLSLayer(host, std::move(delegate)));
    layer->start(context, port);
    return layer;
}

void TLSLayer::reportStartFailure(const TLSEngineError& error) {
    printLine(stdout, QStringLiteral("cannot initiate abstractTLS ") + describe(error));
    disconnectFrom(m_delegate);
}

void TLSLayer::start(const LayerContext& context, std::uint16_t port) {
    // Does not wait for the TLS queue: the engine's library objects are made there, ahead
    // of the client's first bytes.
    auto engine = SSLAbstractServer::make(context.certPool, m_host, context.queue);
    if (!engine) {
        reportStartFailure(engine.error());
        return;
    }
    (*engine)->setDelegate(weak_from_this());
    // Its work may wait its turn on the TLS queue: a connection is busy while it does.
    m_progress = context.progress;
    if (m_progress)
        m_progress->busy = [weak = weak_from_this()] {
            const auto self = weak.lock();
            return self && self->busy();
        };
    auto next = TCPLayer::make(context, TunnelTarget{m_host, port}, true,
                               std::static_pointer_cast<LayerIODelegate>(shared_from_this()));
    m_state = Decrypting{*engine, std::move(next)};
}

void TLSLayer::input(const QByteArray& data) {
    if (const auto* decrypting = std::get_if<Decrypting>(&m_state)) {
        ++m_encryptedInFlight;
        decrypting->abstractTLS->feedEncrypted(data);
    }
}

bool TLSLayer::busy() const {
    // A handshake that waits for the client's next flight waits on the client, not on the
    // queue: a client that stalls in it may be let go like any other idle one.
    return std::holds_alternative<Decrypting>(m_state) &&
           (m_encryptedInFlight > 0 || m_plainInFlight > 0);
}

void TLSLayer::serverDidConsumeEncrypted() {
    m_encryptedInFlight = std::max(0, m_encryptedInFlight - 1);
}

void TLSLayer::close(const std::optional<LayerError>& error) {
    auto* decrypting = std::get_if<Decrypting>(&m_state);
    if (!decrypting)
        return;
    // The socket is gone: no close alert, the engine goes with the state.
    const auto self = shared_from_this();
    const auto next = decrypting->nextLayer;
    next->close(error);
    m_state = Done{};
    m_drainHandlers.clear();
}

void TLSLayer::write(const QByteArray& data) {
    if (const auto* decrypting = std::get_if<Decrypting>(&m_state)) {
        if (m_progress)
            m_progress->touch();
        m_plainInFlight += data.size();
        decrypting->abstractTLS->writePlain(data);
    }
}

qint64 TLSLayer::unsentBytes() const {
    const auto io = m_delegate.lock();
    return m_plainInFlight + (io ? io->unsentBytes() : 0);
}

void TLSLayer::whenDrained(std::function<void()> handler) {
    if (!std::holds_alternative<Decrypting>(m_state))
        return;
    m_drainHandlers.push_back(std::move(handler));
    QTimer::singleShot(0, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->checkDrained();
    });
}

void TLSLayer::checkDrained() {
    if (m_drainHandlers.empty() || !std::holds_alternative<Decrypting>(m_state))
        return;
    if (unsentBytes() > lowWater) {
        // The engine's part is told by serverDidTakePlain; the socket's part by the socket.
        const auto io = m_delegate.lock();
        if (!m_waitingForClient && io && io->unsentBytes() > lowWater) {
            m_waitingForClient = true;
            io->whenDrained([weak = weak_from_this()] {
                if (const auto self = weak.lock()) {
                    self->m_waitingForClient = false;
                    self->checkDrained();
                }
            });
        }
        return;
    }
    const auto self = shared_from_this();
    std::vector<std::function<void()>> handlers;
    handlers.swap(m_drainHandlers);
    for (const auto& handler : handlers)
        handler();
}

void TLSLayer::setInputPaused(bool paused) {
    if (const auto io = m_delegate.lock())
        io->setInputPaused(paused);
}

void TLSLayer::serverDidTakePlain(qint64 count) {
    m_plainInFlight = std::max<qint64>(0, m_plainInFlight - count);
    checkDrained();
}

void TLSLayer::serverDidCompleteHandshake() {
    if (m_progress)
        m_progress->touch();
}

void TLSLayer::serverDidFailToStart(const TLSEngineError& error) {
    auto* decrypting = std::get_if<Decrypting>(&m_state);
    if (!decrypting)
        return;
    const auto self = shared_from_this();
    const auto next = decrypting->nextLayer;
    m_state = Done{};
    m_drainHandlers.clear();
    // Nothing was decrypted, so the inner layer has nothing to report.
    next->close(std::nullopt);
    reportStartFailure(error);
}

void TLSLayer::disconnect() {
    if (const auto* decrypting = std::get_if<Decrypting>(&m_state))
        decrypting->abstractTLS->closeTLS();
}

void TLSLayer::abort() {
    if (!std::holds_alternative<Decrypting>(m_state))
        return;
    const auto self = shared_from_this();
    m_state = Done{};
    abortFrom(m_delegate);
}

void TLSLayer::serverDidDecrypt(const QByteArray& data) {
    const auto* decrypting = std::get_if<Decrypting>(&m_state);
    if (!decrypting)
        return;
    const auto self = shared_from_this();
    const auto next = decrypting->nextLayer;
    next->input(data);
}

void TLSLayer::serverDidEncrypt(const QByteArray& data) {
    // After the socket has gone there is no one to write to.
    if (std::holds_alternative<Decrypting>(m_state))
        writeTo(m_delegate, data);
}

void TLSLayer::serverDidClose(const std::optional<TLSEngineError>& error) {
    const auto* decrypting = std::get_if<Decrypting>(&m_state);
    if (!decrypting)
        return;
    const auto self = shared_from_this();
    const auto next = decrypting->nextLayer;
    std::optional<LayerError> layerError;
    if (error)
        layerError.emplace(describe(*error));
    next->close(layerError);
    disconnectFrom(m_delegate);
    if (error) {
        printLine(stdout, QStringLiteral("tls error host: ") + m_host);
        // Captured on the TLS thread when the failure happened; this thread's queue is unrelated.
        const QString errors = libraryErrors(*error);
        if (!errors.isEmpty()) {
            std::fputs(errors.toUtf8().constData(), stderr);
            std::fflush(stderr);
        }
    }
}

} // namespace wendax
