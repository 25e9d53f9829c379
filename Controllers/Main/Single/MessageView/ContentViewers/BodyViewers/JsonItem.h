#pragma once

#include "Core/JsonDocument.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace wendax {

// The rows of the JSON tree over a parsed body: one item per value of the document, numbered
// as the document numbers them (pre-order: the top item is 0, each item is followed by its
// children's subtrees, in order; the order in which everything appears when fully
// expanded). An item's text is what its row shows: the key run ("name: " for an object
// member, nothing for an array element or the top item) followed by the value run. Texts are
// made from the document when asked for; only where each starts in the flat text of all of
// them is kept, for finding. Never changes once built, so it can be built on another thread
// and shared.
class JsonItemTree {
public:
    using Index = JsonDocument::Index;
    enum class Key : std::uint8_t { none, objectKey, arrayIndex };
    enum class Value : std::uint8_t { string, number, boolean, object, array, null };

    // None when `shouldStop`, asked now and then, gives up the build.
    static std::shared_ptr<const JsonItemTree> build(std::shared_ptr<const JsonDocument> document,
                                                     const std::function<bool()>& shouldStop = {});

    const std::shared_ptr<const JsonDocument>& document() const { return m_document; }
    Index size() const { return m_document->size(); }
    Index parent(Index item) const { return m_document->parent(item); }
    // Position among the parent's children; also the array index of an array element.
    Index row(Index item) const { return m_document->row(item); }
    Index childCount(Index item) const { return m_document->childCount(item); }
    // The item number of `parent`'s child at `row`.
    Index child(Index parent, Index row) const { return m_document->child(parent, row); }
    Key key(Index item) const;
    Value value(Index item) const;

    // The row's text; at most `limit` characters of it when a limit is given (a string value
    // can be megabytes long).
    QString text(Index item, qsizetype limit = -1) const;
    // Length of the key run at the start of the text (the name and ": " of an object member).
    qsizetype keyRunLength(Index item) const;
    // The member name of an object member, empty otherwise.
    QString keyName(Index item) const;
    // "root" followed by each key from the top down: ".name" when the name holds only
    // letters, marks and digits, else ["name"] (escaped as a JSON string when needed), and
    // "[i]" for array elements.
    QString keyPath(Index item) const;

    // Where each item's text starts in the texts of all items laid end to end (UTF-16
    // positions), followed by their total length.
    const std::vector<qint64>& textStarts() const { return m_starts; }

    // Replaces `out` with the item's text (keeping its allocation, for loops over items).
    void textInto(Index item, QString& out) const;

private:
    std::shared_ptr<const JsonDocument> m_document;
    std::vector<qint64> m_starts;
};

// Drops `tree` on a worker thread when this is its last owner (freeing a large tree takes a
// while), and gives the freed memory back to the system.
void releaseInBackground(std::shared_ptr<const JsonItemTree> tree);

// One key path component of an object member (".name" or ["name"]).
QString jsonKeyPathComponent(const QString& name);

} // namespace wendax
