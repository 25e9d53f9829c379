/*
 * Reads and writes session files as whole JSON documents, keeping failures as variants that
 * describe() turns into one message. loadSession reads everything, then decodes. saveSession
 * encodes first and only then touches the disk, through QSaveFile, which writes a temporary file
 * and replaces the target on commit.
 */
#include "Core/SessionFile.h"

#include "Core/SessionJSONDecoder.h"

#include <QFile>
#include <QSaveFile>

namespace wendax {

namespace {

template <typename... Alternatives> QString messageOf(const std::variant<Alternatives...>& error) {
    // Each alternative supplies its own message(), so describe needs no case per error type.
    return std::visit([](const auto& alternative) { return alternative.message(); }, error);
}

SessionFileError fileError(const QString& fileName, const QFileDevice& file) {
    return SessionFileError{fileName, file.error(), file.errorString()};
}

} // namespace

QString describe(const SessionLoadError& error) {
    return messageOf(error);
}

QString describe(const SessionSaveError& error) {
    return messageOf(error);
}

Expected<WendaxSession, SessionLoadError> loadSession(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return Unexpected{SessionLoadError{fileError(fileName, file)}};
    const QByteArray json = file.readAll();
    // A read that fails partway still returns bytes, so the device error is checked before
    // decoding.
    if (file.error() != QFileDevice::NoError)
        return Unexpected{SessionLoadError{fileError(fileName, file)}};
    auto session = sessionJSONDecoder().decode(json);
    if (!session)
        return Unexpected{SessionLoadError{std::move(session).error()}};
    return std::move(session).value();
}

Expected<Ok, SessionSaveError> saveSession(const WendaxSession& session, const QString& fileName) {
    auto json = sessionJSONEncoder().encode(session);
    if (!json)
        return Unexpected{SessionSaveError{std::move(json).error()}};

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return Unexpected{SessionSaveError{fileError(fileName, file)}};
    // Restrict the temporary file before any byte of the document reaches it.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // cancelWriting keeps a later commit from replacing the target, so a failed permission
        // change leaves the old file as it was.
        file.cancelWriting();
        return Unexpected{SessionSaveError{fileError(fileName, file)}};
    }
    // A short write or a failed commit leaves the target as it was, since QSaveFile replaces it
    // only on a successful commit.
    if (file.write(*json) != json->size() || !file.commit())
        return Unexpected{SessionSaveError{fileError(fileName, file)}};
    return Ok{};
}

} // namespace wendax
