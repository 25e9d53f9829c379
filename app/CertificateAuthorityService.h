#pragma once

#include "Core/Expected.h"
#include "tls/CertificateAuthority.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace wendax {

class DorvaneCore;
class X509Certificate;

// The authority as the settings window shows it: its name, when its file was written, and
// the end of its certificate's validity.
struct CAInfo {
    KeyCertPair pair;
    std::optional<QString> commonName;
    // The file's date; the certificate's own start lies two days earlier, for slow clocks.
    QDateTime creationDate;
    QDateTime notAfter;

    static CAInfo of(const KeyCertPair& pair, const QDateTime& creationDate);
};

// Stops and starts a proxy that is listening or failed, so that it runs with the current
// settings and authority; a stopped proxy is left alone.
void restartProxyUnlessStopped(DorvaneCore& core);

// The stored authority. Only when there is no file is a new one made, and then a proxy that
// is not stopped is restarted so that it signs with the authority shown. A file that exists
// but cannot be used is left as it is and reported.
Expected<CAInfo, CAFileError> loadOrCreateCAForDisplay(DorvaneCore& core);

// Replaces the authority with a new one and restarts a proxy that is not stopped.
Expected<CAInfo, CAFileError> regenerateCA(DorvaneCore& core);

enum class CAExportFormat { pem, p12 };

// The format named by the path's suffix, compared exactly ("pem" or "p12"); none otherwise.
std::optional<CAExportFormat> caExportFormatForPath(const QString& path);

struct CAExportError {
    bool unsupportedFormat = false;
    QString message;
};

// Writes the authority's certificate alone (never its key) in the format the path's suffix
// names, replacing the file only once the new content is complete.
Expected<Ok, CAExportError> exportCACertificate(const X509Certificate& cert, const QString& path);

} // namespace wendax
