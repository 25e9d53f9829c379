/*
 * Imports a session file into a FlowStore: it loads the document, rebuilds every flow, and only
 * then hands them all to the store in one call.
 */
#include "Core/SessionImport.h"

#include "Core/FlowStore.h"
#include "Core/SessionConversion.h"

#include <QFileInfo>

namespace wendax {

QString describe(const SessionImportError& error) {
    if (const auto* file = std::get_if<SessionFileError>(&error))
        return file->message();
    if (const auto* read = std::get_if<SessionReadError>(&error))
        return read->message();
    return describe(std::get<WendaxSession::DecodingError>(error));
}

Expected<qsizetype, SessionImportError> importSessionFile(FlowStore& store,
                                                          const QString& fileName) {
    auto session = loadSession(fileName);
    if (!session) {
        // Both load-error alternatives also appear in SessionImportError, so visiting rewraps
        // whichever one failed.
        return std::visit(
            [](auto&& failure) -> Expected<qsizetype, SessionImportError> {
                return Unexpected{std::move(failure)};
            },
            std::move(session).error());
    }
    auto flows = flowsFromSession(session.value());
    if (!flows)
        return Unexpected{flows.error()};
    // Only the file's name, without its directory, becomes the imported origin.
    store.addFlows(flows.value(), Flow::Origin::imported(QFileInfo(fileName).fileName()));
    return flows->size();
}

} // namespace wendax
