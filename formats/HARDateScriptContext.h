#pragma once

#include "formats/HTTPArchive.h"

#include <QString>

#include <memory>
#include <optional>

namespace wendax {

// Converts HAR dates to and from ISO 8601 text with the script engine's own Date, so that
// every text a browser's Date accepts reads the same way here. One context per process, created
// on first use; its calls must not overlap (HAR coding runs on the main thread).
class HARDateScriptContext {
public:
    HARDateScriptContext(const HARDateScriptContext&) = delete;
    HARDateScriptContext& operator=(const HARDateScriptContext&) = delete;
    ~HARDateScriptContext();

    // The date in the toISOString form (UTC, milliseconds, "Z"); none when the date lies outside
    // the range a script Date can hold (about 275000 years either side of 1970) or is not finite.
    std::optional<QString> dateToISO8601(HTTPArchive::Date date);
    // The instant the text names, or none when the script Date constructor rejects it.
    std::optional<HTTPArchive::Date> ISO8601toDate(const QString& text);

    // Whether a script Date can hold the instant.
    static bool isRepresentable(HTTPArchive::Date date);

private:
    friend HARDateScriptContext& harDateScriptContext();
    HARDateScriptContext();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The process-wide context, created on first use.
HARDateScriptContext& harDateScriptContext();

} // namespace wendax
