#include "Core/TextEncoding.h"

#include <QStringDecoder>

namespace wendax {

std::optional<TextEncoding> textEncodingForCharset(QStringView charset) {
    const QString name = charset.toString().toLower();
    if (name == u"utf-8")
        return TextEncoding::UTF8;
    if (name == u"gbk" || name == u"gb2312" || name == u"gb18030")
        return TextEncoding::GB18030;
    if (name == u"us-ascii")
        return TextEncoding::ASCII;
    return std::nullopt;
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

} // namespace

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
        return QString::fromLatin1(bytes);
    }
    return std::nullopt;
}

} // namespace wendax
