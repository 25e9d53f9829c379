/*
 * Holds the process-wide start-up of the TLS library and turns the calling thread's error queue
 * into text.
 */
#include "tls/TLSLibrary.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>

namespace wendax {

void initialiseTLSLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
}

QString takeTLSErrorText() {
    QString text;
    const char* file = nullptr;
    int line = 0;
    const char* func = nullptr;
    const char* data = nullptr;
    int flags = 0;
    // ERR_get_error_all removes each entry as it reads it and returns 0 once the queue is empty,
    // which ends the loop.
    while (const unsigned long code = ERR_get_error_all(&file, &line, &func, &data, &flags)) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += QString::fromUtf8(buffer);
        // Extra data is added only when the library marked it as text and it is not empty.
        if ((flags & ERR_TXT_STRING) && data && *data)
            text += QStringLiteral(" (%1)").arg(QString::fromUtf8(data));
        text += QLatin1Char('\n');
    }
    return text;
}

} // namespace wendax
