#pragma once

#include "Core/Expected.h"
#include "Core/SessionFile.h"
#include "Core/WendaxSession.h"

#include <QString>

#include <variant>

namespace wendax {

class FlowStore;

using SessionImportError =
    std::variant<SessionFileError, SessionReadError, WendaxSession::DecodingError>;

QString describe(const SessionImportError& error);

// Reads a session file the user opened and hands its flows to the store, which numbers them
// afresh; flows without an origin of their own are marked imported from the file's name.
// All or nothing: a file that cannot be read, or any flow that cannot be rebuilt, adds no
// flow. Returns the number of flows added.
Expected<qsizetype, SessionImportError> importSessionFile(FlowStore& store,
                                                          const QString& fileName);

} // namespace wendax
