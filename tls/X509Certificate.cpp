/*
 * Wraps one owned X509 object with typed operations for reading and building certificates; each
 * returns Expected, and every library failure is reported as OpenSSLError::unknown. A new
 * certificate starts from makeEmpty and then receives its version, serial number, names, validity,
 * public key and extensions. sign has to run after all of these, because changes made later are
 * not covered by the signature. PEM and PKCS#12 output goes through an empty memory BIO from
 * AbstractIO, and fromPEM reads through a BIO made over its input.
 */
#include "tls/X509Certificate.h"

#include "tls/AbstractIO.h"
#include "tls/PrivateKey.h"
#include "tls/TLSLibrary.h"

#include <openssl/pem.h>

#include <ctime>

namespace wendax {

namespace {

// A single error value shared by every failure in this file; no library detail is kept with it.
constexpr Unexpected<OpenSSLError> failure{OpenSSLError::unknown};

// A validity bound; the setters copy it, so it lives only while one is set.
class ASN1Time {
public:
    static Expected<ASN1Time, OpenSSLError> make(const QDateTime& date) {
        ossl::Asn1TimePtr time(ASN1_TIME_new());
        if (!time)
            return failure;
        if (!ASN1_TIME_set(time.get(), static_cast<time_t>(date.toSecsSinceEpoch())))
            return failure;
        return ASN1Time(std::move(time));
    }
    const ASN1_TIME* asn1Time() const { return m_time.get(); }

private:
    explicit ASN1Time(ossl::Asn1TimePtr time) : m_time(std::move(time)) {}
    ossl::Asn1TimePtr m_time;
};

// A missing or unparsable time gives a null QDateTime; otherwise the year is tm_year plus 1900 and
// the month is the zero-based tm_mon plus 1, read as UTC.
QDateTime dateOf(const ASN1_TIME* time) {
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

} // namespace

Expected<X509Certificate, OpenSSLError> X509Certificate::makeEmpty() {
    initialiseTLSLibrary();
    ossl::X509Ptr x509(X509_new());
    if (!x509)
        return failure;
    return X509Certificate(std::move(x509));
}

Expected<X509Certificate, OpenSSLError> X509Certificate::fromPEM(QByteArrayView pem) {
    auto io = AbstractIO::makeOver(pem.toByteArray());
    if (!io)
        return Unexpected{io.error()};
    // Only the first certificate in the buffer is read; anything after it is ignored.
    ossl::X509Ptr x509(PEM_read_bio_X509(io->bio(), nullptr, nullptr, nullptr));
    if (!x509)
        return failure;
    return X509Certificate(std::move(x509));
}

Expected<Ok, OpenSSLError> X509Certificate::setPublicKey(const X509Certificate& from) {
    // X509_get_pubkey returns a new reference, which PKeyPtr releases, while X509_set_pubkey takes
    // its own reference, so the target keeps the key.
    ossl::PKeyPtr key(X509_get_pubkey(from.m_x509.get()));
    if (!key || !X509_set_pubkey(m_x509.get(), key.get()))
        return failure;
    return Ok{};
}

Expected<Ok, OpenSSLError> X509Certificate::setPublicKey(const PrivateKey& key) {
    // The key stays owned by the PrivateKey; the certificate holds its own reference to it.
    if (!X509_set_pubkey(m_x509.get(), key.pkey()))
        return failure;
    return Ok{};
}

Expected<Ok, OpenSSLError> X509Certificate::setIssuer(const X509Certificate& from) {
    // The issuer becomes the other certificate's subject name, which X509_set_issuer_name copies.
    const X509_NAME* name = X509_get_subject_name(from.m_x509.get());
    if (!name || !X509_set_issuer_name(m_x509.get(), name))
        return failure;
    return Ok{};
}

std::optional<QString> X509Certificate::commonName() const {
    char buffer[256] = {};
    // A negative result means there is no common-name entry; text longer than the buffer is cut
    // short by the library.
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(m_x509.get()), NID_commonName, buffer,
                                  sizeof buffer) < 0)
        return std::nullopt;
    return QString::fromUtf8(buffer, qstrnlen(buffer, sizeof buffer));
}

QDateTime X509Certificate::notBefore() const {
    return dateOf(X509_get0_notBefore(m_x509.get()));
}

QDateTime X509Certificate::notAfter() const {
    return dateOf(X509_get0_notAfter(m_x509.get()));
}

Expected<QByteArray, OpenSSLError> X509Certificate::pemData() const {
    auto io = AbstractIO::makeEmpty();
    if (!io)
        return Unexpected{io.error()};
    if (!PEM_write_bio_X509(io->bio(), m_x509.get()))
        return failure;
    return io->readAll();
}

