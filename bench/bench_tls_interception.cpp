// Intercepted HTTPS requests per second, one new TLS connection per request, 20 client
// connections at a time: through Wendax (CONNECT, TLS to Wendax, decrypted and forwarded to
// the origin) against the same client talking TLS straight to the origin. Needs node and the
// npm test peers (scripts/setup). Loopback only.
#include "Core/SerialExecutor.h"
#include "Core/SerialQueue.h"
#include "proxy/ProxyServer.h"
#include "tls/CertificateAuthority.h"
#include "tls/OpenSSLHandles.h"
#include "tls/TLSInterception.h"

#include "tests/support/EngineDoubles.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace wendax;

namespace {

// This many client threads send requests at the same time.
constexpr int clientConnections = 20;
// In each iteration the threads share this many requests through one counter, so each thread
// handles about ten.
constexpr int requestsPerIteration = 200;

// Holds the origin process, the proxy and their ports for the life of main; the destruction order
// follows from the declaration order.
struct Environment {
    QTemporaryDir dir;
    std::unique_ptr<QProcess> origin;
    quint16 originPort = 0;
    std::unique_ptr<SerialQueue> queue;
    std::shared_ptr<test::FixedCallbacks> callbacks;
    std::shared_ptr<test::RecordingDelegate> reports;
    std::unique_ptr<ProxyServer> proxy;
    quint16 proxyPort = 0;
};
// Set in main before any benchmark runs, and read by every client thread.
Environment* env = nullptr;

// Returns true only when the file opens and every byte is written.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool setUp(Environment& e) {
    // Installed before the proxy is created, so the proxy is able to decrypt tunnels.
    installTLSInterception();
    const auto originCA = makeCACertificate(QStringLiteral("Origin CA"), QStringLiteral("Origin"));
    // The origin's leaf certificate for localhost is signed by its own CA, which is separate from
    // the proxy's, and is written as PEM for node.
    const auto leaf = makeLeafCertificate(QStringLiteral("localhost"), *originCA);
    const QString cert = e.dir.filePath(QStringLiteral("cert.pem"));
    const QString key = e.dir.filePath(QStringLiteral("key.pem"));
    if (!writeFile(cert, leaf->cert->pemData().value()) ||
        !writeFile(key, leaf->key->pemData().value()))
        return false;
    e.origin = std::make_unique<QProcess>();
    e.origin->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The node origin gets the certificate and key paths as its arguments.
    e.origin->start(
        QStringLiteral("node"),
        {QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/tls/https_origin.js"), cert, key});
    // Waits up to 10 s for the origin to start and again for its first output.
    if (!e.origin->waitForStarted(10000) || !e.origin->waitForReadyRead(10000))
        return false;
    // The first output line is the origin's port; if it is not a number it gives 0, and setUp then
    // returns false.
    e.originPort = static_cast<quint16>(e.origin->readLine().trimmed().toUInt());

    e.queue = std::make_unique<SerialQueue>(QStringLiteral("ProxyServer delegate queue"));
    e.callbacks = std::make_shared<test::FixedCallbacks>();
    // The proxy issues certificates to clients under this separate CA.
    e.callbacks->ca =
        makeCACertificate(QStringLiteral("Wendax CA"), QStringLiteral("Wendax CA")).value();
    e.callbacks->decrypt = true;
    // With verification off, the proxy accepts the origin's certificate, which was signed by a CA
    // the proxy does not know.
    e.callbacks->verify = false;
    e.reports = std::make_shared<test::RecordingDelegate>();
    auto created = ProxyServer::create(e.callbacks, *e.queue, e.reports);
    if (!created)
        return false;
    e.proxy = std::move(created).value();
    e.proxyPort = e.proxy->serverPort();
    return e.originPort != 0;
}

// Returns -1 when the connection fails. TCP_NODELAY keeps small handshake writes from being
// delayed.
int connectLoopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads one byte at a time so that nothing past the blank line is consumed, because the TLS
// handshake that follows must stay in the socket for OpenSSL.
bool readHead(int fd) {
    QByteArray head;
    char c;
    while (!head.endsWith("\r\n\r\n")) {
        if (::read(fd, &c, 1) != 1)
            return false;
        head.append(c);
    }
    // Only a 200 answer to CONNECT counts as a tunnel.
    return head.startsWith("HTTP/1.1 200");
}

// One request on a new connection; true when the origin's answer came back.
bool oneRequest(SSL_CTX* ctx, bool viaProxy) {
    const int fd = connectLoopback(viaProxy ? env->proxyPort : env->originPort);
    if (fd < 0)
        return false;
    if (viaProxy) {
        const QByteArray connect =
            QStringLiteral("CONNECT localhost:%1 HTTP/1.1\r\nHost: localhost:%1\r\n\r\n")
                .arg(env->originPort)
                .toLatin1();
        if (::write(fd, connect.constData(), connect.size()) != connect.size() || !readHead(fd)) {
            ::close(fd);
            return false;
        }
    }
    // Ownership of the SSL object is held by ssl, while the socket itself is closed by hand below.
    ossl::SslPtr ssl(SSL_new(ctx));
    SSL_set_fd(ssl.get(), fd);
    SSL_set_tlsext_host_name(ssl.get(), "localhost");
    // This handshake is made with the proxy when viaProxy is true, and with the origin otherwise.
    bool ok = SSL_connect(ssl.get()) == 1;
    if (ok) {
        // Connection: close lets the read loop below end when the origin closes, having collected
        // the whole response.
        const QByteArray request = QStringLiteral("GET /x HTTP/1.1\r\nHost: localhost:%1\r\n"
                                                  "Connection: close\r\n\r\n")
                                       .arg(env->originPort)
                                       .toLatin1();
        ok = SSL_write(ssl.get(), request.constData(), int(request.size())) > 0;
        QByteArray response;
        char buffer[4096];
        for (int n; ok && (n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;)
            response.append(buffer, n);
        // The request succeeds only on a 200 status whose body ends with "origin GET /x".
        ok = ok && response.startsWith("HTTP/1.1 200") && response.endsWith("origin GET /x");
    }
    // The shutdown is sent once, without waiting for the peer's reply, before the socket is
    // closed.
    SSL_shutdown(ssl.get());
    ::close(fd);
    return ok;
}

void runRequests(benchmark::State& state, bool viaProxy) {
    // One context is shared by all client threads; verification is off because the client trusts
    // neither CA.
    ossl::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF); // a full handshake each time
    std::atomic<long> failures{0};
    for (auto _ : state) {
        // Reset on each iteration: fetch_add hands out tickets 0–199, and a thread stops once it
        // draws 200 or more.
        std::atomic<int> next{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < clientConnections; ++i)
            clients.emplace_back([&] {
                while (next.fetch_add(1) < requestsPerIteration)
                    if (!oneRequest(ctx.get(), viaProxy))
                        ++failures;
            });
        for (auto& t : clients)
            t.join();
    }
    // Every iteration counts all 200 requests; the failed ones are reported separately, summed
    // over all iterations.
    state.SetItemsProcessed(state.iterations() * requestsPerIteration);
    state.counters["failures"] = double(failures.load());
}

void BM_DirectToOrigin(benchmark::State& state) {
    runRequests(state, false);
}
void BM_InterceptedByWendax(benchmark::State& state) {
    runRequests(state, true);
}
// Real time is used because the work runs on the client threads, and each benchmark runs for at
// least 3 seconds.
BENCHMARK(BM_DirectToOrigin)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_InterceptedByWendax)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Lives in main so that it outlives every benchmark; env points to it.
    Environment environment;
    env = &environment;
    if (!setUp(environment)) {
        std::fprintf(stderr, "cannot start the origin or the proxy\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    // The proxy is destroyed first, and then an empty task is run synchronously on the TLS queue
    // before the origin is stopped.
    environment.proxy.reset();
    tlsQueue().sync([] {});
    // The origin's input is closed and it is given up to 5 s to exit.
    environment.origin->closeWriteChannel();
    environment.origin->waitForFinished(5000);
    benchmark::Shutdown();
    // The TLS queue is shut down last, after the benchmark library.
    tlsQueue().shutdown();
    return 0;
}
