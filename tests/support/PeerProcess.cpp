/*
 * Runs a peer program with its error output merged into standard output. Everything it prints
 * accumulates in m_output, which each wait reads through output(). Some waits spin the event loop
 * through waitUntil, while waitForText blocks on the process directly. The destructor kills a peer
 * that is still running.
 */
#include "tests/support/PeerProcess.h"

#include "tests/support/EventLoop.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace wendax::test {

PeerProcess::PeerProcess(const QString& program, const QStringList& arguments) {
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start();
    m_process.waitForStarted(10000);
}

PeerProcess::~PeerProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray PeerProcess::output() {
    // readAll returns only bytes not read before, so appending keeps the full history for later
    // searches.
    m_output += m_process.readAll();
    return m_output;
}

std::optional<quint16> PeerProcess::waitForAnnouncedPort(int timeoutMs) {
    std::optional<quint16> port;
    waitUntil(
        [&] {
            const QByteArray text = output();
            const qsizetype at = text.indexOf("PORT ");
            // No PORT line yet: keep waiting unless the peer has ended, in which case stop with no
            // port.
            if (at < 0)
                return m_process.state() == QProcess::NotRunning;
            const qsizetype end = text.indexOf('\n', at);
            // A partial line is waited out so a number is never read half-printed; for example,
            // "PORT 80" may arrive before "81\n".
            if (end < 0)
                return false;
            bool ok = false;
            const uint value = text.mid(at + 5, end - at - 5).trimmed().toUInt(&ok);
            // A value that is not numeric or falls outside 1..65535 still ends the wait, leaving
            // the result empty.
            if (ok && value > 0 && value < 65536)
                port = quint16(value);
            return true;
        },
        timeoutMs);
    return port;
}

bool PeerProcess::waitForListening(quint16 port, int timeoutMs) {
    return waitUntil(
        [&] {
            // Uses a fresh socket for each try, each allowed 100 ms to connect, until one connects
            // or the deadline passes.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(100);
        },
        timeoutMs);
}

bool PeerProcess::waitForText(const QByteArray& text, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!output().contains(text)) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        // Clamped to at least 1 ms, so the wait never receives 0 or a negative value.
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

QByteArray PeerProcess::waitForOutput(int timeoutMs) {
    waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    return output();
}

QString debianPython() {
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

quint16 freeLocalPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // The system picks the port; the listener closes when probe goes out of scope, so another
    // process can take the port before the caller uses it.
    return probe.serverPort();
}

} // namespace wendax::test
