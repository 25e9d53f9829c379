/*
 * Tests that SingleInstance lets one running copy of the application become primary, holding a
 * lock file and a local socket, while later copies pass their document paths to it as secondaries.
 * The fixture points XDG_RUNTIME_DIR, XDG_CONFIG_HOME and HOME into one scratch folder per test
 * process, with a new runtime subfolder per test. As a result, the real binary launched by a test
 * inherits the same locations as the SingleInstance objects in the test. Two tests run that binary
 * under the offscreen platform. The third checks that a runtime folder others can enter is
 * refused.
 */
#include "app/SingleInstance.h"
#include "tests/support/EventLoop.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wendax;

namespace {

// One scratch runtime and config folder per test process, set before anything reads them.
class SingleInstanceTest : public ::testing::Test {
protected:
    // The function-local static makes one temporary folder for the whole process, created on first
    // use and shared by every test.
    static QTemporaryDir& scratch() {
        static QTemporaryDir dir;
        return dir;
    }
    QString runtime;

    // The variables are set before any SingleInstance is built.
    // QProcessEnvironment::systemEnvironment later copies them into launched children, so both
    // sides derive the same paths.
    void SetUp() override {
        ASSERT_TRUE(scratch().isValid());
        // The counter gives each test its own runtime folder name, such as run-1 or run-2, because
        // the scratch folder outlives single tests; the folder itself is not created here.
        runtime = scratch().filePath(QStringLiteral("run-%1").arg(++counter()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch().filePath(QStringLiteral("config"))));
        qputenv("HOME", QFile::encodeName(scratch().path()));
    }
    static int& counter() {
        static int n = 0;
        return n;
    }
    // The profile the application itself uses.
    static QString profile() {
        // This is the settings path the launched binary reads under XDG_CONFIG_HOME, so a test can
        // write settings it will pick up.
        return QDir(scratch().filePath(QStringLiteral("config")))
            .filePath(QStringLiteral("Wendax/Wendax.conf"));
    }
};

// Returns only the permission bits. A failed stat records a test failure and yields 0 from the
// zeroed struct.
mode_t modeOf(const QString& path) {
    struct stat info = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 0777;
}

} // namespace

TEST_F(SingleInstanceTest, SecondCopyHandsItsDocumentsToTheFirstAndEnds) {
    SingleInstance first(profile());
    // The first instance must be primary and must have made the runtime folder owner-only before
    // any second copy runs.
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    EXPECT_EQ(modeOf(runtime), 0700u) << "the runtime folder is made private";
    QList<QStringList> received;
    QObject::connect(&first, &SingleInstance::documentsReceived,
                     [&](const QStringList& paths) { received.append(paths); });

    // The real application, given one relative and one absolute path.
    const QString fixtures = QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/har");
    QProcess second;
    // The working directory is the fixture folder, so the relative argument must arrive resolved
    // against it as an absolute path.
    second.setWorkingDirectory(fixtures);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("WENDAX_QUIT_AFTER_MS"), QStringLiteral("3000"));
    // Turning off leak detection keeps a sanitizer build's leak report from changing the child's
    // exit code.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    second.setProcessEnvironment(env);
    second.start(
        QStringLiteral(WENDAX_BINARY_DIR "/wendax"),
        {QStringLiteral("firefox-export.har"), fixtures + QStringLiteral("/chrome-export.har")});
    // Allows up to 30 seconds for the second copy to end on its own. Its clean exit and the
    // absence of the proxy message on stderr are checked next.
    ASSERT_TRUE(test::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_FALSE(second.readAllStandardError().contains("Proxy listening"))
        << "the second copy never starts a proxy";

    // Both paths arrive together in one delivery, in argument order, each as an absolute path.
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.first(), QStringList({fixtures + QStringLiteral("/firefox-export.har"),
                                             fixtures + QStringLiteral("/chrome-export.har")}));
}

TEST_F(SingleInstanceTest, LeftoversOfACrashedCopyDoNotStopTheNextOne) {
    // A real copy that dies without cleaning up leaves its lock and its socket file behind.
    const QString config = scratch().filePath(QStringLiteral("config/Wendax"));
    ASSERT_TRUE(QDir().mkpath(config));
    QFile settings(config + QStringLiteral("/Wendax.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // Port 0 in the profile the child reads keeps it off the default listen port.
    settings.write("[General]\nproxyListenPort=0\n");
    settings.close();
    // Never started; it only supplies lockPath and socketPath for the same profile.
    SingleInstance probe(profile());
    QProcess crashed;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("WENDAX_QUIT_AFTER_MS"), QStringLiteral("60000"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    crashed.setProcessEnvironment(env);
    crashed.start(QStringLiteral(WENDAX_BINARY_DIR "/wendax"));
    // A successful connection shows the child is primary and listening before it is killed.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            QLocalSocket socket;
            socket.connectToServer(probe.socketPath());
            return socket.waitForConnected(100);
        },
        30000));
    // QProcess::kill sends SIGKILL on Unix, so the child cannot remove its files. Both files must
    // still exist for the rest of the test to mean anything.
    crashed.kill();
    ASSERT_TRUE(crashed.waitForFinished());
    ASSERT_TRUE(QFile::exists(probe.lockPath()));
    ASSERT_TRUE(QFile::exists(probe.socketPath()));

    SingleInstance next(profile());
    // Despite the leftovers, a new instance becomes primary, and a further one then reaches it as
    // a secondary and delivers its path.
    ASSERT_EQ(next.start({}), SingleInstance::Role::primary);
    QList<QStringList> received;
    QObject::connect(&next, &SingleInstance::documentsReceived,
                     [&](const QStringList& paths) { received.append(paths); });
    SingleInstance third(profile());
    EXPECT_EQ(third.start({QStringLiteral("/tmp/x.har")}), SingleInstance::Role::secondary);
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.first(), QStringList{QStringLiteral("/tmp/x.har")});
}

// With read and enter rights for others, runtimeFolder returns empty. Once the same folder is
// owner-only, it returns the XDG_RUNTIME_DIR path.
TEST_F(SingleInstanceTest, RuntimeFolderOthersCanEnterIsNotUsed) {
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                       QFile::ReadOther | QFile::ExeOther);
    EXPECT_TRUE(SingleInstance::runtimeFolder().isEmpty());
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(SingleInstance::runtimeFolder(), runtime);
}
