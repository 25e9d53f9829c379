#include "tls/CertificateAuthority.h"

#include "tls/TLSLibrary.h"

#include <QDir>
#include <QFileInfo>

#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wendax {

namespace {

constexpr Unexpected<OpenSSLError> failure{OpenSSLError::unknown};
constexpr qint64 backdateSeconds = 172'800;       // two days, for clocks that run behind
constexpr qint64 leafValiditySeconds = 2'592'000; // 30 days
constexpr int maxCommonNameLength = 64;           // ub-common-name

quint32 randomSeed() {
    initialiseTLSLibrary();
    quint32 seed = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1)
        seed = static_cast<quint32>(QDateTime::currentMSecsSinceEpoch());
    return seed;
}

// Tries each step in turn; the first failure is the result.
template <typename... Steps> Expected<Ok, OpenSSLError> all(Steps&&... steps) {
    bool ok = true;
    ((ok = ok && steps().hasValue()), ...);
    if (!ok)
        return failure;
    return Ok{};
}

// The host's subjectAltName entry, built as a value: an address literal (brackets
// stripped) becomes an IP entry, anything else a DNS name, taken byte for byte.
Expected<Ok, OpenSSLError> addSubjectAltName(X509* x509, const QString& host, bool critical) {
    QString literal = host;
    if (literal.size() > 2 && literal.startsWith(QLatin1Char('[')) &&
        literal.endsWith(QLatin1Char(']')))
        literal = literal.mid(1, literal.size() - 2);
    ossl::GeneralNamePtr name(GENERAL_NAME_new());
    if (!name)
        return failure;
    if (ASN1_OCTET_STRING* address = a2i_IPADDRESS(literal.toLatin1().constData())) {
        GENERAL_NAME_set0_value(name.get(), GEN_IPADD, address);
    } else {
        const QByteArray dns = host.toUtf8();
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        if (!text)
            return failure;
        if (!ASN1_STRING_set(text, dns.constData(), static_cast<int>(dns.size()))) {
            ASN1_IA5STRING_free(text);
            return failure;
        }
        GENERAL_NAME_set0_value(name.get(), GEN_DNS, text);
    }
    ossl::GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
    if (!names || !sk_GENERAL_NAME_push(names.get(), name.get()))
        return failure;
    name.release(); // now owned by `names`
    if (X509_add1_ext_i2d(x509, NID_subject_alt_name, names.get(), critical ? 1 : 0,
                          X509V3_ADD_APPEND) != 1)
        return failure;
    return Ok{};
}

QString systemError(const QString& what, const QString& path, int error) {
    return QStringLiteral("%1 \u201c%2\u201d: %3")
        .arg(what, path, QString::fromLocal8Bit(std::strerror(error)));
}

// Makes every missing folder of `path` with mode 0700; existing folders are left alone.
bool makeFolders(const QString& path, int& error) {
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'));
    QString current;
    for (const QString& part : parts) {
        current += part.isEmpty() && current.isEmpty() ? QStringLiteral("/") : part;
        if (!current.endsWith(QLatin1Char('/')))
            current += QLatin1Char('/');
        if (part.isEmpty())
            continue;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
    }
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = ENOTDIR;
        return false;
    }
    return true;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

// Writes `bytes` to a new 0600 file beside `path` and moves it into place: replacing an
// existing file only in regenerate mode. Nothing else in the folder is touched.
Expected<Ok, CAFileError> writePrivateFile(const QString& path, const QByteArray& bytes,
                                           CAWriteMode mode) {
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data()); // created 0600 before any byte is written
    if (fd < 0)
        return Unexpected{
            CAFileError{systemError(QStringLiteral("Cannot create a file beside"), path, errno)}};
    const auto discard = [&](int error, const QString& what) {
        ::unlink(temp.constData());
        return Unexpected{CAFileError{systemError(what, path, error)}};
    };
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return discard(error, QStringLiteral("Cannot write the certificate authority file"));
    }
    if (::close(fd) != 0)
        return discard(errno, QStringLiteral("Cannot write the certificate authority file"));
    if (mode == CAWriteMode::regenerate) {
        if (::rename(temp.constData(), target.constData()) != 0)
            return discard(errno, QStringLiteral("Cannot replace the certificate authority file"));
    } else {
        // link() refuses an existing target atomically, so a file that appeared meanwhile stays.
        if (::link(temp.constData(), target.constData()) != 0)
            return discard(errno, QStringLiteral("Cannot create the certificate authority file"));
        ::unlink(temp.constData());
    }
    return Ok{};
}

} // namespace

qint64 nextCertificateSerial() {
    static std::atomic<qint64> counter{static_cast<qint64>(randomSeed())};
    return counter.fetch_add(1) + 1;
}

Expected<KeyCertPair, OpenSSLError> makeCACertificate(const QString& commonName,
                                                      const QString& organization) {
    auto key = PrivateKey::generateRSA(2048);
    if (!key)
        return failure;
    auto cert = X509Certificate::makeEmpty();
    if (!cert)
        return failure;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    X509Certificate& c = *cert;
    const auto ok = all(
        [&] { return c.setVersion3(); }, [&] { return c.setSerialNumber(nextCertificateSerial()); },
        [&] { return c.setSubjectEntry(X509Certificate::Entry::commonName, commonName); },
        [&] { return c.setSubjectEntry(X509Certificate::Entry::organization, organization); },
        [&] {
            return c.setValidity(now.addSecs(-backdateSeconds), now.addSecs(caValiditySeconds));
        },
        [&] { return c.setIssuer(c); }, [&] { return c.setPublicKey(*key); },
        [&] { return c.addExtension(NID_basic_constraints, QStringLiteral("CA:TRUE"), true); },
        [&] { return c.addExtension(NID_netscape_cert_type, QStringLiteral("sslCA"), false); },
        [&] {
            return c.addExtension(NID_ext_key_usage,
                                  QStringLiteral("serverAuth,clientAuth,emailProtection,"
                                                 "timeStamping,msCodeInd,msCodeCom,msCTLSign,"
                                                 "msSGC,msEFS,nsSGC"),
                                  false);
        },
        [&] { return c.addExtension(NID_key_usage, QStringLiteral("keyCertSign, cRLSign"), true); },
        [&] { return c.addSubjectKeyIdentifier(c); }, [&] { return c.sign(*key); });
    if (!ok)
        return failure;
    return KeyCertPair{std::make_shared<const PrivateKey>(std::move(*key)),
                       std::make_shared<const X509Certificate>(std::move(*cert))};
}

