#pragma once

#include "Core/Expected.h"
#include "Core/WendaxSession.h"
#include "formats/HARCoding.h"
#include "formats/HTTPArchive.h"

#include <QFileDevice>
#include <QString>

#include <memory>
#include <variant>
#include <vector>

namespace wendax {

class Flow;

// A HAR file that could not be read.
struct HARFileError {
    QString fileName;
    QFileDevice::FileError error = QFileDevice::UnspecifiedError;
    QString description;

    QString message() const { return fileName + QStringLiteral(": ") + description; }
};

using HARLoadError = std::variant<HARFileError, HARCodingError>;

QString describe(const HARLoadError& error);

// Reads the whole file and decodes it; converts nothing.
Expected<HTTPArchive, HARLoadError> loadHTTPArchive(const QString& fileName);

// New flows (id -1, no origin) for the entries, one per entry and in order. Entries go through
// the session records, so imported flows are built exactly like opened sessions. Never fails:
// missing values get defaults.
QList<std::shared_ptr<Flow>>
flowsFromHAREntries(const std::vector<HTTPArchive::Log::Entry>& entries);

// The steps of that conversion.
WendaxSession::Flow harEntryToSessionFlow(const HTTPArchive::Log::Entry& entry);
WendaxSession::Flow::HttpRequest
harRequestToSessionRequest(const HTTPArchive::Log::Entry::Request& request);
// None for a response without a usable status (none or 0). A "content" with a size and no
// text gives a streamed body that counts that many bytes.
std::optional<WendaxSession::Flow::HttpResponse>
harResponseToSessionResponse(const HTTPArchive::Log::Entry::Response& response);
// Body text becomes bytes in the charset that `mimeType` names, else the one the message's
// Content-Type header names: the bytes then decode back to the same text. Without a charset a
// text type (text/*, JSON, XML, JavaScript, forms) is UTF-8 and any other type, or none, is
// Latin-1, the reading writers give bytes that have no text. Text the charset cannot hold is
// written as UTF-8. Lone surrogates U+DC80..U+DCFF stand for the bytes 0x80..0xFF that the
// writer could not decode; they become those bytes again.
WendaxSession::Flow::HttpMessage::Body
harPostDataBody(const std::optional<QString>& mimeType, const std::optional<QString>& text,
                const std::optional<QString>& contentTypeHeader = std::nullopt);
// With "encoding" base64 the text is decoded leniently (line breaks and spaces, the URL-safe
// alphabet and missing padding are accepted); text that is not Base64 at all, and text without
// that encoding, goes as harPostDataBody.
WendaxSession::Flow::HttpMessage::Body
harContentBody(const std::optional<QString>& mimeType, const std::optional<QString>& text,
               const std::optional<QString>& encoding,
               const std::optional<QString>& contentTypeHeader = std::nullopt);
// Sets the record's request and response dates from the entry's start, timings and time.
void harTimingsToDates(const HTTPArchive::Log::Entry& entry, WendaxSession::Flow& record);

// The empty body of a request without "postData" or a response without "content".
const WendaxSession::Flow::HttpMessage::Body& defaultSessionBody();

// The error of an imported flow whose entry has no usable response.
inline const QString harMissingResponseError = QStringLiteral(
    "This flow is imported from an HTTP Archive(.har) which did not provide a valid response");

} // namespace wendax
