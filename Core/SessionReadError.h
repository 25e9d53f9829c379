#pragma once

#include <QString>

namespace wendax {

// Why a session document could not be read. A read yields the whole document or one of these.
struct SessionReadError {
    enum class Kind {
        keyNotFound,   // a required key is missing
        valueNotFound, // a required value is null
        typeMismatch,  // a value is of the wrong JSON kind
        dataCorrupted, // not JSON, bad Base64, unknown enumeration text, number out of range
    };

    Kind kind = Kind::dataCorrupted;
    // Where in the document, such as `flows[2].response.message.body`; empty at the top.
    QString codingPath;
    QString description;

    // The description with its place in the document, for alerts and logs.
    QString message() const {
        if (codingPath.isEmpty())
            return description;
        return description + QStringLiteral(" (at ") + codingPath + QLatin1Char(')');
    }
};

} // namespace wendax
