/*
 * Holds the text as one string plus a list of runs in order of start. append either lengthens the
 * last run when the colour matches or starts a new run at the current end of the text, so
 * neighbouring runs differ in colour. colorAt finds a run by binary search on the run starts.
 */
#include "codegen/AttributedText.h"

#include <algorithm>

namespace wendax {

AttributedText AttributedText::plain(const QString& text) {
    AttributedText result;
    result.m_text = text;
    if (!text.isEmpty())
        result.m_runs.append(Run{0, text.size(), std::nullopt});
    return result;
}

void AttributedText::append(QStringView text, std::optional<TextColor> color) {
    if (text.isEmpty())
        return;
    if (!m_runs.isEmpty() && m_runs.last().color == color)
        m_runs.last().length += text.size();
    else
        m_runs.append(Run{m_text.size(), text.size(), color});
    m_text.append(text);
}

void AttributedText::append(const AttributedText& other) {
    for (const Run& run : other.m_runs)
        append(QStringView(other.m_text).mid(run.start, run.length), run.color);
}

std::optional<TextColor> AttributedText::colorAt(qsizetype index) const {
    if (index < 0 || index >= m_text.size())
        return std::nullopt;
    // upper_bound finds the first run starting after index, so the run before it holds the index.
    // For runs starting at 0 and 4, index 5 gives end, and the run at 4 answers.
    const auto after = std::upper_bound(m_runs.cbegin(), m_runs.cend(), index,
                                        [](qsizetype i, const Run& run) { return i < run.start; });
    return after == m_runs.cbegin() ? std::nullopt : std::prev(after)->color;
}

} // namespace wendax
