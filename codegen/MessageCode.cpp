/*
 * Renders message bodies as highlighted or beautified text and keeps each result in a per-message
 * cache. Three static maps hold the language, the highlighted text and the formatted text, each
 * keyed by message. highlightedBody and formattedBody check their cache first, then the language,
 * the body text and the size limit. Only after that do they hand the text to the shared renderer,
 * whose callback stores the result. clearCodeTextCaches drops both text entries but keeps the
 * language.
 */
#include "codegen/MessageCode.h"

#include "Core/AssociatedValue.h"

namespace wendax {

namespace {

// Each cache is a function-local static, created on the first call and kept for the program's
// life.
AssociatedValueMap<ComputedValue<CodeLanguage>>& languageCache() {
    static AssociatedValueMap<ComputedValue<CodeLanguage>> map;
    return map;
}
AssociatedValueMap<ComputedValue<AttributedText>>& highlightedCache() {
    static AssociatedValueMap<ComputedValue<AttributedText>> map;
    return map;
}
AssociatedValueMap<ComputedValue<AttributedText>>& formattedCache() {
    static AssociatedValueMap<ComputedValue<AttributedText>> map;
    return map;
}

// Null when the message has no body or the body has no text form.
const QString* bodyText(const Flow::HttpMessage& message) {
    const auto& body = message.body();
    return body && body->string() ? &*body->string() : nullptr;
}

} // namespace

std::optional<CodeLanguage> codeLanguageForMessage(const Flow::HttpMessage& message) {
    return codeLanguageForMime(message.mime());
}

std::optional<CodeLanguage> cachedCodeLanguage(const MessageRef& message) {
    return associatedValue(languageCache(), message,
                           [&] {
                               const auto language = codeLanguageForMessage(*message);
                               // A message with no language is stored as uncomputable, so the
                               // lookup is not repeated for it.
                               return language ? ComputedValue<CodeLanguage>::computed(*language)
                                               : ComputedValue<CodeLanguage>::uncomputable();
                           })
        .value();
}

std::optional<AttributedText> cachedHighlightedBody(const MessageRef& message) {
    const auto entry = highlightedCache().value(message);
    return entry ? entry->value() : std::nullopt;
}

std::optional<ComputedValue<AttributedText>> cachedFormattedBody(const MessageRef& message) {
    return formattedCache().value(message);
}

CodeRenderTicket highlightedBody(const MessageRef& message, bool highlightCode, QObject* context,
                                 std::function<void(std::optional<AttributedText>)> done) {
    if (const auto cached = cachedHighlightedBody(message)) {
        done(*cached);
        return {};
    }
    const QString* text = bodyText(*message);
    if (!text) {
        done(std::nullopt);
        return {};
    }
    // Stores the result before handing it on, so the next call is answered from the cache without
    // renderer work.
    const auto remember = [message](AttributedText result) {
        highlightedCache().setValue(message, ComputedValue<AttributedText>::computed(result));
        return result;
    };
    const auto language = cachedCodeLanguage(message);
    // Example: a 600,000-unit body exceeds highlightSizeLimit (524,288), so it is stored as plain
    // text even when its language is known.
    if (!language || !highlightCode || text->size() > highlightSizeLimit) {
        done(remember(AttributedText::plain(*text)));
        return {};
    }
    // The callback captures its own copy of the text, so the plain fallback does not read the
    // message again.
    return CodeRenderer::shared().highlight(
        *text, *language, context,
        [remember, plain = *text, done = std::move(done)](CodeRenderer::HighlightResult result) {
            // Cancelled runs never get here; a script error or time-out is remembered as plain.
            done(remember(result ? std::move(result).value() : AttributedText::plain(plain)));
        });
}

CodeRenderTicket formattedBody(const MessageRef& message, bool highlightCode, QObject* context,
                               std::function<void(std::optional<AttributedText>)> done) {
    if (const auto cached = cachedFormattedBody(message)) {
        done(cached->value());
        return {};
    }
    // Unlike highlightedBody, a missing language is remembered here, before the body text is
    // checked.
    const auto language = cachedCodeLanguage(message);
    if (!language) {
        formattedCache().setValue(message, ComputedValue<AttributedText>::uncomputable());
        done(std::nullopt);
        return {};
    }
    const QString* text = bodyText(*message);
    if (!text) {
        done(std::nullopt);
        return {};
    }
    // Example: a 5,000,000-unit body is over formatSizeLimit (4,194,304), so it is stored as
    // uncomputable and never reaches the beautifier.
    if (text->size() > formatSizeLimit) {
        formattedCache().setValue(message, ComputedValue<AttributedText>::uncomputable());
        done(std::nullopt);
        return {};
    }
    return CodeRenderer::shared().formatAndHighlight(
        *text, *language, highlightCode ? std::optional(highlightSizeLimit) : std::nullopt, context,
        [message, done = std::move(done)](CodeRenderer::HighlightResult result) {
            // A body the beautifier cannot take is remembered as "not formattable".
            auto entry = result ? ComputedValue<AttributedText>::computed(std::move(result).value())
                                : ComputedValue<AttributedText>::uncomputable();
            formattedCache().setValue(message, entry);
            done(entry.value());
        });
}

// The language entry stays because it depends only on the message's media type.
void clearCodeTextCaches(const MessageRef& message) {
    highlightedCache().remove(message);
    formattedCache().remove(message);
}

} // namespace wendax
