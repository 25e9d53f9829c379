#include "tls/CertificateAuthority.h"
#include "tls/SecIndentityPool.h"

#include "TlsTestUtil.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QtEndian>

#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wendax;

namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

qint64 serialOf(const X509Certificate& cert) {
    int64_t value = 0;
    EXPECT_EQ(ASN1_INTEGER_get_int64(&value, X509_get0_serialNumber(cert.x509())), 1);
    return value;
}

QByteArray pem(const KeyCertPair& pair) {
    return pair.key->pemData().value() + pair.cert->pemData().value();
}

const KeyCertPair& sharedCA() {
    static const KeyCertPair pair =
        makeCACertificate(QStringLiteral("Wendax CA"), QStringLiteral("Wendax CA")).value();
    return pair;
}

// The leaf's subjectAltName entries as "DNS:x" / "IP:x".
QStringList altNames(const X509Certificate& cert) {
    QStringList names;
    auto* gens = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert.x509(), NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; gens && i < sk_GENERAL_NAME_num(gens); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(gens, i);
        if (name->type == GEN_DNS) {
            names << QStringLiteral("DNS:") +
                         QString::fromUtf8(
                             reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                             ASN1_STRING_length(name->d.dNSName));
        } else if (name->type == GEN_IPADD) {
            const auto* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
            const int length = ASN1_STRING_length(name->d.iPAddress);
            QHostAddress address;
            if (length == 4)
                address = QHostAddress(qFromBigEndian<quint32>(bytes));
            else if (length == 16)
                address = QHostAddress(bytes);
            names << QStringLiteral("IP:") + address.toString();
        }
    }
    GENERAL_NAMES_free(gens);
    return names;
}

} // namespace

