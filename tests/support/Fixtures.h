#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace wendax::test {

// The bytes of tests/data/<area>/<name>; a missing file fails the test.
inline QByteArray fixture(const char* area, const char* name) {
    QFile file(QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/") + QLatin1String(area) +
               QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << area << '/' << name;
    return file.readAll();
}

} // namespace wendax::test
