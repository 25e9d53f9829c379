#pragma once

#include "Core/Expected.h"
#include "Core/SessionReadError.h"
#include "Core/WendaxSession.h"

#include <QByteArray>

namespace wendax {

// Reads session documents strictly: the text must be JSON throughout (a raw control character
// in a string fails the read like any other damage); the top level must be an object; every
// member is checked for its JSON kind (no silent defaults), Base64 must be well formed,
// enumeration texts must match exactly, integers must fit their range. Unknown keys are ignored
// and the "version" text is not read: every decoded document has version "1.0". Nothing
// partial is returned.
class SessionJSONDecoder {
public:
    Expected<WendaxSession, SessionReadError> decode(const QByteArray& json) const;
};

// The one decoder shared by every reader of session documents.
const SessionJSONDecoder& sessionJSONDecoder();

} // namespace wendax