TEST(CertificateAuthorityFile, CreateWritesAPrivateFileThatLoadsBack) {
    test::TemporaryHome home;
    EXPECT_FALSE(loadCA().value().has_value());

    const auto created = createCA();
    ASSERT_TRUE(created) << created.error().message.toStdString();
    const QString path = caFilePath();
    EXPECT_EQ(path, home.path() + QStringLiteral("/.mitmproxy/Wendax CA-ca.pem"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(caFolderPath()), 0700u);
    const QByteArray bytes = test::readFile(path);
    EXPECT_EQ(bytes, pem(*created)); // key block first, then the certificate, nothing else
    EXPECT_TRUE(bytes.startsWith("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_EQ(QDir(caFolderPath()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    const auto loaded = loadCA();
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(pem((*loaded)->pair), pem(*created));
    EXPECT_EQ((*loaded)->creationDate, QFileInfo(path).lastModified());
    EXPECT_EQ(created->cert->commonName(), QStringLiteral("Wendax CA"));

    // The CLI agrees on what the file holds.
    const auto text =
        test::run(QStringLiteral("openssl"),
                  {"x509", "-in", path, "-noout", "-subject", "-ext", "basicConstraints,keyUsage"});
    ASSERT_EQ(text.exitCode, 0) << text.err.constData();
    EXPECT_TRUE(text.out.contains("subject=CN = Wendax CA, O = Wendax CA")) << text.out.constData();
    EXPECT_TRUE(text.out.contains("CA:TRUE"));
    EXPECT_TRUE(text.out.contains("Certificate Sign, CRL Sign"));
}

TEST(CertificateAuthorityFile, ExistingFileIsReplacedOnlyOnRegenerate) {
    test::TemporaryHome home;
    ASSERT_TRUE(QDir().mkpath(caFolderPath()));
    ASSERT_EQ(::chmod(QFile::encodeName(caFolderPath()).constData(), 0755), 0);
    const QString neighbour = caFolderPath() + QStringLiteral("/mitmproxy-ca.pem");
    ASSERT_TRUE(test::writeFile(neighbour, "someone else's"));

    const auto first = createCA();
    ASSERT_TRUE(first);
    const auto refused = createCA(CAWriteMode::keepExisting);
    EXPECT_FALSE(refused);
    EXPECT_EQ(test::readFile(caFilePath()), pem(*first));

    const auto second = createCA(CAWriteMode::regenerate);
    ASSERT_TRUE(second) << second.error().message.toStdString();
    EXPECT_NE(pem(*second), pem(*first));
    EXPECT_EQ(test::readFile(caFilePath()), pem(*second));
    EXPECT_EQ(modeOf(caFilePath()), 0600u);
    // The folder was ours to use, not to change.
    EXPECT_EQ(modeOf(caFolderPath()), 0755u);
    EXPECT_EQ(test::readFile(neighbour), QByteArray("someone else's"));
    EXPECT_EQ(QDir(caFolderPath()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(CertificateAuthorityFile, UnusableFileIsReportedNotReplaced) {
    const QByteArray keyPem = sharedCA().key->pemData().value();
    const QByteArray certPem = sharedCA().cert->pemData().value();
    const QByteArray otherKey = PrivateKey::generateRSA(2048).value().pemData().value();
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"certificate only", certPem},
        {"key only", keyPem},
        {"damaged", keyPem.left(200) + certPem.mid(300)},
        {"empty", QByteArray()},
        {"mismatched key", otherKey + certPem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryHome home;
        ASSERT_TRUE(QDir().mkpath(caFolderPath()));
        ASSERT_TRUE(test::writeFile(caFilePath(), c.bytes));
        const auto loaded = loadCA();
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().message.contains(caFilePath()));
        EXPECT_FALSE(loadOrCreateCA());
        EXPECT_EQ(test::readFile(caFilePath()), c.bytes);
    }

    test::TemporaryHome home;
    ASSERT_TRUE(QDir().mkpath(caFilePath())); // a folder where the file should be
    EXPECT_FALSE(loadCA());
    EXPECT_FALSE(loadOrCreateCA());
}

TEST(CertificateAuthorityFile, LoadOrCreateMakesTheFileOnce) {
    test::TemporaryHome home;
    const auto first = loadOrCreateCA();
    ASSERT_TRUE(first);
    const auto second = loadOrCreateCA();
    ASSERT_TRUE(second);
    EXPECT_EQ(pem(second->pair), pem(first->pair));
}

TEST(LeafCertificates, VerifyWithTheOpenSSLCommandLine) {
    test::TemporaryHome home;
    const QString caPath = home.file(QStringLiteral("ca.pem"));
    ASSERT_TRUE(test::writeFile(caPath, sharedCA().cert->pemData().value()));

    const QString host64 = QString(60, QLatin1Char('a')) + QStringLiteral(".com");
    const QString host65 = QString(61, QLatin1Char('b')) + QStringLiteral(".com");
    const struct {
        QString host;
        const char* check; // -verify_hostname or -verify_ip
        QString reference;
        std::optional<QString> commonName;
        QStringList altNames;
    } cases[] = {
        {"localhost", "-verify_hostname", "localhost", "localhost", {"DNS:localhost"}},
        {"Example.COM", "-verify_hostname", "example.com", "Example.COM", {"DNS:Example.COM"}},
        {host64, "-verify_hostname", host64, host64, {"DNS:" + host64}},
        {host65, "-verify_hostname", host65, std::nullopt, {"DNS:" + host65}},
        {"192.168.0.1", "-verify_ip", "192.168.0.1", "192.168.0.1", {"IP:192.168.0.1"}},
        {"[::1]", "-verify_ip", "::1", "[::1]", {"IP:::1"}},
        // A comma must not split into a second entry.
        {"a,DNS:evil.test",
         "-verify_hostname",
         "evil.test",
         "a,DNS:evil.test",
         {"DNS:a,DNS:evil.test"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        const auto leaf = makeLeafCertificate(c.host, sharedCA());
        ASSERT_TRUE(leaf);
        EXPECT_EQ(leaf->key, sharedCA().key); // shared, not a copy
        EXPECT_EQ(leaf->cert->commonName(), c.commonName);
        EXPECT_EQ(altNames(*leaf->cert), c.altNames);
        EXPECT_EQ(X509_cmp_time(X509_get0_notAfter(leaf->cert->x509()), nullptr) > 0, true);

        const QString leafPath = home.file(QStringLiteral("leaf.pem"));
        ASSERT_TRUE(test::writeFile(leafPath, leaf->cert->pemData().value()));
        const auto verify =
            test::run(QStringLiteral("openssl"), {"verify", "-CAfile", caPath, "-purpose",
                                                  "sslserver", c.check, c.reference, leafPath});
        const bool shouldVerify = c.host != QStringLiteral("a,DNS:evil.test");
        EXPECT_EQ(verify.exitCode == 0, shouldVerify)
            << verify.out.constData() << verify.err.constData();
    }
}

TEST(LeafCertificates, ValidityWindows) {
    const auto leaf = makeLeafCertificate(QStringLiteral("example.test"), sharedCA());
    ASSERT_TRUE(leaf);
    const auto span = [](const X509Certificate& cert) {
        int days = 0, seconds = 0;
        EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.x509()),
                                 X509_get0_notAfter(cert.x509())),
                  1);
        return qint64(days) * 86400 + seconds;
    };
    EXPECT_EQ(span(*leaf->cert), 172'800 + 2'592'000);
    EXPECT_EQ(span(*sharedCA().cert), 172'800 + caValiditySeconds);
}

TEST(LeafCertificates, ValidityBoundsReadBackInUtc) {
    auto cert = X509Certificate::makeEmpty();
    ASSERT_TRUE(cert);
    // Stored as UTCTime before 2050 and as GeneralizedTime from 2050 on.
    const QDateTime from(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC);
    const QDateTime until(QDate(2051, 1, 1), QTime(0, 0, 1), Qt::UTC);
    ASSERT_TRUE(cert->setValidity(from.toLocalTime(), until));
    EXPECT_EQ(cert->notBefore(), from);
    EXPECT_EQ(cert->notAfter(), until);
    EXPECT_EQ(cert->notBefore().timeSpec(), Qt::UTC);
}

TEST(SecIndentityPoolTest, CachesByExactHostWithConsecutiveSerials) {
    const auto ca = makeCACertificate(QStringLiteral("Wendax CA"), QStringLiteral("Wendax CA"));
    ASSERT_TRUE(ca);
    SecIndentityPool pool(*ca);
    const auto lower = pool.identityForHost(QStringLiteral("example.com"));
    const auto again = pool.identityForHost(QStringLiteral("example.com"));
    const auto upper = pool.identityForHost(QStringLiteral("Example.com"));
    ASSERT_TRUE(lower && again && upper);
    EXPECT_EQ(lower->cert, again->cert);
    EXPECT_NE(lower->cert, upper->cert);
    EXPECT_EQ(serialOf(*lower->cert), serialOf(*ca->cert) + 1);
    EXPECT_EQ(serialOf(*upper->cert), serialOf(*lower->cert) + 1);

    // An identity that cannot be made is not cached; the next ask tries again.
    EXPECT_FALSE(pool.identityForHost(QString()));
    EXPECT_FALSE(pool.identityForHost(QString()));
    EXPECT_EQ(pool.caPair().cert, ca->cert);
}

TEST(SecIndentityPoolTest, KeepsOnlyTheMostRecentlyUsedHosts) {
    const auto ca = makeCACertificate(QStringLiteral("Wendax CA"), QStringLiteral("Wendax CA"));
    ASSERT_TRUE(ca);
    SecIndentityPool pool(*ca, 3);
    const auto first = pool.identityForHost(QStringLiteral("a.test"));
    const auto firstContext = pool.contextForHost(QStringLiteral("a.test"));
    ASSERT_TRUE(first && firstContext);
    const auto dropped = pool.identityForHost(QStringLiteral("b.test"));
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(pool.identityForHost(QStringLiteral("c.test")));
    // a.test is used again, so b.test is now the oldest and makes room for d.test.
    ASSERT_TRUE(pool.identityForHost(QStringLiteral("a.test")));
    ASSERT_TRUE(pool.identityForHost(QStringLiteral("d.test")));
    EXPECT_EQ(pool.size(), 3u);

    EXPECT_EQ(pool.identityForHost(QStringLiteral("a.test"))->cert, first->cert);
    EXPECT_EQ(*pool.contextForHost(QStringLiteral("a.test")), *firstContext);
    // A host that was let go is minted anew when it comes back, and the pool stays bounded.
    const auto again = pool.identityForHost(QStringLiteral("b.test"));
    ASSERT_TRUE(again);
    EXPECT_NE(again->cert, dropped->cert);
    EXPECT_EQ(pool.size(), 3u);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(pool.contextForHost(QStringLiteral("host%1.test").arg(i)));
    EXPECT_EQ(pool.size(), 3u);
}
