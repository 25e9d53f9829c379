/*
 * Writes captured flows to disk as a session file or a HAR document, turning every failure into an
 * ExportError that pairs a translated headline with the underlying reason. HAR export encodes the
 * archive to bytes first and then hands them to writeExportFile, which writes through QSaveFile.
 * Session export builds a WendaxSession from the flows and leaves the writing to saveSession.
 * harExportOptions maps the settings' version index to archive options.
 */
#include "formats/FlowExport.h"

#include "Core/Flow.h"
#include "Core/SessionConversion.h"
#include "Core/SessionFile.h"
#include "formats/HARCoding.h"
#include "formats/HARExport.h"

#include <QCoreApplication>
#include <QSaveFile>

namespace wendax {

namespace {

// The headline shared by every export failure, with the file name in typographic quotes.
QString cannotWrite(const QString& fileName) {
    return QCoreApplication::translate("FlowExport",
                                       "The file \u201C%1\u201D could not be written.")
        .arg(fileName);
}

} // namespace

Expected<Ok, ExportError> writeExportFile(const QString& fileName, const QByteArray& bytes) {
    QSaveFile file(fileName);
    // cancelWriting sets its own error on the QSaveFile, so the system's reason is read before
    // cancelling; cancelling discards the temporary file and leaves the target as it was.
    const auto failed = [&] {
        const QString description = file.errorString();
        file.cancelWriting();
        return Unexpected{ExportError{cannotWrite(fileName), description}};
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    // Restrict the temporary file before any byte reaches it.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failed();
    // A short write counts as a failure; commit replaces the target only after every byte has been
    // written.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return failed();
    return Ok{};
}

HTTPArchive::ExportOptions harExportOptions(int version, bool includingBinary) {
    using Version = HTTPArchive::ExportOptions::Version;
    using Binary = HTTPArchive::ExportOptions::BinaryOption;
    // Example: 0 gives HAR 1.1 and ignores the flag; 1 gives HAR 1.2 with binary bodies included
    // when includingBinary is true and excluded otherwise.
    if (version == 0)
        return {Version::v1_1()};
    return {Version::v1_2(includingBinary ? Binary::include : Binary::exclude)};
}

Expected<Ok, ExportError> exportSessionFile(const QList<std::shared_ptr<Flow>>& flows,
                                            const QString& fileName) {
    WendaxSession session;
    session.version = WendaxSession::currentVersion;
    QList<WendaxSession::Flow> records;
    records.reserve(flows.size());
    for (const auto& flow : flows)
        records.append(sessionFlowFromFlow(*flow));
    session.flows = std::move(records);
    // Exported sessions carry no filters, whatever the caller's view shows.
    session.filters.reset();
    auto saved = saveSession(session, fileName);
    if (!saved) {
        // saveSession fails with a variant: a SessionFileError holds its reason in a field, and
        // any other alternative gives it through message().
        const QString description = std::visit(
            [](const auto& error) {
                if constexpr (std::is_same_v<std::decay_t<decltype(error)>, SessionFileError>)
                    return error.description;
                else
                    return error.message();
            },
            saved.error());
        return Unexpected{ExportError{cannotWrite(fileName), description}};
    }
    return Ok{};
}

Expected<Ok, ExportError> exportHARFile(const QList<std::shared_ptr<Flow>>& flows,
                                        const HTTPArchive::ExportOptions& options,
                                        const QString& fileName) {
    // An encoding failure, such as a non-finite number or an out-of-range date, is returned before
    // any file is opened, so an existing file is not touched.
    auto bytes = harJSONEncoder().encode(archiveFromFlows(flows, options));
    if (!bytes)
        return Unexpected{ExportError{cannotWrite(fileName), bytes.error().message()}};
    return writeExportFile(fileName, *bytes);
}

} // namespace wendax
