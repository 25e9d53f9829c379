/*
 * Tests that Settings reads typed values by key from an INI file and falls back to defaults from a
 * bundled property list. Each test builds a Settings on a file in its own temporary folder. A
 * second Settings, on a file that is never written, serves as the source of defaults to compare
 * against, so no bundled number is hard-coded. The cases cover values that fail to parse or leave
 * their range, change signals and persistence across instances, reads from a second thread during
 * writes, and the property-list reader's handling of malformed input.
 */
#include "app/Settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace wendax;
namespace K = SettingsKeys;

namespace {

// A fresh temporary folder per test; path() names a settings file in it that does not exist until
// a test writes it.
class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("settings.conf")); }
    // Prepends the [General] section header, so callers pass only raw key=value lines.
    void writeFile(const QByteArray& ini) {
        QFile file(path());
        // ASSERT_TRUE here returns only from writeFile, so a failed open marks the test failed
        // while the test body keeps running.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\n" + ini);
    }
};

} // namespace

// With no file written, every value read comes from the bundle, so only properties of the defaults
// are checked, plus the exact enum defaults.
TEST_F(SettingsTest, DefaultsComeFromTheBundledPropertyList) {
    Settings settings(path());
    EXPECT_FALSE(settings.value(K::proxyAllowRemoteClients));
    EXPECT_TRUE(settings.value(K::proxyVerifyUpstreamCert));
    EXPECT_FALSE(settings.value(K::proxyUpstreamEnabled));
    EXPECT_GT(settings.value(K::proxyListenPort), 1024);
    EXPECT_GT(settings.value(K::proxyStreamMB), 0.0);
    EXPECT_EQ(settings.value(K::autosaveSession), AutosaveSession::ask);
    EXPECT_EQ(settings.value(K::jsonViewAutoExpansion), JsonViewAutoExpansion::topOnly);
    // Every key has a default in the bundle.
    for (const char* name : {K::autoFormatCode.name,
                             K::highlightCode.name,
                             K::jsonViewAutoExpansion.name,
                             K::proxyListenPort.name,
                             K::proxyIgnoreTunneling.name,
                             K::proxyUpstreamHost.name,
                             K::proxyUpstreamPort.name,
                             K::proxyUpstreamEnabled.name,
                             K::proxyVerifyUpstreamCert.name,
                             K::proxyAllowRemoteClients.name,
                             K::proxyStreamVideoAudio.name,
                             K::proxyStreamMB.name,
                             K::isSidebarHidden.name,
                             K::autosaveSession.name,
                             K::bodyExportMaintainURLStructure.name,
                             K::bodyExportOnly2xxStatuses.name,
                             K::harExportVersion.name,
                             K::harExportIncludingBinary.name,
                             K::tcpExportSeparateReqRes.name,
                             K::tcpExportMaintainURLStructure.name,
                             K::exporterChoice.name})
        EXPECT_TRUE(settings.defaultValue(QLatin1String(name)).isValid()) << name;
}

// Each line is either out of range, unparsable or of the wrong kind, except
// proxyAllowRemoteClients=1, which is accepted as true.
TEST_F(SettingsTest, InvalidStoredValuesReadAsTheDefault) {
    writeFile("proxyListenPort=70000\n"
              "proxyUpstreamPort=abc\n"
              "proxyStreamMB=nan\n"
              "proxyVerifyUpstreamCert=maybe\n"
              "proxyAllowRemoteClients=1\n"
              "autosaveSession=5\n"
              "harExportVersion=1.5\n");
    Settings settings(path());
    // Never written, so it holds only bundled defaults, which keeps the expectations free of the
    // bundle's actual numbers.
    const Settings defaults(dir.filePath(QStringLiteral("empty.conf")));
    EXPECT_EQ(settings.value(K::proxyListenPort), defaults.value(K::proxyListenPort));
    EXPECT_EQ(settings.value(K::proxyUpstreamPort), defaults.value(K::proxyUpstreamPort));
    EXPECT_EQ(settings.value(K::proxyStreamMB), defaults.value(K::proxyStreamMB));
    // "maybe" is not a boolean, so the bundled true shows through.
    EXPECT_TRUE(settings.value(K::proxyVerifyUpstreamCert));
    EXPECT_TRUE(settings.value(K::proxyAllowRemoteClients));
    // An autosaveSession number outside the enum reads as no value at all, not as the bundled ask
    // seen in the first test.
    EXPECT_FALSE(settings.value(K::autosaveSession).has_value());
    EXPECT_EQ(settings.value(K::harExportVersion), defaults.value(K::harExportVersion));

    // Two non-finite spellings, a number that overflows a double, and a word all fall back to the
    // default.
    for (const char* stored : {"inf", "-inf", "1e400", "ten"}) {
        settings.setRawValue(QStringLiteral("proxyStreamMB"), QString::fromLatin1(stored));
        EXPECT_EQ(settings.value(K::proxyStreamMB), defaults.value(K::proxyStreamMB)) << stored;
    }
    // A finite negative size is kept as stored. For the port, -1 falls back and 0 is kept, so
    // together with 70000 above the port is held to a range that includes 0 but neither -1 nor
    // 70000.
    settings.setRawValue(QStringLiteral("proxyStreamMB"), -1.5);
    EXPECT_EQ(settings.value(K::proxyStreamMB), -1.5);
    settings.setRawValue(QStringLiteral("proxyListenPort"), -1);
    EXPECT_EQ(settings.value(K::proxyListenPort), defaults.value(K::proxyListenPort));
    settings.setRawValue(QStringLiteral("proxyListenPort"), 0);
    EXPECT_EQ(settings.value(K::proxyListenPort), 0);
}

