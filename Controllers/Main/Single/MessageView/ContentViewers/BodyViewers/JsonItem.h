#pragma once

#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace wendax {

// One row of the JSON tree. Its text is what the row shows: the key run ("name: " for an
// object member, nothing for an array element or the top item) followed by the value run.
struct JsonItem {
    enum class Key : std::uint8_t { none, objectKey, arrayIndex };
    enum class Value : std::uint8_t { string, number, object, array, null };

    static constexpr std::int32_t noParent = -1;

    QString text;
    std::int32_t parent = noParent;
    // Position among the parent's children; also the array index of an array element.
    std::int32_t row = 0;
    // Where the children's item numbers start in the tree's child list.
    std::int32_t firstChild = 0;
    std::int32_t childCount = 0;
    // Length of the key run at the start of `text` (the name and ": " of an object member).
    std::int32_t keyRunLength = 0;
    Key key = Key::none;
    Value value = Value::null;

    // The member name of an object member, empty otherwise.
    QString keyName() const {
        return key == Key::objectKey ? text.left(keyRunLength - 2) : QString();
    }
};

// The items of one parsed body, numbered in pre-order: the top item is 0, each item is
// followed by its children's subtrees in order (the order in which everything appears
// when fully expanded). Never changes once built, so it can be built on another thread
// and shared.
class JsonItemTree {
public:
    // The tree of `value` (a parsed JSON value); object members come in the order the
    // parsed object yields them. `shouldStop`, asked now and then, gives up the build (none
    // is returned then).
    static std::shared_ptr<const JsonItemTree> build(const QJsonValue& value,
                                                     const std::function<bool()>& shouldStop = {});

    std::int32_t size() const { return std::int32_t(m_items.size()); }
    const JsonItem& item(std::int32_t number) const { return m_items[std::size_t(number)]; }
    // The item number of `parent`'s child at `row`.
    std::int32_t child(std::int32_t parent, std::int32_t row) const {
        return m_children[std::size_t(item(parent).firstChild + row)];
    }

    // "root" followed by each key from the top down: ".name" when the name holds only
    // letters, marks and digits, else ["name"] (escaped as a JSON string when needed), and
    // "[i]" for array elements.
    QString keyPath(std::int32_t number) const;

private:
    std::int32_t add(const QJsonValue& value, JsonItem::Key key, const QString& name,
                     std::int32_t parent, std::int32_t row);

    std::vector<JsonItem> m_items;
    std::vector<std::int32_t> m_children;
    const std::function<bool()>* m_shouldStop = nullptr;
    bool m_stopped = false;
};

// Drops `tree` on a worker thread when this is its last owner: freeing a large tree takes
// a while.
void releaseInBackground(std::shared_ptr<const JsonItemTree> tree);

// The value run of a string: the text without line breaks, between double quotes unless it
// holds one itself.
QString jsonStringValueText(const QString& text);
// The value run of a number: whole numbers exactly, others in the shortest form that reads
// back the same; true and false as 1 and 0.
QString jsonNumberValueText(const QJsonValue& value);
// One key path component of an object member (".name" or ["name"]).
QString jsonKeyPathComponent(const QString& name);

} // namespace wendax
