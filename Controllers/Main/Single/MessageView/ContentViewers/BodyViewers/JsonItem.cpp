/*
 * Makes the row texts of the JSON outline from a parsed document, and the key paths shown for its
 * items. build walks every item once in document order, making each text with textInto and keeping
 * only where it starts, so positions in the flat text can be mapped to items without holding the
 * texts. text, keyRunLength and keyName make one row's pieces on demand, and keyPath climbs parent
 * links to the top item. releaseInBackground moves the freeing of a tree's last reference onto the
 * viewer pool.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JsonItem.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/ViewerWork.h"
#include "Core/MemoryTrim.h"
#include "codegen/CodeGenerator.h"

#include <QStringDecoder>
#include <QThreadPool>

#include <algorithm>
#include <cstring>

namespace wendax {

namespace {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    // Line feed through carriage return, NEL and the Unicode line and paragraph separators; they
    // are dropped from shown values so each row stays on one line.
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isAlphanumeric(char32_t codePoint) {
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Appends UTF-8 text to `out` without a temporary string.
void appendUtf8(QString& out, QByteArrayView bytes) {
    const qsizetype start = out.size();
    // Sizing up front lets the decoder write in place; the second resize trims to what it actually
    // produced.
    out.resize(start + bytes.size()); // never more UTF-16 units than bytes
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QChar* end = decoder.appendToBuffer(out.data() + start, bytes);
    out.resize(end - out.constData());
}

// The value run of a string whose UTF-8 text is `bytes`, appended to `out`.
void appendStringValue(QString& out, QByteArrayView bytes) {
    // The value run is wrapped in double quotes only when the bytes hold no double quote of their
    // own.
    const bool quoted = !std::memchr(bytes.data(), '"', std::size_t(bytes.size()));
    if (quoted)
        out.append(u'"');
    const qsizetype start = out.size();
    appendUtf8(out, bytes);
    QChar* const begin = out.data() + start;
    QChar* const end = out.data() + out.size();
    // Line breaks are squeezed out in place after decoding, touching only the appended value.
    out.resize(std::remove_if(begin, end, isLineBreak) - out.constData());
    if (quoted)
        out.append(u'"');
}

} // namespace

QString jsonKeyPathComponent(const QString& name) {
    const auto codePoints = QStringView(name).toUcs4();
    // A name passes only when every code point is a letter, mark or digit, so "id" gives ".id"
    // while "first name" takes the bracket form; an empty name passes and gives ".".
    if (std::all_of(codePoints.cbegin(), codePoints.cend(), isAlphanumeric))
        return u'.' + name;
    return u'[' + quotedForm(name) + u']';
}

void releaseInBackground(std::shared_ptr<const JsonItemTree> tree) {
    // While another owner still holds the tree nothing would be freed, so the local copy is simply
    // dropped here.
    if (!tree || tree.use_count() > 1)
        return;
    viewerWorkPool().start([tree = std::move(tree)]() mutable {
        tree.reset();
        trimFreedMemory();
    });
}

std::shared_ptr<const JsonItemTree>
JsonItemTree::build(std::shared_ptr<const JsonDocument> document,
                    const std::function<bool()>& shouldStop) {
    if (!document)
        return nullptr;
    auto tree = std::make_shared<JsonItemTree>();
    tree->m_document = std::move(document);
    const Index count = tree->size();
    tree->m_starts.reserve(std::size_t(count) + 1);
    QString text;
    qint64 start = 0;
    for (Index item = 0; item < count; ++item) {
        // shouldStop is asked once every 4096 items, starting with item 0, which keeps the check
        // cheap on large documents.
        if ((item & 0xfff) == 0 && shouldStop && shouldStop())
            return nullptr;
        tree->m_starts.push_back(start);
        tree->textInto(item, text);
        start += text.size();
    }
    // The closing entry is the total length: a top item "Object" (6) and a member "a: 1" (4) give
    // starts 0 and 6 and the total 10.
    tree->m_starts.push_back(start);
    return tree;
}

JsonItemTree::Key JsonItemTree::key(Index item) const {
    const Index up = parent(item);
    if (up < 0)
        return Key::none;
    // The top item, having no parent, has no key; every other item takes its key kind from its
    // parent's kind.
    return m_document->kind(up) == JsonDocument::Kind::object ? Key::objectKey : Key::arrayIndex;
}

JsonItemTree::Value JsonItemTree::value(Index item) const {
    switch (m_document->kind(item)) {
    case JsonDocument::Kind::string:
        return Value::string;
    case JsonDocument::Kind::number:
        return Value::number;
    case JsonDocument::Kind::trueValue:
    case JsonDocument::Kind::falseValue:
        return Value::boolean;
    case JsonDocument::Kind::object:
        return Value::object;
    case JsonDocument::Kind::array:
        return Value::array;
    case JsonDocument::Kind::null:
        break;
    }
    return Value::null;
}

void JsonItemTree::textInto(Index item, QString& out) const {
    out.resize(0);
    if (key(item) == Key::objectKey) {
        appendUtf8(out, m_document->name(item));
        out.append(QLatin1StringView(": "));
    }
    switch (m_document->kind(item)) {
    case JsonDocument::Kind::string:
        appendStringValue(out, m_document->text(item));
        break;
    case JsonDocument::Kind::object:
        out.append(QLatin1StringView("Object"));
        break;
    case JsonDocument::Kind::array:
        out.append(QLatin1StringView("Array("));
        // An array shows its element count, as in "Array(3)".
        out.append(QString::number(childCount(item)));
        out.append(u')');
        break;
    default: // numbers, true, false and null as written
        out.append(QLatin1StringView(m_document->text(item)));
        break;
    }
}

QString JsonItemTree::text(Index item, qsizetype limit) const {
    if (limit >= 0 && m_document->kind(item) == JsonDocument::Kind::string) {
        // Decode only the start of a long value: a character takes at most four bytes.
        const QByteArrayView whole = m_document->text(item);
        // With limit 4096, only strings over 16392 bytes take this path, and only their first
        // 16384 bytes are decoded; the key run counts against the limit too.
        if (whole.size() > 4 * limit + 8) {
            QString out;
            if (key(item) == Key::objectKey) {
                appendUtf8(out, m_document->name(item));
                out.append(QLatin1StringView(": "));
            }
            const bool quoted = !std::memchr(whole.data(), '"', std::size_t(whole.size()));
            if (quoted)
                out.append(u'"');
            const qsizetype start = out.size();
            appendUtf8(out, whole.first(4 * limit));
            out.resize(std::remove_if(out.data() + start, out.data() + out.size(), isLineBreak) -
                       out.constData());
            return out.left(limit);
        }
    }
    QString out;
    textInto(item, out);
    return limit >= 0 ? out.left(limit) : out;
}

qsizetype JsonItemTree::keyRunLength(Index item) const {
    // The extra 2 covers the ": " that textInto appends after the name.
    return key(item) == Key::objectKey ? keyName(item).size() + 2 : 0;
}

QString JsonItemTree::keyName(Index item) const {
    return key(item) == Key::objectKey ? QString::fromUtf8(m_document->name(item)) : QString();
}

QString JsonItemTree::keyPath(Index item) const {
    std::vector<Index> chain;
    for (Index at = item; at >= 0 && key(at) != Key::none; at = parent(at))
        chain.push_back(at);
    QString path = QStringLiteral("root");
    // Walks the chain top down: element 2 of the member "list" of the top object gives
    // "root.list[2]".
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (key(*it) == Key::arrayIndex)
            path += u'[' + QString::number(row(*it)) + u']';
        else
            path += jsonKeyPathComponent(keyName(*it));
    }
    return path;
}

} // namespace wendax
