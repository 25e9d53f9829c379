/*
 * Maps positions in a tree's flat text back to items through the tree's textStarts table, where
 * entry n is where item n starts, entry n+1 is where it ends, and the last entry is the total
 * length. For example, item texts "ab", "c" and "def" give starts {0, 2, 3, 6}.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONIndex.h"

#include <QStringMatcher>

#include <algorithm>

namespace wendax {

JSONIndex::JSONIndex(std::shared_ptr<const JsonItemTree> tree) : m_tree(std::move(tree)) {}

qint64 JSONIndex::totalLength() const {
    return m_tree ? m_tree->textStarts().back() : 0;
}

std::int32_t JSONIndex::itemCount() const {
    return m_tree ? m_tree->size() : 0;
}

std::optional<JsonTextRange> JSONIndex::rangeOfItem(std::int32_t number) const {
    if (number < 0 || number >= itemCount())
        return std::nullopt;
    const auto& starts = m_tree->textStarts();
    const auto at = std::size_t(number);
    // The length is the next start minus this one: item 1 above is {2, 1}.
    return JsonTextRange{starts[at], starts[at + 1] - starts[at]};
}

std::optional<JSONIndex::FindResult> JSONIndex::findResult(qint64 location, qint64 length) const {
    if (location < 0 || location >= totalLength())
        return std::nullopt;
    // The last item starting at or before `location` (every item has at least one character).
    const auto& starts = m_tree->textStarts();
    // Searching up to end() - 1 leaves out the total-length entry. At location 4 the search stops
    // at index 3, so the item is 2 ("def").
    const auto after = std::upper_bound(starts.begin(), starts.end() - 1, location);
    const auto number = std::int32_t(after - starts.begin() - 1);
    const JsonTextRange range = *rangeOfItem(number);
    // The match is made relative to its item: location 4 in item 2, which starts at 3, gives 1.
    return FindResult{m_tree->text(number), number, range,
                      JsonTextRange{location - range.location, length}};
}

std::vector<qint64> JSONIndex::findAll(const QString& term) const {
    std::vector<qint64> matches;
    if (term.isEmpty() || !m_tree)
        return matches;
    const QStringMatcher matcher(term, Qt::CaseInsensitive);
    const std::int32_t count = itemCount();
    const auto& starts = m_tree->textStarts();
    QString text;
    for (std::int32_t number = 0; number < count; ++number) {
        // A single QString buffer is refilled for every item.
        m_tree->textInto(number, text);
        // Restarting at at + term.size() keeps matches apart: "aa" in "aaaa" matches at 0 and 2,
        // not at 1.
        for (qsizetype at = matcher.indexIn(text); at >= 0;
             at = matcher.indexIn(text, at + term.size()))
            matches.push_back(starts[std::size_t(number)] + at);
    }
    return matches;
}

} // namespace wendax
