#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Core/SerialExecutor.h"
#include "app/window/Accessibility.h"
#include "codegen/CodeRenderer.h"

#include <cstdlib>

extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}

// Window tests: a widget application, offscreen unless told otherwise, with the home and XDG
// folders in a scratch folder so settings, the CA and the autosave never touch the user's.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    const QByteArray root = home.path().toLocal8Bit();
    ::setenv("HOME", root.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/.config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/.local/share").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/.cache").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/run").constData(), 1);
    ::setenv("QT_QPA_PLATFORM",
             std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Wendax"));
    QApplication::setApplicationName(QStringLiteral("Wendax"));
    QApplication::setApplicationVersion(QStringLiteral(WENDAX_VERSION));
    wendax::installAccessibility();
    const int status = RUN_ALL_TESTS();
    // Before static data goes: a render still running would read it.
    wendax::CodeRenderer::shared().shutdown();
    wendax::tlsQueue().shutdown();
    return status;
}
