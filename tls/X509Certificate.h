#pragma once

#include "Core/Expected.h"
#include "tls/OpenSSLError.h"
#include "tls/OpenSSLHandles.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>

namespace wendax {

class PrivateKey;

// An X.509 certificate, under construction or loaded.
class X509Certificate {
public:
    enum class Entry { commonName, organization };

    // A new, empty certificate.
    static Expected<X509Certificate, OpenSSLError> makeEmpty();
    // The first certificate block of `pem`; other blocks (a key) are skipped.
    static Expected<X509Certificate, OpenSSLError> fromPEM(QByteArrayView pem);

    // Takes the other certificate's public key.
    Expected<Ok, OpenSSLError> setPublicKey(const X509Certificate& from);
    // The issuer becomes a copy of the other certificate's subject; may be this certificate.
    Expected<Ok, OpenSSLError> setIssuer(const X509Certificate& from);
    // The subject's first CN, at most 255 bytes, invalid UTF-8 replaced.
    std::optional<QString> commonName() const;
    // The validity bounds in UTC; an invalid date when the certificate's time cannot be read.
    QDateTime notBefore() const;
    QDateTime notAfter() const;
    Expected<QByteArray, OpenSSLError> pemData() const;
    // DER PKCS#12 holding this certificate alone: no key, empty password, with algorithms
    // that older phones and desktops import (3DES certificate bag, SHA-1 MAC).
    Expected<QByteArray, OpenSSLError> pkcs12Data() const;

    // Appends a UTF-8 entry to the subject.
    Expected<Ok, OpenSSLError> setSubjectEntry(Entry entry, const QString& value);
    // An extension from the library's configuration syntax, appended.
    Expected<Ok, OpenSSLError> addExtension(int nid, const QString& value, bool critical);
    // A subject key identifier derived from `subject`'s public key, appended.
    Expected<Ok, OpenSSLError> addSubjectKeyIdentifier(const X509Certificate& subject);

    Expected<Ok, OpenSSLError> setVersion3();
    Expected<Ok, OpenSSLError> setSerialNumber(qint64 serial);
    Expected<Ok, OpenSSLError> setValidity(const QDateTime& notBefore, const QDateTime& notAfter);
    Expected<Ok, OpenSSLError> setPublicKey(const PrivateKey& key);
    Expected<Ok, OpenSSLError> sign(const PrivateKey& key);

    X509* x509() const { return m_x509.get(); }

private:
    explicit X509Certificate(ossl::X509Ptr x509) : m_x509(std::move(x509)) {}
    ossl::X509Ptr m_x509;
};

} // namespace wendax
