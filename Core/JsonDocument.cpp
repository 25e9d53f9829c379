#include "Core/JsonDocument.h"

#include <rapidjson/reader.h>

#include <cstring>
#include <limits>

namespace wendax {

namespace {

// The body's bytes as the reader's input, read in place: the builder asks where the reader
// stands to find the texts it has just read. (The reader works on a copy of a stream only
// when the stream's traits allow it, which they do not for this one.)
class BodyStream {
public:
    using Ch = char;

    explicit BodyStream(QByteArrayView bytes)
        : m_begin(bytes.data()), m_at(bytes.data()), m_end(bytes.data() + bytes.size()) {}

    Ch Peek() const { return m_at == m_end ? '\0' : *m_at; }
    Ch Take() { return m_at == m_end ? '\0' : *m_at++; }
    std::size_t Tell() const { return std::size_t(m_at - m_begin); }
    // Output operations the stream concept names; the reader never writes to its input.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

    const char* begin() const { return m_begin; }
    // A NUL byte also reads as the end, so a text must be read up to its real end.
    bool atEnd() const { return m_at == m_end; }

private:
    const char* m_begin;
    const char* m_at;
    const char* m_end;
};

// Strict JSON: no comments, NaN or trailing commas; strings must be valid UTF-8. Numbers come
// as their literals; nesting is followed without recursion.
constexpr unsigned parseFlags = rapidjson::kParseValidateEncodingFlag |
                                rapidjson::kParseIterativeFlag |
                                rapidjson::kParseNumbersAsStringsFlag;

// Texts are placed by 31-bit positions.
constexpr qsizetype sizeLimit = qsizetype(std::numeric_limits<std::int32_t>::max());

} // namespace

// Receives the reader's events in text order. Without a document it only counts values and
// checks the nesting.
class JsonDocumentBuilder
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonDocumentBuilder> {
public:
    using Kind = JsonDocument::Kind;
    using Index = JsonDocument::Index;
    using SizeType = rapidjson::SizeType;

    JsonDocumentBuilder(const BodyStream& stream, JsonDocument* document,
                        const std::function<bool()>& shouldStop)
        : m_stream(stream), m_document(document), m_shouldStop(shouldStop) {}

    bool Null() { return add(Kind::null, {}); }
    bool Bool(bool value) { return add(value ? Kind::trueValue : Kind::falseValue, {}); }
    bool RawNumber(const char* text, SizeType length, bool) {
        return add(Kind::number, place(text, length, false));
    }
    bool String(const char* text, SizeType length, bool) {
        return add(Kind::string, place(text, length, true));
    }
    bool Key(const char* text, SizeType length, bool) {
        m_name = place(text, length, true);
        return true;
    }
    bool StartObject() { return open(Kind::object); }
    bool StartArray() { return open(Kind::array); }
    bool EndObject(SizeType) { return close(); }
    bool EndArray(SizeType) { return close(); }

    Index count() const { return m_count; }

private:
    struct Span {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    struct Open {
        Index value;
        std::size_t firstPending;
    };

    // Where a text just read lies: in the body when it is written there as it reads (the
    // reader stands right after it, and after the closing quote of a string), else in the
    // document's store of decoded texts.
    Span place(const char* text, SizeType length, bool quoted) {
        if (!m_document)
            return {};
        const std::size_t end = m_stream.Tell() - (quoted ? 1 : 0);
        if (end >= length && std::memcmp(m_stream.begin() + end - length, text, length) == 0)
            return {std::uint32_t(end - length), length};
        QByteArray& decoded = m_document->m_decoded;
        const auto offset = std::uint32_t(decoded.size());
        decoded.append(text, length);
        return {offset | JsonDocument::decodedBit, length};
    }

    bool add(Kind kind, Span span) {
        if ((m_count & 0xfff) == 0 && m_shouldStop && m_shouldStop())
            return false;
        if (m_count == std::numeric_limits<Index>::max())
            return false;
        const Index value = m_count++;
        if (!m_document)
            return true;
        JsonDocument::Node node;
        node.kind = kind;
        node.a = span.offset;
        node.b = span.length;
        if (!m_open.empty()) {
            const Open& parent = m_open.back();
            node.parent = parent.value;
            node.row = Index(m_pending.size() - parent.firstPending);
            if (m_document->m_nodes[std::size_t(parent.value)].kind == Kind::object) {
                node.nameOffset = m_name.offset;
                node.nameLength = m_name.length;
            }
            m_pending.push_back(value);
        }
        m_document->m_nodes.push_back(node);
        return true;
    }

    bool open(Kind kind) {
        if (m_open.size() >= std::size_t(JsonDocument::nestingLimit) || !add(kind, {}))
            return false;
        m_open.push_back({m_count - 1, m_pending.size()});
        return true;
    }

    bool close() {
        const Open done = m_open.back();
        m_open.pop_back();
        if (!m_document)
            return true;
        auto& children = m_document->m_children;
        JsonDocument::Node& node = m_document->m_nodes[std::size_t(done.value)];
        node.a = std::uint32_t(children.size());
        node.b = std::uint32_t(m_pending.size() - done.firstPending);
        children.insert(children.end(), m_pending.begin() + std::ptrdiff_t(done.firstPending),
                        m_pending.end());
        m_pending.resize(done.firstPending);
        return true;
    }

    const BodyStream& m_stream;
    JsonDocument* m_document;
    const std::function<bool()>& m_shouldStop;
    Index m_count = 0;
    Span m_name;
    std::vector<Open> m_open;
    // Members of the open containers, innermost last.
    std::vector<Index> m_pending;
};

namespace {

// Reads the text through `builder`; true when it read whole.
bool read(BodyStream& stream, JsonDocumentBuilder& builder) {
    rapidjson::Reader reader;
    return !reader.Parse<parseFlags>(stream, builder).IsError() && stream.atEnd();
}

JsonDocument::Index countValues(QByteArrayView data, const std::function<bool()>& shouldStop) {
    if (data.size() >= sizeLimit)
        return 0;
    BodyStream stream(data);
    JsonDocumentBuilder counter(stream, nullptr, shouldStop);
    return read(stream, counter) ? counter.count() : 0;
}

} // namespace

bool JsonDocument::isValid(QByteArrayView data) {
    return countValues(data, {}) > 0;
}

std::shared_ptr<const JsonDocument> JsonDocument::parse(const QByteArray& data,
                                                        const std::function<bool()>& shouldStop) {
    // A first pass checks the text and counts its values, so the second one builds the tables
    // at their final size, with no room to spare.
    const JsonDocument::Index count = countValues(data, shouldStop);
    if (count == 0)
        return nullptr;
    auto document = std::make_shared<JsonDocument>(Key{});
    document->m_data = data;
    document->m_nodes.reserve(std::size_t(count));
    document->m_children.reserve(std::size_t(count - 1));
    BodyStream stream(data);
    JsonDocumentBuilder builder(stream, document.get(), shouldStop);
    if (!read(stream, builder))
        return nullptr;
    document->m_decoded.squeeze();
    return document;
}

QByteArrayView JsonDocument::text(Index value) const {
    switch (kind(value)) {
    case Kind::string:
    case Kind::number:
        return view(node(value).a, node(value).b);
    case Kind::trueValue:
        return "true";
    case Kind::falseValue:
        return "false";
    case Kind::null:
        return "null";
    case Kind::object:
    case Kind::array:
        break;
    }
    return {};
}

} // namespace wendax
