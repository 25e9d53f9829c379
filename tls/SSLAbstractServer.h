#pragma once

#include "Core/Expected.h"
#include "tls/AbstractIO.h"
#include "tls/OpenSSLError.h"
#include "tls/OpenSSLHandles.h"
#include "tls/SSLCtx.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace wendax {

class SecIndentityPool;
class SerialQueue;

// A TLS call failed; `cError` is what SSL_get_error said. `libraryErrors` is the thread's
// error queue captured at the failure (the TLS thread is shared, so it cannot be read later).
struct SSLError {
    int cError = 0;
    QString libraryErrors;
};

// Every way an intercepted TLS connection can end badly.
struct SSLReadFailure {
    int lastReturn = 0;
    QString libraryErrors;
};
using TLSEngineError = std::variant<SSLError, SSLReadFailure, AbstractIO::WriteFailure,
                                    AbstractIO::ReadFailure, OpenSSLError>;

// The printed form: the record's type name with its fields.
QString describe(const TLSEngineError& error);
// The library's error list captured with the error, if any.
QString libraryErrors(const TLSEngineError& error);

class SSLAbstractServerDelegate {
public:
    virtual ~SSLAbstractServerDelegate() = default;
    // A non-empty block of plaintext the client sent.
    virtual void serverDidDecrypt(const QByteArray& data) = 0;
    // A non-empty block of encrypted bytes for the client.
    virtual void serverDidEncrypt(const QByteArray& data) = 0;
    // The connection has ended, cleanly when `error` is empty; reported once.
    virtual void serverDidClose(const std::optional<TLSEngineError>& error) = 0;
    // The handshake has completed; reported once.
    virtual void serverDidCompleteHandshake() {}
    // A block given to feedEncrypted has been worked through; reported once per block,
    // after what it produced.
    virtual void serverDidConsumeEncrypted() {}
    // The engine could not be set up; nothing else is reported after this.
    virtual void serverDidFailToStart(const TLSEngineError& error) { serverDidClose(error); }
    // The TLS queue has taken `count` bytes handed to writePlain and passed their encrypted
    // form on (reported after that serverDidEncrypt).
    virtual void serverDidTakePlain(qint64 count) { (void)count; }
};

// The server side of one intercepted TLS connection over two memory BIOs. Every library call
// runs on the process-wide TLS queue; reports go to the delegate on `delegateQueue`, in the
// order they were produced. Work items and reports hold the engine weakly: once its owner
// lets go, nothing more happens.
class SSLAbstractServer : public SSLCtxDelegate,
                          public std::enable_shared_from_this<SSLAbstractServer> {
public:
    // Returns at once: the library objects are made on the TLS queue, ahead of every later
    // step. Fails here only for what needs no library work (no host, no authority); a later
    // failure is reported as serverDidFailToStart.
    static Expected<std::shared_ptr<SSLAbstractServer>, TLSEngineError>
    make(std::shared_ptr<SecIndentityPool> certPool, const QString& hostName,
         SerialQueue* delegateQueue);
    ~SSLAbstractServer() override;

    // Set by the owner after construction, on `delegateQueue`.
    void setDelegate(std::weak_ptr<SSLAbstractServerDelegate> delegate) {
        m_delegate = std::move(delegate);
    }

    // Plaintext encrypted per turn of the TLS queue at most, so one connection's large
    // transfer cannot hold up the handshakes and small answers of others.
    static constexpr qint64 turnBytes = 256 * 1024;

    void feedEncrypted(const QByteArray& data);
    void writePlain(const QByteArray& data);
    void closeTLS();

    // The host whose identity the connection uses now. Read it on the TLS queue.
    QString hostName() const { return m_hostName; }

    void didReceiveServerName() override;

private:
    struct Handshaking {
        QByteArray pendingServerPlainData;
    };
    struct Done {
        std::optional<TLSEngineError> error;
    };
    struct Active {};
    struct ClosedGracefully {};
    using State = std::variant<Handshaking, Done, Active>;
    using StepError = std::variant<TLSEngineError, ClosedGracefully>;
    using Step = Expected<Ok, StepError>;

    SSLAbstractServer(std::shared_ptr<SecIndentityPool> certPool, QString hostName,
                      SerialQueue* delegateQueue);

    void startWork();
    void feedWork(const QByteArray& data);
    void feedSteps(const QByteArray& data);
    void writeWork(const QByteArray& data);
    void drainOutgoing();
    void reportTaken(qint64 count);
    void closeWork();
    Step handshakeStep();
    Step flushOutput();
    Step readDecrypted();
    void finishTLS(std::optional<StepError> error);
    void queueWrite(QByteArray data);
    template <typename Report> void post(Report report);

    std::weak_ptr<SSLAbstractServerDelegate> m_delegate;
    State m_state = Handshaking{};
    // Plaintext waiting for its turn on the TLS queue (touched there only).
    std::deque<QByteArray> m_outgoing;
    qsizetype m_outgoingOffset = 0;
    bool m_drainPosted = false;
    bool m_closeAfterOutgoing = false;
    ossl::SslPtr m_ssl;
    std::shared_ptr<SecIndentityPool> m_certPool;
    QString m_hostName;
    std::shared_ptr<SSLCtx> m_sslCtx;
    std::optional<AbstractIO> m_readIO;
    std::optional<AbstractIO> m_writeIO;
    SerialQueue* m_delegateQueue = nullptr;
};

} // namespace wendax
