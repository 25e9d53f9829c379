/*
 * Decodes header bytes as UTF-8, and reads them as Latin-1, one character per byte, whenever the
 * decoder reports any error.
 */
#include "Controllers/Main/Single/MessageView/ContentViewers/HeaderText.h"

#include <QStringDecoder>

namespace wendax {

QString headerText(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

} // namespace wendax
