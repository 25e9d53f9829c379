#pragma once

#include <QString>

namespace wendax {

// Why an upstream transfer failed, with a text a user can read in the flow and in the
// 502 answer.
struct HTTPRequestError {
    enum class Code {
        CannotFindHost,
        CannotConnectToHost,
        TimedOut,
        NetworkConnectionLost,
        SecureConnectionFailed,
        ServerCertificateUntrusted,
        BadServerResponse,
        CannotDecodeContentData,
        ProxyConnectionFailed,
    };
    Code code;
    QString localizedDescription;
};

} // namespace wendax
