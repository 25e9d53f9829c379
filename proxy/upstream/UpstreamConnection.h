#pragma once

#include "proxy/DescriptorBudget.h"
#include "proxy/HostResolver.h"
#include "proxy/UniqueFd.h"
#include "proxy/upstream/HTTPRequestError.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QSslError>
#include <QString>

#include <memory>
#include <optional>

class QSslSocket;

namespace wendax {

// Where an upstream connection leads: the origin, and the HTTP proxy it goes through.
struct UpstreamEndpoint {
    bool tls = false;
    QString host; // without IPv6 brackets
    quint16 port = 0;
    QString proxyHost; // empty: direct
    quint16 proxyPort = 0;
    bool verifyTLS = true;
    bool tunnel = false; // through the proxy by CONNECT also without TLS (WebSocket)

    bool viaProxy() const { return !proxyHost.isEmpty(); }
    QString poolKey() const;
    QByteArray authority() const; // host:port, IPv6 in brackets
};

// One upstream TCP or TLS connection on the engine thread: connects directly or through
// an HTTP proxy (a CONNECT tunnel for TLS), to each address of the name in turn, runs the
// TLS handshake with SNI, and then passes the socket's events to whoever uses it at the
// moment. A connection that finds no descriptor within the engine's budget fails.
class UpstreamConnection : public QObject {
    Q_OBJECT
public:
    class Client {
    public:
        virtual void connectionReady(UpstreamConnection& connection) = 0;
        virtual void connectionFailed(UpstreamConnection& connection,
                                      const HTTPRequestError& error) = 0;
        virtual void connectionReadable(UpstreamConnection& connection) = 0;
        virtual void connectionBytesWritten(UpstreamConnection& connection, qint64 bytes) = 0;
        // The peer closed or the connection broke after it was ready.
        virtual void connectionClosed(UpstreamConnection& connection) = 0;

    protected:
        ~Client() = default;
    };

    explicit UpstreamConnection(UpstreamEndpoint endpoint);
    ~UpstreamConnection() override;

    const UpstreamEndpoint& endpoint() const { return m_endpoint; }
    void setClient(Client* client) { m_client = client; }
    Client* client() const { return m_client; }

    void open();
    bool isReady() const { return m_phase == Phase::Ready; }
    bool isClosed() const { return m_phase == Phase::Closed; }
    // While a request body goes out, keeps a second descriptor of the socket: a server that
    // answers early and closes makes the next write fail, and the socket then drops the
    // answer unread with its own descriptor. Plain connections only; off by default.
    void watchForEarlyAnswer(bool watch);
    // Requests this connection has carried to their end, for the retry rule.
    int completedRequests() const { return m_completedRequests; }
    void markRequestCompleted() { ++m_completedRequests; }

    QByteArray readAll();
    QByteArray read(qint64 maxSize);
    qint64 bytesAvailable() const;
    void write(const QByteArray& bytes);
    // Bytes written and not yet handed to the kernel (before encryption and after).
    qint64 bytesToWrite() const;
    // What the socket takes from the kernel ahead of its reader: a reader that stops
    // reading makes the server stall instead of the proxy's memory grow.
    static constexpr qint64 readBufferSize = qint64(1) << 20;
    void close();
    // Closes once the bytes written so far have left, then deletes itself; the owner lets
    // go of it after this call.
    void closeAfterWritingAndDelete();

private:
    enum class Phase { Idle, Connecting, ProxyTunnel, Handshaking, Ready, Closed };
    void onConnected();
    void onReadyRead();
    void onError();
    void onDisconnected();
    void onEncrypted();
    // Takes what the server sent before the connection broke off the socket, which is about
    // to drop it: an answer that came ahead of the reset of a refused upload.
    void keepUnreadBytes();
    void connectWhenThereIsRoom();
    void startTLS();
    void fail(HTTPRequestError error);
    HTTPRequestError socketError() const;
    QString where() const; // the origin or the upstream proxy, for error texts

    UpstreamEndpoint m_endpoint;
    std::unique_ptr<QSslSocket> m_socket;
    DescriptorBudget::Lease m_lease;
    ConnectAttempts* m_attempts; // a child
    Client* m_client = nullptr;
    Phase m_phase = Phase::Idle;
    QDeadlineTimer m_roomDeadline;
    QByteArray m_tunnelReply;
    QList<QSslError> m_sslErrors;
    UniqueFd m_watch;
    QByteArray m_unread; // kept by keepUnreadBytes, read before the socket's own
    int m_completedRequests = 0;
};

} // namespace wendax
