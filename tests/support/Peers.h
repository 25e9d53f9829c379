/*
 * Starts the external programs the tests talk to and wraps each in a Peer that kills it on
 * destruction. startOrigin reads the port the origin script prints on its first line. runCurl runs
 * curl to completion and collects its exit code and both outputs. startTLSOrigin makes a key and a
 * self-signed certificate with openssl, then starts s_server on a free port, trying up to five
 * ports until one prints ACCEPT.
 */
#pragma once

#include "tests/support/PeerProcess.h"

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>

#include <cstdint>
#include <memory>

namespace wendax::test {

// A real program the engine talks to, ended with the test.
class Peer {
public:
    explicit Peer(std::unique_ptr<QProcess> process) : m_process(std::move(process)) {}
    ~Peer() {
        // A moved-from Peer holds no process, so the null check keeps its destructor from touching
        // one.
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // Movable so a Peer can be returned by value; the unique_ptr member makes it non-copyable.
    Peer(Peer&&) = default;
    QProcess& process() { return *m_process; }

private:
    std::unique_ptr<QProcess> m_process;
};

// The test origin (tests/support/origin.py) on 127.0.0.1; `port` is set once it listens.
inline Peer startOrigin(std::uint16_t* port) {
    auto process = std::make_unique<QProcess>();
    process->start(debianPython(), {QStringLiteral(WENDAX_SOURCE_DIR "/tests/support/origin.py")});
    *port = 0;
    // Port stays 0 when the script fails to start or prints nothing within 30 seconds; only the
    // first line is parsed, and a non-numeric line also gives 0.
    if (process->waitForStarted(30000) && process->waitForReadyRead(30000))
        *port = std::uint16_t(process->readLine().trimmed().toUInt());
    return Peer(std::move(process));
}

struct CurlResult {
    int exitCode = -1;
    QByteArray out; // what curl wrote to standard output
    QByteArray err;
};

// Runs curl with `arguments`; never reaches beyond loopback since every test URL and
// proxy is on 127.0.0.1.
inline CurlResult runCurl(const QStringList& arguments, int timeoutMs = 30000) {
    QProcess curl;
    // -sS hides curl's progress meter but keeps its error messages.
    curl.start(QStringLiteral("curl"),
               QStringList{QStringLiteral("-sS"), QStringLiteral("--noproxy"), QString()} +
                   arguments);
    CurlResult result;
    // A curl that runs past the timeout is killed and waited for before its output is read.
    if (!curl.waitForFinished(timeoutMs)) {
        curl.kill();
        curl.waitForFinished();
    }
    // A crash or a kill reports -1 instead of an exit code.
    result.exitCode = curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
    result.out = curl.readAllStandardOutput();
    result.err = curl.readAllStandardError();
    return result;
}

} // namespace wendax::test

namespace wendax::test {

// A self-signed certificate for "localhost" and `openssl s_server -www` serving with it on
// 127.0.0.1.
struct TLSOrigin {
    std::unique_ptr<Peer> server;
    std::uint16_t port = 0;
    QString certificatePath;
};

inline TLSOrigin startTLSOrigin(const QString& directory) {
    TLSOrigin origin;
    const QString key = directory + QStringLiteral("/key.pem");
    origin.certificatePath = directory + QStringLiteral("/cert.pem");
    // The subjectAltName lets clients that check host names accept the certificate for localhost;
    // it is valid for two days.
    QProcess::execute(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"),
                       origin.certificatePath, QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost")});
    // Find a free port, then hand it to s_server.
    for (int attempt = 0; attempt < 5 && origin.port == 0; ++attempt) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const std::uint16_t port = probe.serverPort();
        // The probe is closed so s_server can bind the same port; another process may take it in
        // between, and the loop then tries a new port.
        probe.close();
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral("openssl"),
                       {QStringLiteral("s_server"), QStringLiteral("-www"),
                        QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
                        QStringLiteral("-key"), key, QStringLiteral("-cert"),
                        origin.certificatePath});
        if (!process->waitForStarted(10000))
            continue;
        // s_server prints "ACCEPT" once it listens.
        QByteArray out;
        // Keeps reading until ACCEPT appears or 10 seconds pass with no new output.
        while (!out.contains("ACCEPT") && process->waitForReadyRead(10000))
            out += process->readAll();
        if (out.contains("ACCEPT")) {
            origin.port = port;
            origin.server = std::make_unique<Peer>(std::move(process));
        } else {
            // A server that never printed ACCEPT is killed right away by the temporary Peer's
            // destructor.
            Peer discard(std::move(process));
        }
    }
    // A port of 0 and a null server mean all five attempts failed.
    return origin;
}

} // namespace wendax::test
