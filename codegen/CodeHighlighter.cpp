/*
 * Highlights code in two script calls. First Prism turns the text into a token tree. Then a small
 * flattening function condenses that tree into one string, a list of (length, class index) runs
 * and the class names. On the C++ side each class is looked up in the theme once, and the string
 * is cut by the runs into coloured pieces.
 */
#include "codegen/CodeHighlighter.h"

#include <cstring>
#include <vector>

#include "codegen/BundleScripts.h"

namespace wendax {

namespace {

// Walks Prism's token tree in the script context and hands back the pieces in order as one
// text plus (length, class index) pairs, so a large body crosses into C++ in three values
// instead of one per token. A token's class is its "type" when that is a text, else the
// class around it; content that is neither a text nor a list adds nothing.
constexpr char16_t kFlattenScript[] = uR"JS((function (tokens) {
    var pieces = [], runs = [], classes = [], classIndex = {};
    function indexOf(name) {
        if (name === null) return 0;
        if (!Object.prototype.hasOwnProperty.call(classIndex, name)) {
            classes.push(name);
            classIndex[name] = classes.length;
        }
        return classIndex[name];
    }
    function add(text, name) {
        if (text.length === 0) return;
        pieces.push(text);
        runs.push(text.length, indexOf(name));
    }
    function walk(list, name) {
        for (var i = 0; i < list.length; i++) {
            var element = list[i];
            if (typeof element === 'string') {
                add(element, name);
            } else if (element !== null && typeof element === 'object' && !Array.isArray(element)) {
                var inner = typeof element.type === 'string' ? element.type : name;
                var content = element.content;
                if (Array.isArray(content)) walk(content, inner);
                else if (typeof content === 'string') add(content, inner);
            }
        }
    }
    if (!Array.isArray(tokens)) throw new TypeError('tokenizer result is not a list');
    walk(tokens, null);
    return { text: pieces.join(''), runs: new Uint32Array(runs), classes: classes };
}))JS";

JSValue evaluateOrStop(JSContext& context, QStringView expression) {
    auto value = context.evaluate(expression);
    // Grammars are objects, not functions, so this only checks that the name is defined.
    if (!value || value->isUndefined() || value->isNull())
        qFatal("Highlighter script did not define %s", qPrintable(expression.toString()));
    return std::move(value).value();
}

} // namespace

CodeHighlighter::CodeHighlighter() {
    m_jsContext.setProperty(m_jsContext.globalObject(), u"window", m_jsContext.makeObject());
    if (const auto loaded = m_jsContext.evaluate(bundleScript("prism"), u"prism.js"); !loaded)
        qFatal("Script prism.js failed to load: %s", qPrintable(loaded.error().message));
    m_tokenizeFunction = evaluateOrStop(m_jsContext, u"window.Prism.tokenize");
    // The array is indexed by the enum's value, so the js, css, markup order of CodeLanguage
    // decides which slot each grammar takes.
    m_langs[size_t(CodeLanguage::css)] = evaluateOrStop(m_jsContext, u"window.Prism.languages.css");
    m_langs[size_t(CodeLanguage::markup)] =
        evaluateOrStop(m_jsContext, u"window.Prism.languages.markup");
    m_langs[size_t(CodeLanguage::js)] =
        evaluateOrStop(m_jsContext, u"window.Prism.languages.javascript");
    // The script is a parenthesised function expression, so evaluating it yields the function
    // itself.
    m_flattenFunction = evaluateOrStop(m_jsContext, kFlattenScript);
}

Expected<AttributedText, JSError> CodeHighlighter::highlight(const QString& code,
                                                             CodeLanguage language,
                                                             const ThemeAttributes& theme) {
    auto tokens = m_jsContext.call(m_tokenizeFunction,
                                   {m_jsContext.makeString(code), m_langs[size_t(language)]});
    if (!tokens)
        return Unexpected{std::move(tokens).error()};
    auto flat = m_jsContext.call(m_flattenFunction, {*tokens});
    if (!flat)
        return Unexpected{std::move(flat).error()};

    const std::optional<QString> text = flat->property(u"text").stringValue();
    const JSValue runsValue = flat->property(u"runs");
    // The bytes are a view into the typed array, so runsValue is kept in a local for as long as
    // runBytes is read.
    const QByteArrayView runBytes = runsValue.typedArrayBytes();
    const JSValue classesValue = flat->property(u"classes");
    if (!text)
        return Unexpected{JSError{JSError::Kind::exception, QStringLiteral("no token text")}};

    // Index 0 is "no class"; the others are looked up in the theme once each.
    std::vector<std::optional<TextColor>> colors{std::nullopt};
    const unsigned classCount = classesValue.arrayLength();
    for (unsigned i = 0; i < classCount; ++i) {
        const auto name = classesValue.at(i).stringValue();
        const auto found = name ? theme.constFind(*name) : theme.constEnd();
        // Every class gets a slot, coloured or not, so slot i+1 matches the class the script
        // numbered i+1. A name that is not text, or is missing from the theme, gets no colour.
        colors.push_back(found != theme.constEnd() ? std::optional<TextColor>(*found)
                                                   : std::nullopt);
    }

    AttributedText result;
    // Each run is two 32-bit numbers, so 8 bytes make one pair. Leftover bytes short of a full
    // pair are ignored.
    const qsizetype pairCount = runBytes.size() / qsizetype(2 * sizeof(quint32));
    qsizetype position = 0;
    for (qsizetype i = 0; i < pairCount; ++i) {
        quint32 pair[2];
        // memcpy reads the pair whatever the buffer's alignment. A Uint32Array holds its numbers
        // in the machine's byte order, so they come out unchanged.
        std::memcpy(pair, runBytes.data() + i * sizeof(pair), sizeof(pair));
        // A run longer than the text left is cut to the rest of the text, so a slice never reads
        // past the end.
        const qsizetype length = std::min<qsizetype>(pair[0], text->size() - position);
        // A class index past the table falls back to index 0, which leaves the piece uncoloured.
        const auto& color = pair[1] < colors.size() ? colors[pair[1]] : colors[0];
        result.append(QStringView(*text).mid(position, length), color);
        position += length;
    }
    // Example: the text "a=1" with runs [1,1, 1,0, 1,2] covers all 3 characters and passes. Runs
    // that add up to 2 would leave position at 2 and fail here.
    if (position != text->size())
        return Unexpected{
            JSError{JSError::Kind::exception, QStringLiteral("token runs do not cover the text")}};
    return result;
}

} // namespace wendax
