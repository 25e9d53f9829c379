#pragma once

#include "Core/Expected.h"
#include "formats/HTTPArchive.h"

#include <QByteArray>
#include <QString>

#include <variant>
#include <vector>

namespace wendax {

// Why a HAR document could not be read or written, and where in it.
struct HARCodingError {
    enum class Kind {
        dataCorrupted, // not JSON, an unreadable date, a number that does not fit its field
        keyNotFound,   // a required key is missing
        valueNotFound, // a required key, or an array element, is null
        typeMismatch,  // a value of the wrong JSON form
        invalidValue,  // writing: a value JSON cannot hold
    };
    // Keys and array positions from the top of the document to the failing value.
    using PathItem = std::variant<QString, int>;

    Kind kind = Kind::dataCorrupted;
    std::vector<PathItem> codingPath;
    QString description;

    // The path as text, such as log.entries[3].startedDateTime.
    QString pathString() const;
    // The description and the path, for alerts.
    QString message() const;
};

// Writes an HTTPArchive as compact UTF-8 JSON. Dates go through the HAR date script context.
// Refuses numbers that are not finite and dates a script Date cannot hold.
class HARJSONEncoder {
public:
    Expected<QByteArray, HARCodingError> encode(const HTTPArchive& archive) const;
};

// Reads an HTTPArchive strictly: every present key must have its field's JSON form; the
// document is built whole or not at all.
class HARJSONDecoder {
public:
    Expected<HTTPArchive, HARCodingError> decode(const QByteArray& bytes) const;
};

// The shared coders; they keep no state between calls.
const HARJSONEncoder& harJSONEncoder();
const HARJSONDecoder& harJSONDecoder();

} // namespace wendax
