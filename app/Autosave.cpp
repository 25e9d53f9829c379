/*
 * Keeps the recorded flows and saved filters in one session file between runs. restoreAutosave
 * reads that file and splits it into rebuilt flows and a flowless record. A file that decodes
 * badly is renamed to the single .corrupt backup by keepAside, while one that cannot be read at
 * all stays where it is. writeAutosave writes the record back with or without flows, and falls
 * back to a flowless record when only the flows fail to encode. quitDecision,
 * autosaveSettingAfterAnswer and keepFlowsWithoutAsking turn the stored AutosaveSession setting
 * into the choice made at quit.
 */
#include "app/Autosave.h"

#include "Core/SessionConversion.h"
#include "Core/SessionFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace wendax {

QString defaultAutosavePath() {
    // The folder is whatever GenericDataLocation gives on this platform, with Wendax under it. It
    // is not created here; writeAutosave makes it when missing.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Wendax");
    return folder + QStringLiteral("/session.wdss");
}

QString autosaveBackupPath(const QString& autosavePath) {
    return autosavePath + QStringLiteral(".corrupt");
}

namespace {

AutosaveRestoreFailure keepAside(const QString& path, const QString& message) {
    const QString backup = autosaveBackupPath(path);
    // QFile::rename does not replace an existing file, so the older backup is removed first and
    // only one is ever kept.
    if (QFileInfo::exists(backup))
        QFile::remove(backup);
    QFile file(path);
    // When the rename fails, the message gains the path and the error, and leftInPlace tells the
    // next quit not to overwrite the file.
    if (!file.rename(backup))
        return {message + QStringLiteral("\n") + path + QStringLiteral(": ") + file.errorString(),
                std::nullopt, true};
    return {message, backup, false};
}

} // namespace

Expected<AutosaveContents, AutosaveRestoreFailure> restoreAutosave(const QString& path) {
    const QFileInfo info(path);
    // exists() follows links, so a dangling link counts as present and is left for loadSession to
    // report. Only a truly absent path gives empty contents.
    if (!info.exists() && !info.isSymLink())
        return AutosaveContents{};
    auto session = loadSession(path);
    if (!session) {
        // A file-level error means the bytes could not be read, so the file stays in place; any
        // other load error is a decoding failure and the file is moved aside.
        if (std::holds_alternative<SessionFileError>(session.error()))
            return Unexpected{
                AutosaveRestoreFailure{describe(session.error()), std::nullopt, true}};
        return Unexpected{keepAside(path, describe(session.error()))};
    }
    auto flows = flowsFromSession(session.value());
    if (!flows)
        return Unexpected{keepAside(path, describe(flows.error()))};
    AutosaveContents contents;
    contents.flows = std::move(flows).value();
    contents.flowlessSession = std::move(session).value();
    // The flows now live as Flow objects, so the kept record drops its own copy of them.
    contents.flowlessSession->flows.reset();
    return contents;
}

Expected<AutosaveWritten, QString>
writeAutosave(const QString& path, WendaxSession flowless,
              const std::optional<QList<std::shared_ptr<Flow>>>& flows) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return Unexpected{folder + QStringLiteral(": the folder could not be created")};

    WendaxSession record = flowless;
    if (flows) {
        QList<WendaxSession::Flow> records;
        records.reserve(flows->size());
        for (const auto& flow : *flows)
            records.append(sessionFlowFromFlow(*flow));
        record.flows = std::move(records);
    } else {
        record.flows.reset();
    }
    auto saved = saveSession(record, path);
    if (saved)
        return AutosaveWritten{};
    // Only an encoding failure of a record that carried flows is retried. For example, a flow that
    // cannot be encoded fails the first save, the flowless second save succeeds, and the reason is
    // returned in flowsLeftOut.
    const auto* encoding = std::get_if<SessionEncodingError>(&saved.error());
    if (!encoding || !record.flows)
        return Unexpected{describe(saved.error())};
    // Keep at least the saved filters.
    const QString why = encoding->message();
    flowless.flows.reset();
    auto retried = saveSession(flowless, path);
    if (!retried)
        return Unexpected{describe(retried.error())};
    return AutosaveWritten{why};
}

std::optional<bool> quitDecision(qsizetype flowCount, std::optional<AutosaveSession> setting,
                                 bool alternateKeyHeld) {
    // With no flows the answer is false whatever the setting, so nothing is asked.
    if (flowCount == 0)
        return false;
    if (!setting || *setting == AutosaveSession::ask)
        return std::nullopt;
    const bool keep = *setting == AutosaveSession::always;
    // Example: always with the key held gives false; never with the key held gives true.
    return alternateKeyHeld ? !keep : keep;
}

AutosaveSession autosaveSettingAfterAnswer(bool keep, bool doNotAskAgain) {
    if (!doNotAskAgain)
        return AutosaveSession::ask;
    return keep ? AutosaveSession::always : AutosaveSession::never;
}

bool keepFlowsWithoutAsking(std::optional<AutosaveSession> setting) {
    // An empty optional compares unequal to never, so an unreadable setting keeps the flows.
    return setting != AutosaveSession::never;
}

} // namespace wendax
