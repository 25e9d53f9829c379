#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wendax {

// An http or https URL taken apart for sending: where to connect, and the request target
// exactly as the URL text spells it (no normalisation, no decoding).
struct UpstreamURL {
    bool tls = false;        // https
    QString host;            // for connecting and SNI, without IPv6 brackets
    quint16 port = 0;        // explicit or the scheme's default
    QByteArray hostHeader;   // authority without user info, as written
    QByteArray target;       // origin form: path (at least "/") and "?query"
    QByteArray absoluteForm; // scheme "://" hostHeader target, for an upstream proxy

    enum class Failure { Unparsable, UnsupportedScheme };

    // Strict parse: fails on white space, control characters, stray "%" and, unless
    // `encodeNonAscii`, any non-ASCII character; with it, such characters are sent as
    // percent-encoded UTF-8.
    static std::optional<UpstreamURL> parse(const QString& text, bool encodeNonAscii,
                                            Failure* failure = nullptr);
};

} // namespace wendax
