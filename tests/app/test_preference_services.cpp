/*
 * Tests two pieces of proxy preference handling: a watcher that restarts the proxy when connection
 * settings change, and the certificate-authority service functions that load, create, regenerate
 * and export the authority. The fixture builds settings in a temporary home and creates a core
 * over them. It counts the core's proxy-status notifications, so a stop followed by a start shows
 * up as two. Each test changes settings or files, then checks the notification count, the proxy
 * state, the listening port and the files on disk.
 */
#include "app/CertificateAuthorityService.h"
#include "app/DorvaneCore.h"
#include "app/ProxyConfigWatcher.h"
#include "app/Settings.h"
#include "tests/tls/TlsTestUtil.h"
#include "tls/CertificateAuthority.h"
#include "tls/X509Certificate.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

using namespace wendax;
namespace K = SettingsKeys;

namespace {

// Binding port 0 lets the system pick an unused localhost port; the probe closes when it goes out
// of scope, so the returned port is left unbound for the caller.
quint16 freePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// True only when something accepts a TCP connection on the port within one second.
bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

// Plain text in the authority file makes loading fail while the file still exists; these ASSERTs
// return only from this helper, not from the calling test.
void writeCorruptCA() {
    ASSERT_TRUE(QDir().mkpath(caFolderPath()));
    ASSERT_TRUE(test::writeFile(caFilePath(), "not a certificate"));
}

class CoreFixture : public ::testing::Test {
protected:
    test::TemporaryHome home;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<DorvaneCore> core;
    // Counts every proxy-status notification since the test last reset it to zero.
    int notifications = 0;

    void SetUp() override {
        settings = std::make_unique<Settings>(home.file(QStringLiteral("settings.conf")));
        // Port 0 makes the proxy bind a system-chosen port, so tests do not clash over a fixed
        // one.
        settings->setValue(K::proxyListenPort, Port(0));
        core = std::make_unique<DorvaneCore>(*settings);
        QObject::connect(core.get(), &DorvaneCore::DorvaneCoreProxyStatusNotification,
                         [this] { ++notifications; });
    }
    // Destroys the core while the settings and the temporary home it uses still exist.
    void TearDown() override { core.reset(); }

