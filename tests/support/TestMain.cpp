#include <QCoreApplication>

#include <gtest/gtest.h>

#include "Core/SerialExecutor.h"
#include "codegen/CodeRenderer.h"

// Qt and JavaScriptCore keep process-lifetime allocations that the leak checker would report.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}

// Tests run with an application object so that event loops, timers and sockets work.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Wendax"));
    QCoreApplication::setApplicationName(QStringLiteral("Wendax"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WENDAX_VERSION));
    const int status = RUN_ALL_TESTS();
    // Before static data goes: a render still running would read it.
    wendax::CodeRenderer::shared().shutdown();
    wendax::tlsQueue().shutdown();
    return status;
}
