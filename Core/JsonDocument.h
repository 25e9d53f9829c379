#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace wendax {

// A JSON text as it was sent: every value in the order of the text (object members
// unsorted, repeated names kept), each number as its literal ("12345678901234567890", "1.50",
// "-0"), strings decoded to UTF-8. Values are numbered in pre-order: 0 is the top value, and
// each container is followed by its members' subtrees, in order. It never changes once
// parsed, so any thread may read it.
//
// Texts written without escapes are not copied: the document shares the body's bytes and
// points into them.
class JsonDocument {
    struct Key {};

public:
    using Index = std::int32_t;
    enum class Kind : std::uint8_t { string, number, object, array, trueValue, falseValue, null };

    // Deeper nesting does not read, as with the reader this one replaced: printing such a
    // tree indented grows with the square of its depth.
    static constexpr int nestingLimit = 1024;

    // The document of `data`: UTF-8 JSON text holding one value of any kind (a bare number,
    // string, true, false or null too). None when it does not read, or when `shouldStop`,
    // asked now and then, says to give up.
    static std::shared_ptr<const JsonDocument> parse(const QByteArray& data,
                                                     const std::function<bool()>& shouldStop = {});
    // Whether `data` reads, by the same rules, building nothing.
    static bool isValid(QByteArrayView data);

    Index size() const { return Index(m_nodes.size()); }
    Kind kind(Index value) const { return node(value).kind; }
    bool isContainer(Index value) const {
        return kind(value) == Kind::object || kind(value) == Kind::array;
    }
    // -1 for the top value.
    Index parent(Index value) const { return node(value).parent; }
    // The position among the parent's members (for an array element, its index).
    Index row(Index value) const { return node(value).row; }
    Index childCount(Index value) const { return isContainer(value) ? Index(node(value).b) : 0; }
    Index child(Index value, Index row) const {
        return m_children[std::size_t(node(value).a) + std::size_t(row)];
    }
    // Whether the value is an object member, which has a name.
    bool hasName(Index value) const {
        return parent(value) >= 0 && kind(parent(value)) == Kind::object;
    }
    // The member name, decoded (UTF-8).
    QByteArrayView name(Index value) const {
        return view(node(value).nameOffset, node(value).nameLength);
    }
    // A string's decoded text or a number's literal (UTF-8); "true", "false" and "null" for
    // those; empty for a container.
    QByteArrayView text(Index value) const;

    explicit JsonDocument(Key) {}

private:
    friend class JsonDocumentBuilder;

    // Text positions: in the body's bytes, or with this bit set in `m_decoded` (texts that
    // had escapes).
    static constexpr std::uint32_t decodedBit = 0x8000'0000u;

    struct Node {
        std::int32_t parent = -1;
        std::int32_t row = 0;
        // string, number: position and length of the text; object, array: position of the
        // first member in `m_children` and the number of members.
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::uint32_t nameOffset = 0;
        std::uint32_t nameLength = 0;
        Kind kind = Kind::null;
    };

    const Node& node(Index value) const { return m_nodes[std::size_t(value)]; }
    QByteArrayView view(std::uint32_t offset, std::uint32_t length) const {
        const QByteArray& in = (offset & decodedBit) ? m_decoded : m_data;
        return QByteArrayView(in.constData() + (offset & ~decodedBit), length);
    }

    QByteArray m_data;
    QByteArray m_decoded;
    std::vector<Node> m_nodes;
    std::vector<Index> m_children;
};

} // namespace wendax
