#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace wendax {

// The text encodings a body charset can name.
enum class TextEncoding { UTF8, GB18030, ASCII };

// Looks a charset name up (letter case ignored): "utf-8"; "gbk", "gb2312" and "gb18030"
// (all read as GB 18030, a superset of both); "us-ascii". Anything else gives none.
std::optional<TextEncoding> textEncodingForCharset(QStringView charset);

// Decodes the whole buffer; none when any byte sequence is invalid or truncated.
std::optional<QString> decodeText(QByteArrayView bytes, TextEncoding encoding);

// Whether decodeText gives a non-empty text, checked without building the text for UTF-8
// and ASCII (a large body can be judged cheaply; a leading UTF-8 byte order mark is not text).
bool decodesToNonEmptyText(QByteArrayView bytes, TextEncoding encoding);

// Whether every byte is below 0x80: such bytes read as the same characters in every encoding
// above, one character per byte.
bool isASCII(QByteArrayView bytes);

// The length of the well-formed UTF-8 sequence of two to four bytes that starts at `p` (no
// overlong form, no surrogate, nothing above U+10FFFF, not cut by `end`); 0 where there is none.
int utf8SequenceLength(const unsigned char* p, const unsigned char* end);

} // namespace wendax
