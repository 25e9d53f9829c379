#pragma once

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JsonItem.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace wendax {

// A range in the flat text of a tree (UTF-16 positions).
struct JsonTextRange {
    qint64 location = 0;
    qint64 length = 0;

    qint64 end() const { return location + length; }
    bool operator==(const JsonTextRange&) const = default;
};

// The texts of all items of a tree laid end to end in item (pre-order) order, for finding:
// positions in that flat text map back to items. The flat text is never joined; the tree keeps
// where every item starts, so an item is found from a position by binary search.
class JSONIndex {
public:
    struct FindResult {
        QString string;
        std::int32_t itemIndex = 0;
        JsonTextRange range;
        JsonTextRange matchedRangeInItem;
    };

    JSONIndex() = default; // no tree: empty
    explicit JSONIndex(std::shared_ptr<const JsonItemTree> tree);

    qint64 totalLength() const;
    std::int32_t itemCount() const;

    // Where item `number` lies in the flat text; none when there is no such item.
    std::optional<JsonTextRange> rangeOfItem(std::int32_t number) const;
    // The item whose text holds `location`; none at or past the end.
    std::optional<FindResult> findResult(qint64 location, qint64 length) const;

    // The starts of all matches of `term` (ignoring case), in order. Matches never span two
    // items and do not overlap; each is `term.size()` long.
    std::vector<qint64> findAll(const QString& term) const;

private:
    std::shared_ptr<const JsonItemTree> m_tree;
};

} // namespace wendax