// The inner scope destroys the writing instance before reread, so the second instance has to see
// the values the first one left in the file.
TEST_F(SettingsTest, WritesPersistAndAnnounceRealChangesOnly) {
    {
        Settings settings(path());
        QStringList changed;
        QObject::connect(&settings, &Settings::changed,
                         [&](const QString& key) { changed.append(key); });
        settings.setValue(K::proxyListenPort, Port(18080));
        // The same value a second time must not signal, which is why five setValue calls give only
        // four changes.
        settings.setValue(K::proxyListenPort, Port(18080));
        // A comma inside the value has to come back as the one string that was written.
        settings.setValue(K::proxyUpstreamHost, QStringLiteral("a, b"));
        settings.setValue(K::proxyStreamMB, 0.5);
        settings.setValue(K::autosaveSession, AutosaveSession::always);
        ASSERT_EQ(changed.size(), 4);
        EXPECT_EQ(changed[0], QStringLiteral("proxyListenPort"));
        // Clearing the raw value with an invalid QVariant counts as a real change and signals.
        settings.setRawValue(QStringLiteral("proxyListenPort"), QVariant());
        EXPECT_EQ(changed.size(), 5);
        settings.setValue(K::proxyListenPort, Port(18081));
    }
    Settings reread(path());
    EXPECT_EQ(reread.value(K::proxyListenPort), 18081);
    EXPECT_EQ(reread.value(K::proxyUpstreamHost), QStringLiteral("a, b"));
    EXPECT_EQ(reread.value(K::proxyStreamMB), 0.5);
    EXPECT_EQ(reread.value(K::autosaveSession), AutosaveSession::always);
}

// A reader thread polls while the main thread alternates the port between 20000 and 20001 two
// thousand times. Any read other than the initial value or one of those two is counted as bad,
// which catches torn or garbage reads.
TEST_F(SettingsTest, ReadsFromAnotherThreadWhileTheMainThreadWrites) {
    Settings settings(path());
    const Port initial = settings.value(K::proxyListenPort);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            const Port port = settings.value(K::proxyListenPort);
            if (port != initial && port != 20000 && port != 20001)
                ++bad;
            (void)settings.value(K::proxyStreamMB);
        }
    });
    for (int i = 0; i < 2000; ++i)
        settings.setValue(K::proxyListenPort, Port(20000 + i % 2));
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
}

// An unclosed plist and a document that is not a plist both give an empty map. In a well-formed
// one, integer, real and string entries are read, while the data entry is left out.
TEST(DefaultPreferences, MalformedDocumentsGiveNothing) {
    EXPECT_TRUE(readDefaultPreferences("<plist><dict><key>a</key><true/>").isEmpty());
    EXPECT_TRUE(readDefaultPreferences("<html/>").isEmpty());
    const auto values = readDefaultPreferences(
        "<plist><dict><key>a</key><integer>7</integer><key>b</key><data>AA==</data>"
        "<key>c</key><real>0.25</real><key>d</key><string>x</string></dict></plist>");
    EXPECT_EQ(values.value(QStringLiteral("a")).toLongLong(), 7);
    EXPECT_FALSE(values.contains(QStringLiteral("b")));
    EXPECT_EQ(values.value(QStringLiteral("c")).toDouble(), 0.25);
    EXPECT_EQ(values.value(QStringLiteral("d")).toString(), QStringLiteral("x"));
}
