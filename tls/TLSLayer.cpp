#include "tls/TLSLayer.h"

#include "proxy/TCPLayer.h"
#include "proxy/TunnelTarget.h"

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

void TLSLayer::start(const LayerContext& context, std::uint16_t port) {
    auto engine = SSLAbstractServer::make(context.certPool, m_host, context.queue);
    if (!engine) {
        printLine(stdout,
                  QStringLiteral("cannot initiate abstractTLS ") + describe(engine.error()));
        disconnectFrom(m_delegate);
        return;
    }
    (*engine)->setDelegate(weak_from_this());
    auto next = TCPLayer::make(context, TunnelTarget{m_host, port}, true,
                               std::static_pointer_cast<LayerIODelegate>(shared_from_this()));
    m_state = Decrypting{*engine, std::move(next)};
}

void TLSLayer::input(const QByteArray& data) {
    if (const auto* decrypting = std::get_if<Decrypting>(&m_state))
        decrypting->abstractTLS->feedEncrypted(data);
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
}

void TLSLayer::write(const QByteArray& data) {
    if (const auto* decrypting = std::get_if<Decrypting>(&m_state))
        decrypting->abstractTLS->writePlain(data);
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
