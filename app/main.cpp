#include "Core/SerialExecutor.h"
#include "app/AppDelegate.h"
#include "app/Autosave.h"
#include "app/DorvaneCore.h"
#include "app/Logging.h"
#include "app/MainWindowController.h"
#include "app/Settings.h"
#include "app/SingleInstance.h"
#include "app/window/Accessibility.h"
#include "codegen/CodeRenderer.h"
#include "proxy/DescriptorBudget.h"
#include "tls/TLSInterception.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Ctrl+C and kill quit without asking; the autosave keeps the flows as the setting says.
int quitSignalFds[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitSignalFds[0], &byte, 1);
}

void quitOnSignals(QCoreApplication& app, std::function<void()> quit) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quitSignalFds) != 0)
        return;
    auto* notifier = new QSocketNotifier(quitSignalFds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app,
                     [notifier, quit = std::move(quit)] {
                         char byte = 0;
                         [[maybe_unused]] const auto read = ::read(quitSignalFds[1], &byte, 1);
                         notifier->setEnabled(false);
                         quit();
                     });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void logStatus(const wendax::DorvaneCore& core) {
    const auto& status = core.proxyStatus();
    if (const auto* listening = status.listeningState()) {
        qInfo("Proxy listening on port %u", unsigned(listening->port));
        if (listening->caError)
            qWarning("HTTPS is relayed without decryption: %s",
                     qUtf8Printable(*listening->caError));
    } else if (const auto* error = status.errorState())
        qWarning("Proxy could not start: %s", qUtf8Printable(error->message));
    else
        qInfo("Proxy stopped");
}

QStringList documentsFromCommandLine(const QApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Debugging proxy for HTTP, HTTPS and WebSocket"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("files"),
        QStringLiteral("HTTP Archive (.har) or Wendax Session (.wdss) files to open."),
        QStringLiteral("[files...]"));
    parser.process(app);
    QStringList paths;
    for (const QString& argument : parser.positionalArguments())
        paths.append(QFileInfo(argument).absoluteFilePath());
    return paths;
}

} // namespace

int main(int argc, char* argv[]) {
    // Before anything opens a descriptor or a thread: a desktop's default of 1,024 is soon
    // used up by the connections of a proxy.
    wendax::raiseDescriptorLimit();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Wendax"));
    QApplication::setApplicationName(QStringLiteral("Wendax"));
    QApplication::setApplicationDisplayName(QStringLiteral("Wendax"));
    QApplication::setApplicationVersion(QStringLiteral(WENDAX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("wendax"));
    wendax::installAccessibility();
    const QStringList documents = documentsFromCommandLine(app);

    // A copy already running gets the documents; this one ends before touching the port.
    wendax::SingleInstance instance(QSettings().fileName());
    switch (instance.start(documents)) {
    case wendax::SingleInstance::Role::secondary:
        return 0;
    case wendax::SingleInstance::Role::failed:
        qCritical("Another copy of Wendax holds %s but does not answer",
                  qUtf8Printable(instance.lockPath()));
        return 1;
    case wendax::SingleInstance::Role::primary:
        break;
    }

    wendax::installLogging();
    // TLS library start-up, TLS interception and the built-in pages, before any proxy runs.
    wendax::installTLSInterception();

    int status = 0;
    {
        wendax::AppDelegate delegate(wendax::Settings::standard(), wendax::defaultAutosavePath());
        QObject::connect(&delegate, &wendax::AppDelegate::terminated, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        quitOnSignals(app, [&delegate] { delegate.terminateWithoutAsking(); });
        delegate.willFinishLaunching();
        // Documents of the command line and of other copies wait for the window.
        for (const QString& path : documents)
            delegate.openFile(path);
        QObject::connect(&instance, &wendax::SingleInstance::documentsReceived, &delegate,
                         &wendax::AppDelegate::openFilesFromOtherInstance);
        delegate.didFinishLaunching();

        // A signal during a launch alert ends the launch there: the event loop does not run
        // yet, so quitting it would do nothing.
        if (!delegate.hasTerminated()) {
            wendax::DorvaneCore& core = delegate.mainWindowController()->core();
            QObject::connect(&core, &wendax::DorvaneCore::DorvaneCoreProxyStatusNotification, &core,
                             [&core] { logStatus(core); });
            logStatus(core);

            // Lets scripts check that the application starts and quits cleanly.
            if (qEnvironmentVariableIsSet("WENDAX_QUIT_AFTER_MS"))
                QTimer::singleShot(qEnvironmentVariableIntValue("WENDAX_QUIT_AFTER_MS"), &delegate,
                                   [&delegate] { delegate.terminateWithoutAsking(); });

            status = QApplication::exec();
        }
    }
    wendax::Settings::standard().sync();
    // Before static data goes: a render still running would read it.
    wendax::CodeRenderer::shared().shutdown();
    wendax::tlsQueue().shutdown();
    return status;
}
