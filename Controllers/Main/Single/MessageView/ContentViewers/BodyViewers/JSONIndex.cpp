#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONIndex.h"

#include <QStringMatcher>

#include <algorithm>

namespace wendax {

JSONIndex::JSONIndex(std::shared_ptr<const JsonItemTree> tree) : m_tree(std::move(tree)) {
    if (!m_tree)
        return;
    const std::int32_t count = m_tree->size();
    m_starts.reserve(std::size_t(count) + 1);
    qint64 start = 0;
    for (std::int32_t number = 0; number < count; ++number) {
        m_starts.push_back(start);
        start += m_tree->item(number).text.size();
    }
    m_starts.push_back(start);
}

std::optional<JsonTextRange> JSONIndex::rangeOfItem(std::int32_t number) const {
    if (number < 0 || number >= itemCount())
        return std::nullopt;
    const auto at = std::size_t(number);
    return JsonTextRange{m_starts[at], m_starts[at + 1] - m_starts[at]};
}

std::optional<JSONIndex::FindResult> JSONIndex::findResult(qint64 location, qint64 length) const {
    if (location < 0 || location >= totalLength())
        return std::nullopt;
    // The last item starting at or before `location` (every item has at least one character).
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end() - 1, location);
    const auto number = std::int32_t(after - m_starts.begin() - 1);
    const JsonTextRange range = *rangeOfItem(number);
    return FindResult{m_tree->item(number).text, number, range,
                      JsonTextRange{location - range.location, length}};
}

std::vector<qint64> JSONIndex::findAll(const QString& term) const {
    std::vector<qint64> matches;
    if (term.isEmpty())
        return matches;
    const QStringMatcher matcher(term, Qt::CaseInsensitive);
    const std::int32_t count = itemCount();
    for (std::int32_t number = 0; number < count; ++number) {
        const QString& text = m_tree->item(number).text;
        for (qsizetype at = matcher.indexIn(text); at >= 0;
             at = matcher.indexIn(text, at + term.size()))
            matches.push_back(m_starts[std::size_t(number)] + at);
    }
    return matches;
}

} // namespace wendax
