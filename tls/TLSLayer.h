#pragma once

#include "proxy/Layer.h"
#include "proxy/LayerContext.h"
#include "proxy/LayerIODelegate.h"
#include "tls/SSLAbstractServer.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace wendax {

// Terminates TLS inside a decrypted CONNECT tunnel: encrypted client bytes go through a TLS
// server engine with a certificate for the tunnel's host, and the plaintext goes to an inner
// TCP layer marked as TLS, so the traffic inside is recorded with "https"/"wss" URLs. To the
// inner layers it is the client side: what they write is encrypted, and their disconnect
// closes TLS cleanly. Everything here runs on the connection's queue.
class TLSLayer final : public Layer,
                       public LayerIODelegate,
                       public SSLAbstractServerDelegate,
                       public std::enable_shared_from_this<TLSLayer> {
public:
    // Never fails: a layer whose engine could not be made stays done and has already asked
    // the client side to disconnect.
    static std::shared_ptr<TLSLayer> make(const LayerContext& context, const QString& host,
                                          std::uint16_t port, WeakLayerIODelegate delegate);

    // Layer, for the tunnel: encrypted bytes from the client, and the client's end.
    void input(const QByteArray& data) override;
    void close(const std::optional<LayerError>& error) override;

    // LayerIODelegate, for the inner layer: plaintext for the client, and its end.
    void write(const QByteArray& data) override;
    void disconnect() override;
    // No close alert: the client must not take a cut-off response for a whole one.
    void abort() override;
    // Plaintext not yet encrypted counts with what the client socket has not sent.
    qint64 unsentBytes() const override;
    void whenDrained(std::function<void()> handler) override;
    void setInputPaused(bool paused) override;

    // SSLAbstractServerDelegate, for the engine.
    void serverDidDecrypt(const QByteArray& data) override;
    void serverDidEncrypt(const QByteArray& data) override;
    void serverDidClose(const std::optional<TLSEngineError>& error) override;
    void serverDidCompleteHandshake() override;
    void serverDidConsumeEncrypted() override;
    void serverDidFailToStart(const TLSEngineError& error) override;
    void serverDidTakePlain(qint64 count) override;

    bool isDecrypting() const { return std::holds_alternative<Decrypting>(m_state); }

private:
    struct Decrypting {
        std::shared_ptr<SSLAbstractServer> abstractTLS;
        std::shared_ptr<Layer> nextLayer;
    };
    struct Done {};

    TLSLayer(QString host, WeakLayerIODelegate delegate);
    void start(const LayerContext& context, std::uint16_t port);
    void reportStartFailure(const TLSEngineError& error);
    void checkDrained();
    // Work for this connection waits on the TLS queue: bytes from the client not yet worked
    // through (the handshake's included), or bytes for it not yet encrypted.
    bool busy() const;

    std::variant<Done, Decrypting> m_state;
    QString m_host;
    WeakLayerIODelegate m_delegate;
    std::shared_ptr<ClientProgress> m_progress; // the client connection's
    qint64 m_plainInFlight = 0;                 // handed to the engine, not yet encrypted
    int m_encryptedInFlight = 0; // blocks handed to the engine, not yet worked through
    std::vector<std::function<void()>> m_drainHandlers;
    bool m_waitingForClient = false; // a drain handler is registered with the client side
};

} // namespace wendax
