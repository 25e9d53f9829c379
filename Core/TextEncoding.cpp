/*
 * Maps charset names to the supported encodings and checks or decodes whole bodies in them. UTF-8
 * and ASCII are checked by hand-written scans that test the bytes without building a string. Full
 * decoding goes through Qt's stateless QStringDecoder, and any decoding error yields nullopt
 * rather than partial text. decodesToNonEmptyText uses the fast scans where it can and falls back
 * to a full decode for GB18030.
 */
#include "Core/TextEncoding.h"

#include <QStringDecoder>

#include <cstring>

namespace wendax {

std::optional<TextEncoding> textEncodingForCharset(QStringView charset) {
    // Matching ignores case because names are lowercased first; any other spelling, such as
    // "utf8", gives nullopt.
    const QString name = charset.toString().toLower();
    if (name == u"utf-8")
        return TextEncoding::UTF8;
    if (name == u"gbk" || name == u"gb2312" || name == u"gb18030")
        return TextEncoding::GB18030;
    if (name == u"us-ascii")
        return TextEncoding::ASCII;
    return std::nullopt;
}

// Returns 2 to 4 for a well-formed multi-byte sequence starting at p, or 0 otherwise. An ASCII
// lead byte also returns 0, so callers handle ASCII first.
int utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    int length = 0;
    // Narrowing the second byte rejects overlong forms (E0 needs A0 or above, F0 needs 90 or
    // above), surrogates (ED stops at 9F) and values above U+10FFFF (F4 stops at 8F). For example,
    // E0 80 80 fails because 0x80 < 0xA0.
    unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    // The length is checked before p[1] is read, so a sequence cut at the end returns 0 without
    // reading past end.
    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    return length;
}

namespace {

// Stateless: the buffer is a whole body, so a sequence cut at its end is an error,
// not something to wait for.
std::optional<QString> decodeWith(QStringDecoder decoder, QByteArrayView bytes) {
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Well-formed UTF-8 as the decoder reads it: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut at the end.
bool isValidUTF8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        // Plain ASCII eight bytes at a time.
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        const int length = utf8SequenceLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

} // namespace

bool isASCII(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    // All bytes are ORed together and the high bits are tested once at the end, so there is no
    // early exit.
    quint64 seen = 0;
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        seen |= word;
    }
    for (; p < end; ++p)
        seen |= *p;
    return (seen & 0x8080808080808080ull) == 0;
}

bool decodesToNonEmptyText(QByteArrayView bytes, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::UTF8:
        // The decoder drops a byte order mark at the start.
        return isValidUTF8(bytes) && !bytes.isEmpty() && bytes != "\xef\xbb\xbf";
    case TextEncoding::ASCII:
        return !bytes.isEmpty() && isASCII(bytes);
    case TextEncoding::GB18030:
        break;
    }
    // GB18030 has no hand check, so it is decoded in full and the result is tested.
    const auto text = decodeText(bytes, encoding);
    return text && !text->isEmpty();
}

std::optional<QString> decodeText(QByteArrayView bytes, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::UTF8:
        return decodeWith(QStringDecoder(QStringConverter::Utf8, QStringDecoder::Flag::Stateless),
                          bytes);
    case TextEncoding::GB18030:
        return decodeWith(QStringDecoder("GB18030", QStringDecoder::Flag::Stateless), bytes);
    case TextEncoding::ASCII:
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) > 0x7f)
                return std::nullopt;
        }
        // Every byte is at most 0x7F here, so Latin-1 conversion gives exactly the ASCII text.
        return QString::fromLatin1(bytes);
    }
    // Reached only for a value outside the enumeration.
    return std::nullopt;
}

} // namespace wendax
