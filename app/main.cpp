#include "Core/SerialExecutor.h"
#include "app/DorvaneCore.h"
#include "app/Logging.h"
#include "app/Settings.h"
#include "tls/TLSInterception.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Ctrl+C and kill end the event loop, so the proxy stops and its flows are settled.
int quitSignalFds[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitSignalFds[0], &byte, 1);
}

void quitOnSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quitSignalFds) != 0)
        return;
    auto* notifier = new QSocketNotifier(quitSignalFds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void logStatus(const wendax::DorvaneCore& core) {
    const auto& status = core.proxyStatus();
    if (const auto* listening = status.listeningState())
        qInfo("Proxy listening on port %u", unsigned(listening->port));
    else if (const auto* error = status.errorState())
        qWarning("Proxy could not start: %s", qUtf8Printable(error->message));
    else
        qInfo("Proxy stopped");
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Wendax"));
    QApplication::setApplicationName(QStringLiteral("Wendax"));
    QApplication::setApplicationVersion(QStringLiteral(WENDAX_VERSION));
    wendax::installLogging();
    quitOnSignals(app);
    // TLS library start-up, TLS interception and the built-in pages, before any proxy runs.
    wendax::installTLSInterception();

    int status = 0;
    {
        // Until the main window takes this over: record and start the proxy at launch.
        wendax::DorvaneCore core(wendax::Settings::standard());
        QObject::connect(&core, &wendax::DorvaneCore::DorvaneCoreProxyStatusNotification, &core,
                         [&core] { logStatus(core); });
        core.store()->setRecording(true);
        core.startProxy();

        // Lets scripts check that the application starts and quits cleanly.
        if (qEnvironmentVariableIsSet("WENDAX_QUIT_AFTER_MS"))
            QTimer::singleShot(qEnvironmentVariableIntValue("WENDAX_QUIT_AFTER_MS"), &app,
                               &QApplication::quit);

        status = QApplication::exec();
        core.stopProxy();
    }
    wendax::Settings::standard().sync();
    wendax::tlsQueue().shutdown();
    return status;
}
