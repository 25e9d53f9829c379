#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace wendax {

// Reason phrase for a status code from the fixed table; none for codes it does not list
// (306 and 451 included).
std::optional<QByteArray> httpStatusReason(quint32 statusCode);

// The phrase, or "Unknown" for a code without an entry: what every writer of a status
// line uses.
QByteArray httpStatusReasonOrUnknown(quint32 statusCode);

} // namespace wendax
