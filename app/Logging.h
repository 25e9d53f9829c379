#pragma once

namespace wendax {

// Routes Qt's messages to the terminal and to syslog.
void installLogging();

} // namespace wendax
