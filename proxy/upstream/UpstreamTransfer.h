#pragma once

#include "Core/HTTPHead.h"
#include "proxy/Deadline.h"
#include "proxy/upstream/HTTPRequestError.h"
#include "proxy/upstream/ResponseParser.h"
#include "proxy/upstream/StreamInflater.h"
#include "proxy/upstream/UpstreamConnection.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <memory>
#include <optional>
#include <variant>

class QTimer;

namespace wendax {

class ConnectionPool;
class HTTPRequest;
class HTTPRequestDelegate;

// The work behind one HTTPRequest: waits for a connection of the pool, writes the
// framed request, reads and decodes the response and tells the request's delegate.
// The inactivity deadline runs from the grant of a connection on; the wait for one has
// its own, longer bound, and so has a response head from its first byte to its end. A
// kept-alive connection that closes or breaks before any byte of the answer is left for a
// new one, once, when the request cannot have taken effect or may be repeated.
class UpstreamTransfer final : public std::enable_shared_from_this<UpstreamTransfer>,
                               public UpstreamConnection::Client {
public:
    struct Plan {
        UpstreamEndpoint endpoint;
        QByteArray head; // request line and headers, framed
        QByteArray body; // shared with the caller, not copied
        qint64 headSize = 0;
        qint64 bodySize = 0;
        bool headRequest = false;
        bool idempotent = false;
    };

    UpstreamTransfer(std::shared_ptr<ConnectionPool> pool, Plan plan);
    ~UpstreamTransfer();

    // Binds the request and starts from the event loop, not from within this call.
    void begin(std::weak_ptr<HTTPRequest> request);
    // The request was released: stop, drop the connection, tell nobody.
    void cancel();
    // While paused nothing more is read from the connection and the inactivity timer rests.
    void setReadingPaused(bool paused);

    // Request bytes in the socket's buffer at most: the body goes out as the server takes it.
    static constexpr qint64 uploadWindow = qint64(1) << 20;

private:
    struct Queued {
        quint64 ticket = 0;
    };
    struct Connecting {
        UpstreamConnection* connection;
    };
    struct Exchanging {
        UpstreamConnection* connection;
        std::unique_ptr<ResponseParser> parser;
        std::shared_ptr<StreamInflater> inflater;
        qint64 queued = 0; // request bytes handed to the socket
        qint64 written = 0;
        qint64 received = 0; // body bytes as they came off the wire
        qint64 expected = -1;
        bool headDelivered = false;
        bool bodyRefused = false; // an error answer came before the whole body was sent
    };
    struct Finished {};
    using State = std::variant<std::monostate, Queued, Connecting, Exchanging, Finished>;

    void start();
    void acquire(bool fresh);
    void granted(UpstreamConnection& connection);
    void beginExchange(UpstreamConnection& connection);
    void writeRequest(UpstreamConnection& connection);
    void readResponse(UpstreamConnection& connection);
    void handleClose(UpstreamConnection& connection);
    bool mayRetry(const Exchanging& exchange) const;
    void retryOnNewConnection(UpstreamConnection& connection);
    void process(ResponseParser::Result result);
    bool deliverHead(const ResponseHeadLines& lines);
    bool deliverBody(QByteArrayView wireBytes);
    void succeed();
    void fail(HTTPRequestError error);
    void restartTimer();
    // Bounds a head that arrives over several reads as a whole.
    void watchHead();
    // Calls the delegate when the request is still wanted; false once it was released.
    template <typename Call> bool notify(Call&& call);

    void connectionReady(UpstreamConnection& connection) override;
    void connectionFailed(UpstreamConnection& connection, const HTTPRequestError& error) override;
    void connectionReadable(UpstreamConnection& connection) override;
    void connectionBytesWritten(UpstreamConnection& connection, qint64 bytes) override;
    void connectionClosed(UpstreamConnection& connection) override;

    std::shared_ptr<ConnectionPool> m_pool;
    Plan m_plan;
    std::weak_ptr<HTTPRequest> m_request;
    std::unique_ptr<QTimer> m_timer;
    Deadline m_headDeadline;
    int m_inactivityMs;
    int m_queueMs;
    qint64 m_reportedSent = 0; // upload progress told, kept across a retry
    QElapsedTimer m_lastActivity;
    QByteArray m_readBuffer; // the read being parsed
    bool m_timerWaitsForQueue = false;
    State m_state;
    bool m_cancelled = false;
    bool m_retried = false;
    bool m_readingPaused = false;
    bool m_closedWhilePaused = false;
};

} // namespace wendax
