#include "Core/SerialExecutor.h"
#include "app/Logging.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Wendax"));
    QApplication::setApplicationName(QStringLiteral("Wendax"));
    QApplication::setApplicationVersion(QStringLiteral(WENDAX_VERSION));
    wendax::installLogging();

    // Lets scripts check that the application starts and quits cleanly.
    if (qEnvironmentVariableIsSet("WENDAX_QUIT_AFTER_MS"))
        QTimer::singleShot(qEnvironmentVariableIntValue("WENDAX_QUIT_AFTER_MS"), &app,
                           &QApplication::quit);

    const int status = QApplication::exec();
    wendax::tlsQueue().shutdown();
    return status;
}
