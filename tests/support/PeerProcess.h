#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace wendax::test {

// A real peer program run for a test (node, python3, openssl, tinyproxy), stopped when
// the test ends.
class PeerProcess {
public:
    PeerProcess(const QString& program, const QStringList& arguments);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The port from the first "PORT <n>" line the peer prints.
    std::optional<quint16> waitForAnnouncedPort(int timeoutMs = 15000);
    // Waits until something accepts connections on 127.0.0.1:port.
    bool waitForListening(quint16 port, int timeoutMs = 10000);
    // Blocks (without spinning an event loop) until the peer has printed `text`; false when
    // it ends or `timeoutMs` passes first.
    bool waitForText(const QByteArray& text, int timeoutMs);
    // Waits for the program to end and gives everything it printed.
    QByteArray waitForOutput(int timeoutMs = 30000);
    QByteArray output();

private:
    QProcess m_process;
    QByteArray m_output;
};

// The interpreter that has Debian's python3 modules (python3-websockets).
QString debianPython();
// A port that was free a moment ago.
quint16 freeLocalPort();

} // namespace wendax::test