    // Yields 0 when the proxy is stopped or failed, since there is then no listening state.
    quint16 listeningPort() const {
        const auto* listening = core->proxyStatus().listeningState();
        return listening ? listening->port : 0;
    }
    // Stop then start: two status notifications.
    int restarts() const { return notifications / 2; }
};

using ProxyConfigWatcherTest = CoreFixture;

// Each connection setting must cause exactly one stop and start, and only while the value really
// changes.
TEST_F(ProxyConfigWatcherTest, EachRealConnectionChangeRestartsAListeningProxyOnce) {
    ProxyConfigWatcher watcher(*settings, *core);
    core->startProxy();
    ASSERT_TRUE(core->proxyStatus().isListening());

    // Raw key names and values go through setRawValue, bypassing the typed setters.
    const struct {
        const char* key;
        QVariant value;
    } changes[] = {
        {K::proxyIgnoreTunneling.name, true},     {K::proxyUpstreamHost.name, "proxy.test"},
        {K::proxyUpstreamPort.name, 8123},        {K::proxyUpstreamEnabled.name, true},
        {K::proxyVerifyUpstreamCert.name, false},
    };
    for (const auto& change : changes) {
        // Reset for each change, so a count of 2 means that single write caused exactly one
        // restart.
        notifications = 0;
        settings->setRawValue(QLatin1String(change.key), change.value);
        EXPECT_EQ(notifications, 2) << change.key;
        EXPECT_TRUE(core->proxyStatus().isListening()) << change.key;
    }
    // The port moves the listener.
    const quint16 first = listeningPort();
    // A fresh free port, so the restarted listener can bind it and the old one can be checked as
    // closed.
    const quint16 second = freePort();
    notifications = 0;
    settings->setValue(K::proxyListenPort, second);
    EXPECT_EQ(restarts(), 1);
    EXPECT_EQ(listeningPort(), second);
    EXPECT_TRUE(accepts(second));
    // The old port stops accepting, so the restart closed the first listener instead of adding a
    // second one.
    EXPECT_FALSE(accepts(first));

    // The same value again, written as text or over a default of equal value, is no change.
    notifications = 0;
    // The loop left the upstream port at the integer 8123, so the text "8123" compares equal and
    // causes no restart. Verification was left false. Writing an empty value restores a default
    // that must then be true, which is one restart (2 notifications). Writing true afterwards
    // equals that default, so it causes nothing.
    settings->setRawValue(QLatin1String(K::proxyListenPort.name), QString::number(second));
    settings->setRawValue(QLatin1String(K::proxyUpstreamPort.name), QStringLiteral("8123"));
    settings->setRawValue(QLatin1String(K::proxyUpstreamHost.name), QStringLiteral("proxy.test"));
    settings->setRawValue(QLatin1String(K::proxyVerifyUpstreamCert.name), QVariant());
    settings->setRawValue(QLatin1String(K::proxyVerifyUpstreamCert.name), true);
    EXPECT_EQ(notifications, 2) << "only the removal, which brings back the default, changed it";

    // Viewer, autosave and streaming settings are read when needed: no restart.
    notifications = 0;
    // None of these keys are connection settings, so the count must stay 0.
    settings->setValue(K::autoFormatCode, false);
    settings->setValue(K::highlightCode, false);
    settings->setValue(K::jsonViewAutoExpansion, JsonViewAutoExpansion::none);
    settings->setValue(K::autosaveSession, AutosaveSession::always);
    settings->setValue(K::proxyStreamVideoAudio, false);
    settings->setValue(K::proxyStreamMB, 2.5);
    EXPECT_EQ(notifications, 0);
}

// The watcher's behaviour depends on the proxy's state: a stopped proxy ignores changes, while a
// failed one retries on each change.
TEST_F(ProxyConfigWatcherTest, AFailedProxyIsRetriedAndAStoppedOneLeftAlone) {
    ProxyConfigWatcher watcher(*settings, *core);
    // Stopped: nothing happens, the next start uses the new value.
    const quint16 port = freePort();
    // While stopped, a change neither starts the proxy nor notifies.
    settings->setValue(K::proxyListenPort, port);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(core->proxyStatus().isStopped());

    // Failed (another program holds the port): each change tries again.
    auto holder = std::make_unique<QTcpServer>();
    // The holder occupies the port, so startProxy ends in the error state instead of listening.
    ASSERT_TRUE(holder->listen(QHostAddress::LocalHost, port));
    core->startProxy();
    ASSERT_TRUE(core->proxyStatus().errorState());
    // Not reset again below, so restarts() counts up: 1, 2, then 3 after the third change.
    notifications = 0;
    settings->setValue(K::proxyVerifyUpstreamCert, false);
    EXPECT_EQ(restarts(), 1);
    EXPECT_TRUE(core->proxyStatus().errorState());
    settings->setValue(K::proxyVerifyUpstreamCert, true);
    EXPECT_EQ(restarts(), 2);
    // Releasing the port lets the third retry bind it and listen.
    holder.reset();
    settings->setValue(K::proxyUpstreamEnabled, true);
    EXPECT_EQ(restarts(), 3);
    EXPECT_EQ(listeningPort(), port);

    // Once stopped explicitly, a change to the listen port must not bring the proxy back.
    core->stopProxy();
    notifications = 0;
    settings->setValue(K::proxyListenPort, Port(0));
    EXPECT_EQ(notifications, 0);
}

using CertificateAuthorityServiceTest = CoreFixture;

// The displayed creation date comes from the file's modification time, while the expiry comes from
// the certificate itself.
TEST_F(CertificateAuthorityServiceTest, GeneratedIsTheFilesDateAndExpiresTheCertificatesEnd) {
    // The two-second margins on each side allow for coarse file timestamps.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    const auto shown = loadOrCreateCAForDisplay(*core);
    ASSERT_TRUE(shown) << shown.error().message.toStdString();
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(2);
    EXPECT_EQ(notifications, 0) << "a stopped proxy stays stopped";
    ASSERT_TRUE(QFile::exists(caFilePath()));
    EXPECT_EQ(shown->commonName, QStringLiteral("Wendax CA"));
    // Made now: not two days back, where the certificate's validity starts.
    EXPECT_EQ(shown->creationDate, QFileInfo(caFilePath()).lastModified());
    EXPECT_GE(shown->creationDate, before);
    EXPECT_LE(shown->creationDate, after);
    EXPECT_EQ(shown->notAfter, shown->pair.cert->notAfter());
    // Expiry must lie within the creation window shifted by caValiditySeconds.
    EXPECT_GE(shown->notAfter, before.addSecs(caValiditySeconds));
    EXPECT_LE(shown->notAfter, after.addSecs(caValiditySeconds));

    // Shown again: generated when the file was written, expiring when the certificate does.
    const QDateTime written(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    QFile file(caFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    file.close();
    const auto again = loadOrCreateCAForDisplay(*core);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pair.cert->pemData().value(), shown->pair.cert->pemData().value());
    EXPECT_EQ(again->creationDate, written);
    EXPECT_EQ(again->notAfter, shown->notAfter);
}

// Deleting the file while the proxy runs makes loadOrCreate write a new authority and restart the
// proxy once so that it uses the new one.
TEST_F(CertificateAuthorityServiceTest, AnAuthorityMadeWhileTheProxyRunsRestartsIt) {
    core->startProxy();
    ASSERT_TRUE(core->proxyStatus().isListening());
    // Starting the proxy has already written an authority file, which is saved here to compare
    // against the new one.
    const QByteArray started = test::readFile(caFilePath());
    ASSERT_TRUE(QFile::remove(caFilePath()));
    notifications = 0;
    const auto shown = loadOrCreateCAForDisplay(*core);
    ASSERT_TRUE(shown);
    EXPECT_EQ(restarts(), 1);
    EXPECT_TRUE(core->proxyStatus().isListening());
    EXPECT_NE(test::readFile(caFilePath()), started);
}

// A corrupt file does not stop the proxy; it listens with caError set. The display call must fail
// with a message naming the path, leave the bytes untouched and restart nothing.
TEST_F(CertificateAuthorityServiceTest, AnUnusableFileIsReportedAndLeftByteForByte) {
    writeCorruptCA();
    core->startProxy();
    const auto* listening = core->proxyStatus().listeningState();
    ASSERT_TRUE(listening && listening->caError) << "running, without decryption";
    notifications = 0;
    const auto shown = loadOrCreateCAForDisplay(*core);
    ASSERT_FALSE(shown);
    EXPECT_TRUE(shown.error().message.contains(caFilePath()))
        << shown.error().message.toStdString();
    EXPECT_EQ(test::readFile(caFilePath()), QByteArray("not a certificate"));
    EXPECT_EQ(notifications, 0);
}

// Regenerating always writes a new certificate, but only a listening proxy is restarted.
TEST_F(CertificateAuthorityServiceTest, RegenerateRestartsOnlyAProxyThatIsNotStopped) {
    const auto first = loadOrCreateCAForDisplay(*core);
    ASSERT_TRUE(first);
    const auto stopped = regenerateCA(*core);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(core->proxyStatus().isStopped());
    EXPECT_NE(stopped->pair.cert->pemData().value(), first->pair.cert->pemData().value());

    core->startProxy();
    notifications = 0;
    const auto listening = regenerateCA(*core);
    ASSERT_TRUE(listening);
    EXPECT_EQ(restarts(), 1);
    EXPECT_TRUE(core->proxyStatus().isListening());
    // The file holds what is shown, and the restarted proxy loaded it.
    const auto stored = loadCA();
    // Both the load result and the authority inside it must be present.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->pair.cert->pemData().value(), listening->pair.cert->pemData().value());

    // A corrupt file is replaced on request.
    writeCorruptCA();
    const auto replaced = regenerateCA(*core);
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(loadOrCreateCAForDisplay(*core));
}

// PEM export must hold the certificate alone with no key, and PKCS#12 export must be readable with
// an empty password.
TEST_F(CertificateAuthorityServiceTest, ExportWritesTheCertificateAloneInTheNamedFormat) {
    const auto ca = loadOrCreateCAForDisplay(*core);
    ASSERT_TRUE(ca);
    const X509Certificate& cert = *ca->pair.cert;

    const QString pem = home.file(QStringLiteral("wendax-ca.pem"));
    // Pre-existing longer content checks that the export truncates; the exact equality below would
    // fail if old bytes remained.
    ASSERT_TRUE(test::writeFile(pem, "older, longer content that must go entirely"));
    ASSERT_TRUE(exportCACertificate(cert, pem));
    const QByteArray pemBytes = test::readFile(pem);
    EXPECT_EQ(pemBytes.count("-----BEGIN CERTIFICATE-----"), 1);
    // A single BEGIN marker means no private-key block was written.
    EXPECT_EQ(pemBytes.count("-----BEGIN"), 1) << "no key";
    EXPECT_EQ(pemBytes, cert.pemData().value());

    const QString p12 = home.file(QStringLiteral("wendax-ca.p12"));
    ASSERT_TRUE(exportCACertificate(cert, p12));
    const QByteArray der = test::readFile(p12);
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    PKCS12* parsed = d2i_PKCS12(nullptr, &cursor, long(der.size()));
    ASSERT_TRUE(parsed);
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    // A return of 1 shows the empty password opens the file; the key output must stay null.
    EXPECT_EQ(PKCS12_parse(parsed, "", &key, &certificate, &others), 1) << "empty password";
    EXPECT_EQ(key, nullptr);
    // Without a key the library may hand the certificate back either way.
    std::vector<X509*> certificates;
    if (certificate)
        certificates.push_back(certificate);
    // The certificate can arrive as the main one or in the extra stack, so both are collected and
    // exactly one is required.
    for (int i = 0; others && i < sk_X509_num(others); ++i)
        certificates.push_back(sk_X509_value(others, i));
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(X509_cmp(certificates.front(), cert.x509()), 0);
    // Each OpenSSL object is freed once; sk_X509_pop_free also frees the certificates held in the
    // stack.
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(others, X509_free);
    PKCS12_free(parsed);

    // Only the exact lower-case suffixes; nothing is written for the others.
    for (const char* name : {"wendax-ca.PEM", "wendax-ca.P12", "wendax-ca.crt", "wendax-ca"}) {
        const QString path = home.file(QLatin1String(name));
        const auto refused = exportCACertificate(cert, path);
        ASSERT_FALSE(refused) << name;
        EXPECT_TRUE(refused.error().unsupportedFormat) << name;
        EXPECT_EQ(refused.error().message, QStringLiteral("Unsupported File Format."));
        EXPECT_FALSE(QFile::exists(path)) << name;
    }

    // A missing directory is a write failure, not a format error, yet it still carries a non-empty
    // message.
    const auto failed = exportCACertificate(cert, home.file(QStringLiteral("missing/ca.pem")));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().unsupportedFormat);
    EXPECT_FALSE(failed.error().message.isEmpty());
}

} // namespace
