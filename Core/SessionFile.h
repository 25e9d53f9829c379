#pragma once

#include "Core/Expected.h"
#include "Core/SessionJSONEncoder.h"
#include "Core/SessionReadError.h"
#include "Core/WendaxSession.h"

#include <QFileDevice>
#include <QString>

#include <variant>

namespace wendax {

// A session file that could not be read or written.
struct SessionFileError {
    QString fileName;
    QFileDevice::FileError error = QFileDevice::UnspecifiedError;
    QString description; // the system's description of the failure

    QString message() const { return fileName + QStringLiteral(": ") + description; }
};

using SessionLoadError = std::variant<SessionFileError, SessionReadError>;
using SessionSaveError = std::variant<SessionFileError, SessionEncodingError>;

QString describe(const SessionLoadError& error);
QString describe(const SessionSaveError& error);

// Reads the whole file and decodes it. Converts no flows.
Expected<WendaxSession, SessionLoadError> loadSession(const QString& fileName);

// Encodes the document, then replaces the file atomically with mode 0600: session files and
// the autosave hold captured cookies and authorization headers. A document that cannot be
// encoded leaves the file untouched.
Expected<Ok, SessionSaveError> saveSession(const WendaxSession& session, const QString& fileName);

} // namespace wendax
