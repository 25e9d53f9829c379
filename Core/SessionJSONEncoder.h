#pragma once

#include "Core/Expected.h"
#include "Core/WendaxSession.h"

#include <QByteArray>
#include <QString>

namespace wendax {

// A document that cannot be written as JSON: a date that is not a finite number.
struct SessionEncodingError {
    QString codingPath; // such as `flows[0].request.startDate`
    QString description;

    QString message() const {
        return codingPath.isEmpty()
                   ? description
                   : description + QStringLiteral(" (at ") + codingPath + QLatin1Char(')');
    }
};

// Writes session documents as compact UTF-8 JSON: members in declaration order, absent
// optionals left out (never null), bytes as padded Base64, enumerations as their texts.
// Every document holds version "1.0" when written.
class SessionJSONEncoder {
public:
    Expected<QByteArray, SessionEncodingError> encode(const WendaxSession& session) const;
};

// The one encoder shared by every writer of session documents.
const SessionJSONEncoder& sessionJSONEncoder();

} // namespace wendax
