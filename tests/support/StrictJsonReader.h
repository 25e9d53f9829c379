#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace wendax::test {

// Which of `texts` Python's json module reads as one JSON value when held to the standard:
// UTF-8 only, no raw control characters in strings, no NaN or Infinity. An outside judge of
// what is JSON. None when Python could not be run.
std::optional<QList<bool>> pythonReadsAsJSON(const QList<QByteArray>& texts);

} // namespace wendax::test
