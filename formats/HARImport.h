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

// Who wrote a HAR file, where that changes how its body text maps back to bytes.
enum class HARWriter {
    other,
    // mitmproxy's export and its har_dump addon: a text body whose Content-Type names no
    // charset (nor is JSON, nor HTML or CSS that declares one) is the Latin-1 reading of its
    // bytes, whatever charset they were in.
    mitmproxy,
};

// The writer that the log's "creator" names.
HARWriter harWriter(const std::optional<HTTPArchive::Log::Creator>& creator);

// What an entry says about a body besides its text.
struct HARBodyContext {
    // The message's Content-Type header.
    std::optional<QString> contentTypeHeader;
    // Byte counts the entry gives the body, the most trusted first.
    std::vector<qint64> statedLengths;
    HARWriter writer = HARWriter::other;
    // Whether the text may be a byte-per-character reading (below); without, the text is taken
    // in its charset alone, as any reader takes it.
    bool byteReadings = true;
};

// The context of a message's body: its headers (Content-Type, and Content-Length where no
// content coding makes it count other bytes) and the HAR field that gives the body's size
// ("bodySize" of a request, "content" "size" of a response).
HARBodyContext
harBodyContext(const std::optional<std::vector<HTTPArchive::Log::Entry::HeaderItem>>& headers,
               const std::optional<int64_t>& size, HARWriter writer = HARWriter::other);

// New flows (id -1, no origin) for the entries, one per entry and in order. Entries go through
// the session records, so imported flows are built exactly like opened sessions. Never fails:
// missing values get defaults.
QList<std::shared_ptr<Flow>>
flowsFromHAREntries(const std::vector<HTTPArchive::Log::Entry>& entries,
                    HARWriter writer = HARWriter::other);
// The flows of a whole document, whose creator tells how its bodies were written.
QList<std::shared_ptr<Flow>> flowsFromHTTPArchive(const HTTPArchive& archive);

// The steps of that conversion.
WendaxSession::Flow harEntryToSessionFlow(const HTTPArchive::Log::Entry& entry,
                                          HARWriter writer = HARWriter::other);
WendaxSession::Flow::HttpRequest
harRequestToSessionRequest(const HTTPArchive::Log::Entry::Request& request,
                           HARWriter writer = HARWriter::other);
// None for a response without a usable status (none or 0). A "content" with a size and no
// text gives a streamed body that counts that many bytes.
std::optional<WendaxSession::Flow::HttpResponse>
harResponseToSessionResponse(const HTTPArchive::Log::Entry::Response& response,
                             HARWriter writer = HARWriter::other);
// Body text becomes bytes in the charset that `mimeType` names, else the one the message's
// Content-Type header names: the bytes then decode back to the same text. Without a charset a
// text type (text/*, JSON, XML, JavaScript, forms) is UTF-8 and any other type, or none, is
// Latin-1, the reading writers give bytes that have no text. Text the charset cannot hold is
// written as UTF-8. Lone surrogates U+DC80..U+DCFF stand for the bytes 0x80..0xFF that the
// writer could not decode; they become those bytes again.
//
// Writers also give a text as the byte-per-character reading of bytes they had no charset
// for (Latin-1, or windows-1252, which reads 0x80..0x9F as other characters). Where every
// character has such a byte, those bytes are the body instead when a length the context
// states fits them and not the charset's bytes; else when they read in the charset with at
// least one multi-byte sequence ("Ã©" is the reading of the UTF-8 "é"); else when the writer
// reads all such text as Latin-1.
WendaxSession::Flow::HttpMessage::Body harPostDataBody(const std::optional<QString>& mimeType,
                                                       const std::optional<QString>& text,
                                                       const HARBodyContext& context = {});
// With "encoding" base64 the text is decoded leniently (line breaks and spaces, the URL-safe
// alphabet and missing padding are accepted); text that is not Base64 at all, and text without
// that encoding, goes as harPostDataBody.
WendaxSession::Flow::HttpMessage::Body harContentBody(const std::optional<QString>& mimeType,
                                                      const std::optional<QString>& text,
                                                      const std::optional<QString>& encoding,
                                                      const HARBodyContext& context = {});
// Sets the record's request and response dates from the entry's start, timings and time.
void harTimingsToDates(const HTTPArchive::Log::Entry& entry, WendaxSession::Flow& record);

// The empty body of a request without "postData" or a response without "content".
const WendaxSession::Flow::HttpMessage::Body& defaultSessionBody();

// The error of an imported flow whose entry has no usable response.
inline const QString harMissingResponseError = QStringLiteral(
    "This flow is imported from an HTTP Archive(.har) which did not provide a valid response");

} // namespace wendax
