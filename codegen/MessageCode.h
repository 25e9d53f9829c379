#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "Core/ComputedValue.h"
#include "Core/Flow.h"
#include "codegen/AttributedText.h"
#include "codegen/CodeLanguage.h"
#include "codegen/CodeRenderer.h"

namespace wendax {

// How a message body is shown as code, cached beside each message so that the script work
// runs once per message (until the text caches are cleared).

// Bodies longer than this (UTF-16 units) are not coloured: Prism's time grows faster than
// the text past a few hundred KB.
inline constexpr qsizetype highlightSizeLimit = 512 * 1024;
// Bodies longer than this are not beautified.
inline constexpr qsizetype formatSizeLimit = 4 * 1024 * 1024;

using MessageRef = std::shared_ptr<const Flow::HttpMessage>;

// The language the message's media type selects (not cached).
std::optional<CodeLanguage> codeLanguageForMessage(const Flow::HttpMessage& message);
// The same, worked out once per message and remembered (also when there is none).
std::optional<CodeLanguage> cachedCodeLanguage(const MessageRef& message);

// What the caches hold now, without starting any work: none when nothing is stored yet.
std::optional<AttributedText> cachedHighlightedBody(const MessageRef& message);
std::optional<ComputedValue<AttributedText>> cachedFormattedBody(const MessageRef& message);

// The body text, coloured when its language is known, `highlightCode` is on and it is not
// too long; plain otherwise, and plain for good when the highlighter fails on it. Gives none
// (and remembers nothing) while the message has no body text. `done` runs on `context`'s
// thread: at once when no script work is needed, else when the work is finished, and never
// after the ticket is cancelled (a cancelled run stores nothing).
CodeRenderTicket highlightedBody(const MessageRef& message, bool highlightCode, QObject* context,
                                 std::function<void(std::optional<AttributedText>)> done);

// The beautified body text, coloured like `highlightedBody`. None when the message has no
// language (remembered), no body text (not remembered), a body above the size limit or one
// the beautifier fails on (both remembered: the viewer shows the highlighted body instead).
CodeRenderTicket formattedBody(const MessageRef& message, bool highlightCode, QObject* context,
                               std::function<void(std::optional<AttributedText>)> done);

// Forgets the highlighted and formatted texts of a message (the language stays), so the next
// request renders them again; used when `highlightCode` changes.
void clearCodeTextCaches(const MessageRef& message);

} // namespace wendax