Expected<KeyCertPair, OpenSSLError> makeLeafCertificate(const QString& host,
                                                        const KeyCertPair& caPair) {
    if (host.isEmpty() || !caPair.key || !caPair.cert)
        return failure;
    auto cert = X509Certificate::makeEmpty();
    if (!cert)
        return failure;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    X509Certificate& c = *cert;
    // A longer host cannot be a common name; it then lives in the subjectAltName alone,
    // which must be critical under an empty subject.
    const bool hasCommonName = host.toUcs4().size() <= maxCommonNameLength;
    const auto ok = all(
        [&] { return c.setVersion3(); },
        [&] {
            return c.setValidity(now.addSecs(-backdateSeconds), now.addSecs(leafValiditySeconds));
        },
        [&] { return c.setIssuer(*caPair.cert); },
        [&]() -> Expected<Ok, OpenSSLError> {
            if (!hasCommonName)
                return Ok{};
            return c.setSubjectEntry(X509Certificate::Entry::commonName, host);
        },
        [&] { return c.setSerialNumber(nextCertificateSerial()); },
        [&] { return addSubjectAltName(c.x509(), host, !hasCommonName); },
        [&] { return c.setPublicKey(*caPair.cert); }, [&] { return c.sign(*caPair.key); });
    if (!ok)
        return failure;
    return KeyCertPair{caPair.key, std::make_shared<const X509Certificate>(std::move(*cert))};
}

QString caFolderPath() {
    return QDir::homePath() + QStringLiteral("/.mitmproxy");
}

QString caFilePath() {
    return caFolderPath() + QStringLiteral("/Wendax CA-ca.pem");
}

QDateTime caFileDate() {
    const QFileInfo info(caFilePath());
    const QDateTime modified = info.lastModified();
    return modified.isValid() ? modified : info.birthTime();
}

Expected<KeyCertPair, CAFileError> createCA(CAWriteMode mode) {
    const QString path = caFilePath();
    auto pair = makeCACertificate(QStringLiteral("Wendax CA"), QStringLiteral("Wendax CA"));
    if (!pair)
        return Unexpected{CAFileError{
            QStringLiteral("Cannot make a certificate authority: %1").arg(takeTLSErrorText())}};
    const auto keyPem = pair->key->pemData();
    const auto certPem = pair->cert->pemData();
    if (!keyPem || !certPem)
        return Unexpected{CAFileError{
            QStringLiteral("Cannot encode the certificate authority: %1").arg(takeTLSErrorText())}};
    int error = 0;
    if (!makeFolders(caFolderPath(), error))
        return Unexpected{CAFileError{
            systemError(QStringLiteral("Cannot create the folder"), caFolderPath(), error)}};
    if (auto written = writePrivateFile(path, *keyPem + *certPem, mode); !written)
        return Unexpected{written.error()};
    return *pair;
}

Expected<std::optional<LoadedCA>, CAFileError> loadCA() {
    const QString path = caFilePath();
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return std::optional<LoadedCA>{};
        return Unexpected{CAFileError{systemError(QStringLiteral("Cannot read"), path, errno)}};
    }
    const auto unusable = [&](const QString& why) {
        return Unexpected{CAFileError{
            QStringLiteral("The certificate authority file \u201c%1\u201d cannot be used: %2. "
                           "Regenerate the certificate authority to replace it.")
                .arg(path, why)}};
    };
    if (!S_ISREG(info.st_mode))
        return unusable(QStringLiteral("it is not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unusable(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unusable(file.errorString());
    const QDateTime date = caFileDate();
    if (!date.isValid())
        return unusable(QStringLiteral("its date cannot be read"));
    auto cert = X509Certificate::fromPEM(bytes);
    auto key = PrivateKey::fromPEM(bytes);
    takeTLSErrorText();
    if (!cert)
        return unusable(QStringLiteral("it holds no readable certificate"));
    if (!key)
        return unusable(QStringLiteral("it holds no readable unencrypted private key"));
    if (X509_check_private_key(cert->x509(), key->pkey()) != 1) {
        takeTLSErrorText();
        return unusable(QStringLiteral("its private key does not belong to its certificate"));
    }
    return std::optional<LoadedCA>{
        LoadedCA{date, KeyCertPair{std::make_shared<const PrivateKey>(std::move(*key)),
                                   std::make_shared<const X509Certificate>(std::move(*cert))}}};
}

Expected<LoadedCA, CAFileError> loadOrCreateCA() {
    auto loaded = loadCA();
    if (!loaded)
        return Unexpected{loaded.error()};
    if (*loaded)
        return std::move(**loaded);
    auto created = createCA(CAWriteMode::keepExisting);
    if (!created)
        return Unexpected{created.error()};
    const QDateTime date = caFileDate();
    return LoadedCA{date.isValid() ? date : QDateTime::currentDateTime(), *created};
}

} // namespace wendax
