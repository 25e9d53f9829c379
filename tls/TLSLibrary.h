#pragma once

#include <QString>

namespace wendax {

// Initialises the TLS library once per process; later calls do nothing. Everything in tls/
// calls it before its first library call, so the order of start-up does not matter.
void initialiseTLSLibrary();

// Empties the calling thread's TLS error queue and returns its entries, one per line.
// The queue is per thread and the TLS thread is shared, so failures are captured at once.
QString takeTLSErrorText();

} // namespace wendax
