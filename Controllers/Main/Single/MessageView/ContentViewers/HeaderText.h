#pragma once

#include <QByteArrayView>
#include <QString>

namespace wendax {

// Header bytes as text: UTF-8 when they are valid UTF-8, otherwise Latin-1 (every byte a
// character), so no byte is lost or turned into a replacement character.
QString headerText(QByteArrayView bytes);

} // namespace wendax
