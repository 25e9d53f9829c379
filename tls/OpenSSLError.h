#pragma once

#include <QString>

namespace wendax {

// The failure of any TLS-library call. The library's error queue holds the reason; callers
// that show it take it with takeTLSErrorText() right where the call failed.
enum class OpenSSLError { unknown };

inline QString toString(OpenSSLError error) {
    switch (error) {
    case OpenSSLError::unknown:
        return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

} // namespace wendax