Expected<QByteArray, OpenSSLError> X509Certificate::pkcs12Data() const {
    // OpenSSL 3's defaults (AES-256 with PBKDF2, SHA-256 MAC) are refused by older devices.
    static const char emptyPassword[] = "";
    // The bundle holds only the certificate, with no key and no chain, and both encryption slots
    // use SHA-1 with three-key Triple DES. A mac_iter of -1 makes PKCS12_create add no MAC.
    ossl::Pkcs12Ptr p12(PKCS12_create(emptyPassword, nullptr, nullptr, m_x509.get(), nullptr,
                                      NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                      NID_pbe_WithSHA1And3_Key_TripleDES_CBC, PKCS12_DEFAULT_ITER,
                                      -1, 0));
    if (!p12)
        return failure;
    // The MAC is added here with SHA-1 instead, for the same older readers.
    if (!PKCS12_set_mac(p12.get(), emptyPassword, -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha1()))
        return failure;
    auto io = AbstractIO::makeEmpty();
    if (!io)
        return Unexpected{io.error()};
    if (!i2d_PKCS12_bio(io->bio(), p12.get()))
        return failure;
    return io->readAll();
}

Expected<Ok, OpenSSLError> X509Certificate::setSubjectEntry(Entry entry, const QString& value) {
    X509_NAME* name = X509_get_subject_name(m_x509.get());
    if (!name)
        return failure;
    // Only two entries are handled: any value other than commonName is written as the organisation
    // field.
    const char* field = entry == Entry::commonName ? "CN" : "O";
    const QByteArray utf8 = value.toUtf8();
    if (!X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(utf8.constData()),
                                    static_cast<int>(utf8.size()), -1, 0))
        return failure;
    return Ok{};
}

namespace {
// X509_add_ext stores a copy, so the owning pointer frees the original on both paths; a null
// extension from the config call becomes a failure here.
Expected<Ok, OpenSSLError> appendExtension(X509* x509, ossl::X509ExtensionPtr ext, bool critical) {
    if (!ext || !X509_EXTENSION_set_critical(ext.get(), critical ? 1 : 0) ||
        !X509_add_ext(x509, ext.get(), -1))
        return failure;
    return Ok{};
}
} // namespace

Expected<Ok, OpenSSLError> X509Certificate::addExtension(int nid, const QString& value,
                                                         bool critical) {
    const QByteArray text = value.toUtf8();
    // With no config and no context, the value cannot refer to an issuer or a subject;
    // addSubjectKeyIdentifier handles the key-hash case.
    return appendExtension(
        m_x509.get(),
        ossl::X509ExtensionPtr(X509V3_EXT_conf_nid(nullptr, nullptr, nid, text.constData())),
        critical);
}

Expected<Ok, OpenSSLError>
X509Certificate::addSubjectKeyIdentifier(const X509Certificate& subject) {
    X509V3_CTX ctx{};
    // The context names only the subject, so the "hash" value is computed from that certificate's
    // public key, which must already be set.
    X509V3_set_ctx(&ctx, nullptr, subject.m_x509.get(), nullptr, nullptr, 0);
    return appendExtension(m_x509.get(),
                           ossl::X509ExtensionPtr(X509V3_EXT_conf_nid(
                               nullptr, &ctx, NID_subject_key_identifier, "hash")),
                           false);
}

Expected<Ok, OpenSSLError> X509Certificate::setVersion3() {
    // X509_VERSION_3 is the library constant for version 3, which is stored as 2.
    if (!X509_set_version(m_x509.get(), X509_VERSION_3))
        return failure;
    return Ok{};
}

Expected<Ok, OpenSSLError> X509Certificate::setSerialNumber(qint64 serial) {
    // The serial is written in place into the integer the certificate already holds.
    ASN1_INTEGER* number = X509_get_serialNumber(m_x509.get());
    if (!number || !ASN1_INTEGER_set_int64(number, serial))
        return failure;
    return Ok{};
}

Expected<Ok, OpenSSLError> X509Certificate::setValidity(const QDateTime& notBefore,
                                                        const QDateTime& notAfter) {
    const auto from = ASN1Time::make(notBefore);
    const auto until = ASN1Time::make(notAfter);
    // Both bounds are converted before either is set, so a failed conversion leaves the
    // certificate unchanged.
    if (!from || !until)
        return failure;
    if (!X509_set1_notBefore(m_x509.get(), from->asn1Time()) ||
        !X509_set1_notAfter(m_x509.get(), until->asn1Time()))
        return failure;
    return Ok{};
}

Expected<Ok, OpenSSLError> X509Certificate::sign(const PrivateKey& key) {
    // Signs with SHA-256 using the given key.
    if (!X509_sign(m_x509.get(), key.pkey(), EVP_sha256()))
        return failure;
    return Ok{};
}

} // namespace wendax
