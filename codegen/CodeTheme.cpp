/*
 * Builds the code theme once, as groups of token classes that share one colour, and derives from
 * it a lookup from each token class to its colour. Both live in function-local statics, built on
 * the first call and shared after that.
 */
#include "codegen/CodeTheme.h"

namespace wendax {

const QList<PrismThemeGroup>& prismTheme() {
    static const QList<PrismThemeGroup> theme = [] {
        // Each channel is a fraction of 1, so the divisions use a double divisor.
        const auto rgb = [](double r, double g, double b) { return TextAttributes{r, g, b}; };
        return QList<PrismThemeGroup>{
            {{"comment", "prolog", "doctype", "cdata"}, rgb(112 / 255., 128 / 255., 144 / 255.)},
            {{"punctuation"}, rgb(0.6, 0.6, 0)},
            {{"property", "tag", "boolean", "number", "constant", "symbol", "deleted"},
             rgb(0.6, 0, 1 / 3.)},
            {{"selector", "attr-name", "string", "char", "builtin", "inserted"}, rgb(0.4, 0.6, 0)},
            {{"operator", "entity", "url"}, rgb(166 / 255., 127 / 255., 89 / 255.)},
            {{"atrule", "attr-value", "keyword"}, rgb(0, 119 / 255., 2 / 3.)},
            {{"function"}, rgb(221 / 255., 74 / 255., 104 / 255.)},
            {{"regex", "important", "variable"}, rgb(238 / 255., 0.6, 0)},
        };
    }();
    return theme;
}

const ThemeAttributes& prismThemeAttributes() {
    static const ThemeAttributes attributes = [] {
        ThemeAttributes map;
        // A class listed in two groups ends up with the later group's attributes, since insert
        // replaces an existing key.
        for (const PrismThemeGroup& group : prismTheme())
            for (const QString& tokenClass : group.tokenClasses)
                map.insert(tokenClass, group.attributes);
        return map;
    }();
    return attributes;
}

} // namespace wendax
