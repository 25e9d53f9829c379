/*
 * Checks that a byte text is exactly one JSON value and, when it is not, reports the byte offset
 * and reason of the first fault. A Checker moves one cursor forward through the text once: run()
 * skips an optional byte order mark and calls value(), which keeps a stack of open containers
 * instead of recursing. member(), string(), number(), literal() and escape() each move the cursor
 * past one construct or record a failure. fail() keeps only the first error and returns false, so
 * every caller unwinds at once and the result is that stored error.
 */
#include "Core/JsonSyntax.h"

#include "Core/TextEncoding.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace wendax {

namespace {

// Multiplying a byte value by `ones` repeats it in all eight byte lanes; `highBits` has 0x80 in
// each lane.
constexpr std::uint64_t ones = 0x0101'0101'0101'0101u;
constexpr std::uint64_t highBits = ones * 0x80;

// Whether any of eight bytes is not plain text inside a string: a control character, a
// quote, a backslash, or a byte of a multi-byte sequence.
constexpr bool anySpecial(std::uint64_t bytes) {
    // Subtracting one from each lane borrows into the high bit where a byte is zero; masking with
    // ~x drops bytes whose high bit was already set. The result is nonzero only when some byte is
    // zero.
    const auto anyZero = [](std::uint64_t x) { return (x - ones) & ~x & highBits; };
    // The same test against 0x20 flags control bytes; bytes of 0x80 and above are masked out here
    // but are caught by the last term.
    const std::uint64_t below0x20 = (bytes - ones * 0x20) & ~bytes & highBits;
    // XOR with a repeated quote or backslash turns exactly those bytes into zero, which anyZero
    // then finds.
    return (below0x20 | anyZero(bytes ^ (ones * '"')) | anyZero(bytes ^ (ones * '\\')) |
            (bytes & highBits)) != 0;
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class Checker {
public:
    explicit Checker(QByteArrayView text)
        : m_begin(reinterpret_cast<const unsigned char*>(text.data())), m_at(m_begin),
          m_end(m_begin + text.size()) {}

    std::optional<JsonSyntaxError> run() {
        if (m_end - m_at >= 3 && std::memcmp(m_at, "\xef\xbb\xbf", 3) == 0)
            m_at += 3;
        // A value that reads but leaves bytes fails here: for "1 2" the value ends after the
        // space, so the error lands at offset 2.
        const bool whole = value() && m_at == m_end;
        if (!whole && !m_error)
            fail("garbage at the end of the document");
        return m_error;
    }

private:
    enum class Container : char { object, array };

    bool fail(const char* reason) {
        // Callers also call fail() while unwinding; only the first offset and reason are kept.
        if (!m_error)
            m_error = JsonSyntaxError{qsizetype(m_at - m_begin), QString::fromLatin1(reason)};
        return false;
    }

    bool atEnd() const { return m_at == m_end; }
    bool at(unsigned char c) const { return m_at != m_end && *m_at == c; }

    void skipSpace() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    // One value with what surrounds it, nested containers followed without recursion.
    bool value() {
        std::vector<Container> open;
        for (;;) {
            skipSpace();
            if (atEnd())
                return fail("the text ends where a value should be");
            // Cleared when a container was just opened, so the loop reads its first value before
            // looking for separators.
            bool complete = true;
            switch (*m_at) {
            case '{':
                ++m_at;
                skipSpace();
                // An empty container closes at once and counts as a complete value.
                if (at('}')) {
                    ++m_at;
                    break;
                }
                open.push_back(Container::object);
                // An object's first name and colon are read here, so the next pass starts directly
                // at the member's value.
                if (!member())
                    return false;
                complete = false;
                break;
            case '[':
                ++m_at;
                skipSpace();
                if (at(']')) {
                    ++m_at;
                    break;
                }
                open.push_back(Container::array);
                complete = false;
                break;
            case '"':
                if (!string())
                    return false;
                break;
            case 't':
                if (!literal("true"))
                    return false;
                break;
            case 'f':
                if (!literal("false"))
                    return false;
                break;
            case 'n':
                if (!literal("null"))
                    return false;
                break;
            default:
                if (!number())
                    return false;
            }
            if (!complete)
                continue;
            // After a value: close what ends here, up to the next member.
            for (;;) {
                skipSpace();
                if (open.empty())
                    return true;
                const Container top = open.back();
                if (at(',')) {
                    ++m_at;
                    // In an object a comma must be followed by a name and colon; in an array the
                    // value follows directly. A trailing comma, as in "[1,]", fails because ']' is
                    // then read as a value and number() rejects it.
                    if (top == Container::object) {
                        skipSpace();
                        if (!member())
                            return false;
                    }
                    break;
                }
                if (at(top == Container::object ? '}' : ']')) {
                    ++m_at;
                    open.pop_back();
                    continue;
                }
                if (atEnd())
                    return fail(top == Container::object ? "unterminated object"
                                                         : "unterminated array");
                return fail("missing value separator");
            }
        }
    }

    // A member's name and the colon after it, up to its value.
    bool member() {
        if (!at('"'))
            return fail("a member name must be a string");
        if (!string())
            return false;
        skipSpace();
        if (!at(':'))
            return fail("missing name separator");
        ++m_at;
        return true;
    }

    bool literal(const char* word) {
        const auto length = std::size_t(std::strlen(word));
        // The length check keeps the comparison inside the text, so a truncated "tru" fails
        // instead of reading past the end.
        if (std::size_t(m_end - m_at) < length || std::memcmp(m_at, word, length) != 0)
            return fail("illegal value");
        m_at += length;
        return true;
    }

    bool number() {
        if (at('-'))
            ++m_at;
        if (atEnd() || !isDigit(*m_at))
            return fail("illegal value");
        // A leading zero stands alone: in "012" only "0" is read, so the "1" that follows is
        // reported as garbage at the top level or as a missing separator inside an array.
        if (*m_at == '0')
            ++m_at;
        else
            while (!atEnd() && isDigit(*m_at))
                ++m_at;
        if (at('.')) {
            ++m_at;
            if (atEnd() || !isDigit(*m_at))
                return fail("illegal number: a fraction needs digits");
            while (!atEnd() && isDigit(*m_at))
                ++m_at;
        }
        if (at('e') || at('E')) {
            ++m_at;
            if (at('+') || at('-'))
                ++m_at;
            if (atEnd() || !isDigit(*m_at))
                return fail("illegal number: an exponent needs digits");
            while (!atEnd() && isDigit(*m_at))
                ++m_at;
        }
        return true;
    }

    bool string() {
        ++m_at; // the opening quote
        for (;;) {
            // Bodies travel as long runs of plain text: eight bytes at a time.
            while (m_end - m_at >= 8) {
                std::uint64_t bytes;
                std::memcpy(&bytes, m_at, 8);
                if (anySpecial(bytes))
                    break;
                m_at += 8;
            }
            if (atEnd())
                return fail("unterminated string");
            const unsigned char c = *m_at;
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c == '\\') {
                if (!escape())
                    return false;
            } else if (c < 0x20) {
                return fail("unescaped control character in a string");
            } else if (c < 0x80) {
                // Plain ASCII byte.
                ++m_at;
            } else if (!utf8Sequence()) {
                return false;
            }
        }
    }

    bool escape() {
        // Covers a backslash that is the last byte of the text.
        if (m_end - m_at < 2)
            return fail("unterminated string");
        switch (m_at[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            m_at += 2;
            return true;
        case 'u':
            // Only the four hex digits are checked, not the code unit they form, so lone surrogate
            // escapes pass.
            if (m_end - m_at < 6 || !isHexDigit(m_at[2]) || !isHexDigit(m_at[3]) ||
                !isHexDigit(m_at[4]) || !isHexDigit(m_at[5]))
                return fail("invalid escape sequence");
            m_at += 6;
            return true;
        default:
            return fail("invalid escape sequence");
        }
    }

    bool utf8Sequence() {
        // A length of 0 means the bytes are not one well-formed sequence; any other length is
        // skipped as a whole.
        const int length = utf8SequenceLength(m_at, m_end);
        if (length == 0)
            return fail("invalid UTF-8 in a string");
        m_at += length;
        return true;
    }

    const unsigned char* m_begin;
    const unsigned char* m_at;
    const unsigned char* m_end;
    std::optional<JsonSyntaxError> m_error;
};

} // namespace

// Each call uses a fresh Checker, so no state is carried between calls.
std::optional<JsonSyntaxError> jsonSyntaxError(QByteArrayView text) {
    return Checker(text).run();
}

} // namespace wendax
