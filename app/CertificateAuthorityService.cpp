/*
 * Connects the certificate authority's files to the settings window and to the running proxy.
 * loadOrCreateCAForDisplay and regenerateCA get a key pair through loadCA or createCA. After a new
 * authority is written, they restart a proxy that is not stopped, and they package the result as
 * CAInfo. exportCACertificate picks a format from the path's suffix, encodes the certificate and
 * writes it through QSaveFile.
 */
#include "app/CertificateAuthorityService.h"

#include "app/DorvaneCore.h"
#include "tls/TLSLibrary.h"
#include "tls/X509Certificate.h"

#include <QFileInfo>
#include <QSaveFile>

namespace wendax {

namespace {

// A new authority is dated by its file, or now should the file system give no date.
CAInfo createdInfo(const KeyCertPair& pair) {
    const QDateTime written = caFileDate();
    return CAInfo::of(pair, written.isValid() ? written : QDateTime::currentDateTime());
}

} // namespace

CAInfo CAInfo::of(const KeyCertPair& pair, const QDateTime& creationDate) {
    // Without a certificate, the name and end date stay empty; only the pair and the date are
    // filled.
    CAInfo info{pair, std::nullopt, creationDate, {}};
    if (pair.cert) {
        info.commonName = pair.cert->commonName();
        info.notAfter = pair.cert->notAfter();
    }
    return info;
}

void restartProxyUnlessStopped(DorvaneCore& core) {
    // An error status is not stopped, so a proxy that failed to start is started again too.
    if (core.proxyStatus().isStopped())
        return;
    core.stopProxy();
    core.startProxy();
}

Expected<CAInfo, CAFileError> loadOrCreateCAForDisplay(DorvaneCore& core) {
    // Three outcomes: an error for a file that exists but cannot be used, an empty value when
    // there is no file, and the stored authority otherwise.
    auto loaded = loadCA();
    if (!loaded)
        return Unexpected{loaded.error()};
    if (*loaded)
        return CAInfo::of((*loaded)->pair, (*loaded)->creationDate);
    auto created = createCA(CAWriteMode::keepExisting);
    if (!created)
        return Unexpected{created.error()};
    restartProxyUnlessStopped(core);
    return createdInfo(*created);
}

Expected<CAInfo, CAFileError> regenerateCA(DorvaneCore& core) {
    auto created = createCA(CAWriteMode::regenerate);
    if (!created)
        return Unexpected{created.error()};
    restartProxyUnlessStopped(core);
    return createdInfo(*created);
}

std::optional<CAExportFormat> caExportFormatForPath(const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    if (suffix == u"pem")
        return CAExportFormat::pem;
    if (suffix == u"p12")
        return CAExportFormat::p12;
    return std::nullopt;
}

Expected<Ok, CAExportError> exportCACertificate(const X509Certificate& cert, const QString& path) {
    const auto format = caExportFormatForPath(path);
    if (!format)
        return Unexpected{CAExportError{true, QStringLiteral("Unsupported File Format.")}};
    // Either encoder yields an empty optional on failure. The TLS library's error text is taken
    // right after, while it still describes this failure.
    const auto data = *format == CAExportFormat::pem ? cert.pemData() : cert.pkcs12Data();
    if (!data) {
        const QString detail = takeTLSErrorText();
        return Unexpected{CAExportError{
            false, QStringLiteral("The certificate could not be encoded: %1")
                       .arg(detail.isEmpty() ? QStringLiteral("unknown error") : detail)}};
    }
    QSaveFile file(path);
    // A short write also counts as failure. cancelWriting discards the unfinished content, so a
    // file already at the path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return Unexpected{CAExportError{false, QStringLiteral("%1: %2").arg(path, error)}};
    }
    return Ok{};
}

} // namespace wendax
