#pragma once

#include "Core/Expected.h"
#include "formats/HTTPArchive.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace wendax {

class Flow;

// An export that could not be written, for the alert.
struct ExportError {
    QString text;        // what failed
    QString description; // why, in the system's words
};

// Replaces the file atomically with mode 0600 (exports hold captured cookies and authorization
// headers): a failed write leaves an existing file whole.
Expected<Ok, ExportError> writeExportFile(const QString& fileName, const QByteArray& bytes);

// The HAR options of the export settings: version 0 is HAR 1.1, which has no binary choice;
// any other value is HAR 1.2.
HTTPArchive::ExportOptions harExportOptions(int version, bool includingBinary);

// A session file of the flows, in order, with version "1.0" and no filters.
Expected<Ok, ExportError> exportSessionFile(const QList<std::shared_ptr<Flow>>& flows,
                                            const QString& fileName);
// A HAR document of the flows that can be described.
Expected<Ok, ExportError> exportHARFile(const QList<std::shared_ptr<Flow>>& flows,
                                        const HTTPArchive::ExportOptions& options,
                                        const QString& fileName);

} // namespace wendax
