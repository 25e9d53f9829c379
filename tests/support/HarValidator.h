#pragma once

#include <QByteArray>

namespace wendax::test {

// "valid", or what the har-validator npm package says is wrong with the HAR document.
QByteArray harValidatorVerdict(const QByteArray& har);

} // namespace wendax::test
