/*
 * Runs a scripted HTTP origin, plain or TLS, on a loopback port, with setup and teardown both
 * going through m_queue.sync. Each accepted connection buffers incoming bytes, splits off complete
 * requests by their Content-Length, and records each one under the connection's number. It then
 * sends the handler's reply steps, each after an optional delay, and closes the connection
 * afterwards if asked. Counters and the request list live in a shared State behind one mutex, so
 * the test's getters read them alongside the server's updates.
 */
#include "tests/support/RawOrigin.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace wendax::test {

// Shared with the server's lambdas; the mutex guards requests and the three counters, while
// handler and server are set before any connection arrives.
struct RawOrigin::State {
    Handler handler;
    std::unique_ptr<QTcpServer> server;
    mutable std::mutex mutex;
    std::vector<Request> requests;
    // accepted numbers connections from 1; open rises on accept and falls on disconnect, and
    // maxOpen keeps the highest value open ever reached.
    int accepted = 0;
    int open = 0;
    int maxOpen = 0;
};

QByteArray RawOrigin::Request::headerBlock() const {
    // Skips the request line: for "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the block is "Host: a\r\n",
    // keeping the last header's line ending.
    const qsizetype start = bytes.indexOf("\r\n") + 2;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    return bytes.mid(start, end + 2 - start);
}

namespace {

// Length of the first whole request in `buffer`, or 0 when it is not complete yet.
qsizetype completeRequestLength(const QByteArray& buffer) {
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return 0;
    qsizetype bodyLength = 0;
    // Only the head is scanned; the last Content-Length line wins, and without one the body length
    // is 0.
    for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // mid(15) skips the 15 characters of "content-length:".
        if (trimmed.toLower().startsWith("content-length:"))
            bodyLength = trimmed.mid(15).trimmed().toLongLong();
    }
    const qsizetype total = headEnd + 4 + bodyLength;
    // For example, a head whose CRLFCRLF starts at index 36 with Content-Length 5 needs 45 bytes;
    // with 44 buffered, the answer is 0.
    return buffer.size() >= total ? total : 0;
}

// Sends the steps one after another, each after its own delay, by recursing from inside the send;
// the QPointer turns a deleted socket into a silent stop.
void sendSteps(QPointer<QTcpSocket> socket, std::vector<RawOrigin::Step> steps, size_t index,
               bool close) {
    if (!socket)
        return;
    if (index == steps.size()) {
        if (close)
            socket->disconnectFromHost();
        return;
    }
    const int delay = steps[index].delayMs;
    auto send = [socket, steps, index, close]() {
        if (!socket)
            return;
        socket->write(steps[index].bytes);
        sendSteps(socket, steps, index + 1, close);
    };
    // A delayed step runs on a timer whose context is the socket, so it is dropped if the socket
    // is destroyed first; a zero delay sends at once within the same call.
    if (delay > 0)
        QTimer::singleShot(delay, socket, send);
    else
        send();
}

} // namespace

RawOrigin::RawOrigin(Handler handler, std::optional<TLSIdentity> tls)
    : m_state(std::make_shared<State>()) {
    m_state->handler = std::move(handler);
    // The server is created, bound and wired inside the sync call, so m_port is set before the
    // constructor returns.
    m_queue.sync([this, &tls] {
        State* state = m_state.get();
        if (tls) {
            auto server = std::make_unique<QSslServer>();
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(QSslCertificate(tls->certificatePem));
            // The key is read as an RSA key in PEM form.
            configuration.setPrivateKey(QSslKey(tls->keyPem, QSsl::Rsa));
            server->setSslConfiguration(configuration);
            state->server = std::move(server);
        } else {
            state->server = std::make_unique<QTcpServer>();
        }
        // Port 0 lets the system choose a free port.
        state->server->listen(QHostAddress::LocalHost, 0);
        m_port = state->server->serverPort();
        // A TLS connection is pending once its handshake is done.
        QObject::connect(state->server.get(), &QTcpServer::pendingConnectionAvailable, [state] {
            // Drains every pending connection in one signal, since several may be ready at once.
            while (QTcpSocket* socket = state->server->nextPendingConnection()) {
                int number = 0;
                {
                    const std::lock_guard lock(state->mutex);
                    number = ++state->accepted;
                    state->maxOpen = std::max(state->maxOpen, ++state->open);
                }
                // Each connection has its own buffer, held by its readyRead lambda, so a partial
                // request survives until the next read.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [state, socket] {
                    {
                        const std::lock_guard lock(state->mutex);
                        --state->open;
                    }
                    // deleteLater is used because the socket is still emitting the signal being
                    // handled.
                    socket->deleteLater();
                });
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [state, socket, buffer, number] {
                                     *buffer += socket->readAll();
                                     // Several pipelined requests in one read are handled in turn;
                                     // leftover bytes wait for the next readyRead.
                                     while (const qsizetype n = completeRequestLength(*buffer)) {
                                         Request request{number, buffer->left(n)};
                                         buffer->remove(0, n);
                                         {
                                             const std::lock_guard lock(state->mutex);
                                             // The request is recorded before the handler runs, so
                                             // requests() shows it while its reply is still being
                                             // sent.
                                             state->requests.push_back(request);
                                         }
                                         // The handler runs outside the lock.
                                         Reply reply = state->handler(request);
                                         sendSteps(socket, std::move(reply.steps), 0, reply.close);
                                     }
                                 });
            }
        });
    });
}

RawOrigin::~RawOrigin() {
    // The server is destroyed through m_queue.sync, the same way it was created.
    m_queue.sync([this] { m_state->server.reset(); });
}

std::vector<RawOrigin::Request> RawOrigin::requests() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

int RawOrigin::connectionsAccepted() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->accepted;
}

int RawOrigin::maxOpenConnections() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->maxOpen;
}

int RawOrigin::openConnections() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->open;
}

} // namespace wendax::test
