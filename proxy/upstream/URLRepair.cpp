/*
 * Repairs a URL text piece by piece: repairURLString cuts it at "/", "?", "=" and "&", copies
 * those separators, and sends each piece first through repairPercentEncoding and then through
 * percentEncode. Example: a%2fb%zz becomes a/b%zz after the first step and a%2Fb%25zz after the
 * second, since neither "/" nor "%" is allowed inside a piece.
 */
#include "proxy/upstream/URLRepair.h"

#include <QChar>
#include <QStringView>

namespace wendax {

namespace {

// -1 marks a character that is not a hex digit.
int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// An escape is decoded only when its byte is a whole UTF-8 character by itself.
QString repairPercentEncoding(QStringView piece) {
    const qsizetype firstPercent = piece.indexOf(u'%');
    if (firstPercent < 0)
        return piece.toString();
    QString out = piece.left(firstPercent).toString();
    qsizetype start = firstPercent + 1;
    while (true) {
        const qsizetype next = piece.indexOf(u'%', start);
        const QStringView part = next < 0 ? piece.mid(start) : piece.mid(start, next - start);
        // An escape needs two characters after the "%"; "%4" at the end of a piece is kept as
        // text.
        const int hi = part.size() >= 2 ? hexValue(part[0]) : -1;
        const int lo = part.size() >= 2 ? hexValue(part[1]) : -1;
        // Only values below 0x80 are decoded; any other escape keeps its "%" and its text.
        if (hi >= 0 && lo >= 0 && hi * 16 + lo < 0x80) {
            out += QChar(char16_t(hi * 16 + lo));
            out += part.mid(2);
        } else {
            out += u'%';
            out += part;
        }
        if (next < 0)
            break;
        start = next + 1;
    }
    return out;
}

bool isAllowed(char32_t c) {
    if (c == U'.' || c == U'_' || c == U'-' || c == U':')
        return true;
    // Letters, numbers and marks of any script pass, so "é" stays as it is.
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

std::optional<QString> percentEncode(QStringView text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        char32_t code = c.unicode();
        qsizetype width = 1;
        if (c.isHighSurrogate()) {
            // A high surrogate without its low half, or a lone low surrogate, makes the piece
            // unencodable.
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return std::nullopt;
            code = QChar::surrogateToUcs4(c, text[i + 1]);
            width = 2;
        } else if (c.isLowSurrogate()) {
            return std::nullopt;
        }
        if (isAllowed(code)) {
            out += text.mid(i, width);
        } else {
            // Each UTF-8 byte becomes an upper-case %XX; a space gives %20.
            const QByteArray utf8 = text.mid(i, width).toUtf8();
            for (const char byte : utf8) {
                const auto b = static_cast<unsigned char>(byte);
                out += u'%';
                out += QChar(digits[b >> 4]);
                out += QChar(digits[b & 0x0F]);
            }
        }
        // Skips the low half of a pair.
        i += width - 1;
    }
    return out;
}

bool isSeparator(QChar c) {
    return c == u'/' || c == u'?' || c == u'=' || c == u'&';
}

} // namespace

std::optional<QString> repairURLString(const QString& text) {
    QString out;
    out.reserve(text.size() + 16);
    qsizetype pieceStart = 0;
    // i runs up to text.size() so that the last piece is handled; an empty text gives one empty
    // piece and an empty result.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool atEnd = i == text.size();
        if (!atEnd && !isSeparator(text[i]))
            continue;
        const auto encoded =
            percentEncode(repairPercentEncoding(QStringView(text).mid(pieceStart, i - pieceStart)));
        if (!encoded)
            return std::nullopt;
        out += *encoded;
        if (!atEnd)
            out += text[i];
        pieceStart = i + 1;
    }
    return out;
}

} // namespace wendax
