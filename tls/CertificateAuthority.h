#pragma once

#include "Core/Expected.h"
#include "tls/KeyCertPair.h"
#include "tls/OpenSSLError.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace wendax {

// Seconds a new authority stays valid after its minting (1,095 days).
inline constexpr qint64 caValiditySeconds = 94'608'000;

// The next value of the process-wide certificate serial counter, seeded once at random.
qint64 nextCertificateSerial();

// A new self-signed authority with a fresh 2048-bit RSA key.
Expected<KeyCertPair, OpenSSLError> makeCACertificate(const QString& commonName,
                                                      const QString& organization);
// A leaf for `host` (a name, an address, or a bracketed IPv6 address), carrying and signed
// with the authority's key.
Expected<KeyCertPair, OpenSSLError> makeLeafCertificate(const QString& host,
                                                        const KeyCertPair& caPair);

// "~/.mitmproxy" and the authority's file in it.
QString caFolderPath();
QString caFilePath();
// The file's modification date, or its creation date when it has none; invalid when it has
// neither (or there is no file).
QDateTime caFileDate();

struct LoadedCA {
    QDateTime creationDate; // the file's modification date
    KeyCertPair pair;
};

// Why the authority's file could not be used or written; `message` is for the user.
struct CAFileError {
    QString message;
};

enum class CAWriteMode {
    keepExisting, // refuse to replace a file that is already there
    regenerate,   // the user asked for a new authority: replace the file
};

// Mints an authority named "Wendax CA" and writes its key and certificate to caFilePath(),
// atomically and readable by the owner alone. The folder is made (0700) when missing.
Expected<KeyCertPair, CAFileError> createCA(CAWriteMode mode = CAWriteMode::keepExisting);

// No file gives an empty optional; a file that exists but cannot be read, parsed or whose
// key does not belong to its certificate gives an error, never a silent new authority.
Expected<std::optional<LoadedCA>, CAFileError> loadCA();

// What a proxy start needs: the stored authority, or a new one when there is no file.
Expected<LoadedCA, CAFileError> loadOrCreateCA();

} // namespace wendax
