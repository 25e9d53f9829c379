/*
 * Sends each Qt log message, formatted by Qt's message pattern, both to standard error and to
 * syslog under the wendax ident.
 */
#include "app/Logging.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <syslog.h>

namespace wendax {
namespace {

int syslogPriority(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return LOG_DEBUG;
    case QtInfoMsg:
        return LOG_INFO;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtCriticalMsg:
        return LOG_ERR;
    case QtFatalMsg:
        return LOG_CRIT;
    }
    // Reached only for a value outside the listed message types, which is logged at notice
    // priority.
    return LOG_NOTICE;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    // Flushed at once so the text is out before a fatal message ends the process.
    std::fflush(stderr);
    // "%s" so that message text is never read as a format string.
    syslog(syslogPriority(type), "%s", text.constData());
}

} // namespace

void installLogging() {
    // openlog comes before the handler, so even the first message carries the ident and the
    // process id.
    openlog("wendax", LOG_PID, LOG_USER);
    qInstallMessageHandler(handleMessage);
}

} // namespace wendax
