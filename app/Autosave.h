#pragma once

#include "Core/Expected.h"
#include "Core/Flow.h"
#include "Core/WendaxSession.h"
#include "app/Settings.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace wendax {

// The file the flows and saved filters are kept in between runs.
QString defaultAutosavePath();
// Where an autosave that cannot be read back is moved, so the next launch starts clean
// without losing it. One backup: a newer one replaces it.
QString autosaveBackupPath(const QString& autosavePath);

// What the last quit kept: no record at all when there was no file.
struct AutosaveContents {
    QList<std::shared_ptr<Flow>> flows;
    std::optional<WendaxSession> flowlessSession;
};

struct AutosaveRestoreFailure {
    QString message;
    // Where the undecodable file was moved to.
    std::optional<QString> keptAsidePath;
    // The file is still in place (it could not be read, or not be moved): the next quit must
    // not overwrite it.
    bool leftInPlace = false;
};

// Reads the autosave. A missing file is not a failure; an undecodable one (or one whose
// flows cannot be rebuilt) is moved aside, never deleted.
Expected<AutosaveContents, AutosaveRestoreFailure> restoreAutosave(const QString& path);

struct AutosaveWritten {
    // The flows could not be encoded, so the record was written without them.
    std::optional<QString> flowsLeftOut;
};

// Writes the record (atomically, owner-only), with `flows` when given. The folder is made
// when missing.
Expected<AutosaveWritten, QString>
writeAutosave(const QString& path, WendaxSession flowless,
              const std::optional<QList<std::shared_ptr<Flow>>>& flows);

// The quit decision: keep the flows (true), drop them (false), or ask (none).
// With no flows there is nothing to ask and nothing to keep; an unreadable setting asks. The
// alternate key reverses a stored always/never choice and has no effect on "ask".
std::optional<bool> quitDecision(qsizetype flowCount, std::optional<AutosaveSession> setting,
                                 bool alternateKeyHeld);

// The setting stored after the quit question: the answer when "do not ask again" was ticked.
AutosaveSession autosaveSettingAfterAnswer(bool keep, bool doNotAskAgain);

// A quit nobody can be asked about (a signal): everything but "never" keeps the flows.
bool keepFlowsWithoutAsking(std::optional<AutosaveSession> setting);

} // namespace wendax
