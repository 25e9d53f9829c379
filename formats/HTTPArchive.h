/*
 * Plain value types mirror the HAR JSON tree: an HTTPArchive holds one Log, whose Entries each
 * pair a Request with an optional Response, alongside date and timing values. std::optional marks
 * a key that may be absent, and std::optional<Nullable<T>> adds a third state for a key written as
 * null. Every type compares memberwise through a defaulted operator==, so two documents are equal
 * only when every field matches, absent versus null included. The import functions read these
 * values to build session flows, and ExportOptions chooses what an export writes.
 */
#pragma once

#include "Core/Date.h"
#include "formats/Nullable.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace wendax {

// An HTTP Archive (HAR 1.1 / 1.2) document: the subset of the format that Wendax reads and
// writes. Plain values; keys, pages, comments and timings not modelled here are ignored when
// reading and never written.
struct HTTPArchive {
    // Written as ISO 8601 text.
    using Date = wendax::Date;

    struct Log {
        // Read by harWriter, which picks how the import maps body text back to bytes.
        struct Creator {
            std::optional<QString> name;
            std::optional<QString> version;
            bool operator==(const Creator&) const = default;
        };

        struct Entry {
            // Written as {}; any non-null value reads as an empty cache.
            struct Cache {
                bool operator==(const Cache&) const = default;
            };

            // Milliseconds.
            struct Timings {
                // Each timing is absent, null or a millisecond count; harTimingsToDates combines
                // them with startedDateTime and time to set the request and response dates.
                std::optional<Nullable<double>> send;
                std::optional<Nullable<double>> wait;
                std::optional<Nullable<double>> receive;
                bool operator==(const Timings&) const = default;
            };

            struct HeaderItem {
                QString name;
                std::optional<QString> value;
                bool operator==(const HeaderItem&) const = default;
            };

            struct Cookie {
                QString name;
                std::optional<QString> value;
                std::optional<QString> path;
                std::optional<QString> domain;
                std::optional<Date> expires;
                std::optional<bool> httpOnly;
                std::optional<bool> secure;
                bool operator==(const Cookie&) const = default;
            };

            struct Request {
                struct QueryStringItem {
                    QString name;
                    std::optional<QString> value;
                    bool operator==(const QueryStringItem&) const = default;
                };

                struct PostData {
                    struct Param {
                        QString name;
                        std::optional<QString> value;
                        std::optional<QString> fileName;
                        std::optional<QString> contentType;
                        bool operator==(const Param&) const = default;
                    };

                    std::optional<QString> mimeType;
                    std::optional<std::vector<Param>> params;
                    std::optional<QString> text;
                    bool operator==(const PostData&) const = default;
                };

                std::optional<QString> method;
                QString url;
                QString httpVersion;
                std::optional<std::vector<Cookie>> cookies;
                std::optional<std::vector<HeaderItem>> headers;
                std::optional<int64_t> headerSize;
                // For a request, harBodyContext takes this as the body's stated byte count; a
                // response's count comes from content.size instead.
                std::optional<int64_t> bodySize;
                std::optional<std::vector<QueryStringItem>> queryString;
                std::optional<PostData> postData;
                bool operator==(const Request&) const = default;
            };

            struct Response {
                struct Content {
                    // With no text, the import gives a streamed body counting this many bytes;
                    // with text, it is a stated length that can decide whether a
                    // byte-per-character reading is the body.
                    std::optional<int64_t> size;
                    std::optional<int64_t> compression;
                    std::optional<QString> mimeType;
                    std::optional<QString> text;
                    // Only base64 changes decoding; any other value, or none, takes the text as
                    // harPostDataBody does.
                    std::optional<QString> encoding;
                    bool operator==(const Content&) const = default;
                };

                QString httpVersion;
                // None or 0 means no usable response, and the imported flow then carries
                // harMissingResponseError.
                std::optional<uint32_t> status;
                std::optional<QString> statusText;
                std::optional<std::vector<Cookie>> cookies;
                std::optional<std::vector<HeaderItem>> headers;
                std::optional<int64_t> headerSize;
                std::optional<QString> redirectURL;
                std::optional<int64_t> bodySize;
                std::optional<Content> content;
                bool operator==(const Response&) const = default;
            };

            // Absent, null or a date; one of the inputs of harTimingsToDates.
            std::optional<Nullable<Date>> startedDateTime;
            std::optional<Nullable<double>> time; // milliseconds
            std::optional<Cache> cache;
            std::optional<Timings> timings;
            Request request;
            std::optional<Response> response;
            bool operator==(const Entry&) const = default;
        };

        QString version;
        std::optional<Creator> creator;
        std::vector<Entry> entries;
        bool operator==(const Log&) const = default;
    };

    // What an export writes: HAR 1.1, or HAR 1.2 with or without bodies that have no text form.
    struct ExportOptions {
        enum class BinaryOption { exclude, include };
        struct Version {
            enum class Kind { v1_1, v1_2 };
            Kind kind = Kind::v1_2;
            // v1_1() always pairs HAR 1.1 with exclude, so includesBinary is true only for a v1_2
            // version built with include.
            BinaryOption binary = BinaryOption::exclude; // read only for v1_2

            static Version v1_1() { return {Kind::v1_1, BinaryOption::exclude}; }
            static Version v1_2(BinaryOption binary) { return {Kind::v1_2, binary}; }
            bool includesBinary() const {
                return kind == Kind::v1_2 && binary == BinaryOption::include;
            }
            bool operator==(const Version&) const = default;
        };

        Version version;
        bool operator==(const ExportOptions&) const = default;
    };

    Log log;
    bool operator==(const HTTPArchive&) const = default;
};

} // namespace wendax
