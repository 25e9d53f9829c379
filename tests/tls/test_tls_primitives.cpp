#include "tls/AbstractIO.h"
#include "tls/CertificateAuthority.h"
#include "tls/PrivateKey.h"
#include "tls/X509Certificate.h"

#include "TlsTestUtil.h"

#include <openssl/pem.h>

#include <gtest/gtest.h>

using namespace wendax;

namespace {

// One authority for the whole file: RSA key generation is the slow part.
const KeyCertPair& sharedCA() {
    static const KeyCertPair pair =
        makeCACertificate(QStringLiteral("Test CA"), QStringLiteral("Test Org")).value();
    return pair;
}

} // namespace

TEST(AbstractIO, EmptyBuffersAndRoundTrip) {
    auto rw = AbstractIO::makeEmpty();
    ASSERT_TRUE(rw);
    EXPECT_EQ(rw->readAll().value(), QByteArray());
    EXPECT_EQ(rw->drain().value(), QByteArray()); // an empty read-write BIO says "retry"
    EXPECT_TRUE(rw->write({}));

    QByteArray big(3 * 8192 + 17, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 31);
    ASSERT_TRUE(rw->write(big));
    EXPECT_EQ(rw->drain().value(), big);
    ASSERT_TRUE(rw->write(big));
    EXPECT_EQ(rw->readAll().value(), big);
}

TEST(AbstractIO, ExhaustedReadOnlyBufferIsAReadFailure) {
    auto ro = AbstractIO::makeOver(QByteArrayLiteral("abc"));
    ASSERT_TRUE(ro);
    const auto drained = ro->drain();
    ASSERT_FALSE(drained);
    const auto* failure = std::get_if<AbstractIO::ReadFailure>(&drained.error());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->lastReturn, 0);
}

TEST(PemParsing, KeyAndCertificateBlocksInOneFile) {
    const QByteArray keyPem = sharedCA().key->pemData().value();
    const QByteArray certPem = sharedCA().cert->pemData().value();
    EXPECT_TRUE(keyPem.startsWith("-----BEGIN PRIVATE KEY-----\n")); // PKCS#8, unencrypted
    EXPECT_TRUE(certPem.startsWith("-----BEGIN CERTIFICATE-----\n"));

    for (const QByteArray& bytes : {keyPem + certPem, certPem + keyPem}) {
        auto key = PrivateKey::fromPEM(bytes);
        auto cert = X509Certificate::fromPEM(bytes);
        ASSERT_TRUE(key);
        ASSERT_TRUE(cert);
        EXPECT_EQ(key->pemData().value(), keyPem);
        EXPECT_EQ(cert->pemData().value(), certPem);
    }

    for (const QByteArray& junk :
         {QByteArray(), QByteArrayLiteral("hello"),
          QByteArrayLiteral("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")}) {
        EXPECT_FALSE(PrivateKey::fromPEM(junk));
        EXPECT_FALSE(X509Certificate::fromPEM(junk));
    }
}

TEST(PemParsing, EncryptedKeyFailsWithoutAskingForAPassphrase) {
    auto io = AbstractIO::makeEmpty();
    ASSERT_TRUE(io);
    static char passphrase[] = "secret";
    ASSERT_EQ(PEM_write_bio_PrivateKey(io->bio(), sharedCA().key->pkey(), EVP_aes_256_cbc(),
                                       nullptr, 0, nullptr, passphrase),
              1);
    const QByteArray encrypted = io->readAll().value();
    ASSERT_TRUE(encrypted.contains("ENCRYPTED PRIVATE KEY"));
    EXPECT_FALSE(PrivateKey::fromPEM(encrypted));
}

TEST(X509CertificateTest, SubjectEntriesAndExtensions) {
    auto cert = X509Certificate::makeEmpty();
    ASSERT_TRUE(cert);
    EXPECT_EQ(cert->commonName(), std::nullopt);
    ASSERT_TRUE(
        cert->setSubjectEntry(X509Certificate::Entry::commonName, QStringLiteral("Zürich")));
    ASSERT_TRUE(cert->setSubjectEntry(X509Certificate::Entry::organization, QStringLiteral("Org")));
    EXPECT_EQ(cert->commonName(), QStringLiteral("Zürich"));
    char line[256];
    X509_NAME_oneline(X509_get_subject_name(cert->x509()), line, sizeof line);
    EXPECT_STREQ(line, "/CN=Z\\xC3\\xBCrich/O=Org");

    EXPECT_FALSE(cert->addExtension(NID_basic_constraints, QStringLiteral("CA:MAYBE"), true));
    EXPECT_EQ(X509_get_ext_count(cert->x509()), 0);
    EXPECT_TRUE(cert->addExtension(NID_basic_constraints, QStringLiteral("CA:TRUE"), true));
    EXPECT_EQ(X509_get_ext_count(cert->x509()), 1);
}

TEST(X509CertificateTest, Pkcs12HoldsTheCertificateOnlyWithCompatibleAlgorithms) {
    test::TemporaryHome home;
    const QByteArray p12 = sharedCA().cert->pkcs12Data().value();
    const QString path = home.file(QStringLiteral("ca.p12"));
    ASSERT_TRUE(test::writeFile(path, p12));

    const auto info = test::run(QStringLiteral("openssl"),
                                {"pkcs12", "-info", "-nokeys", "-passin", "pass:", "-in", path});
    ASSERT_EQ(info.exitCode, 0) << info.err.constData();
    const QByteArray all = info.out + info.err;
    EXPECT_TRUE(all.contains("MAC: sha1")) << all.constData();
    EXPECT_TRUE(all.contains("pbeWithSHA1And3-KeyTripleDES-CBC")) << all.constData();
    EXPECT_FALSE(all.contains("Shrouded Keybag"));
    EXPECT_FALSE(all.contains("PRIVATE KEY"));
    const auto cert = X509Certificate::fromPEM(info.out);
    ASSERT_TRUE(cert);
    EXPECT_EQ(cert->pemData().value(), sharedCA().cert->pemData().value());
}
