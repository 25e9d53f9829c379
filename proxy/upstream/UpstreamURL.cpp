/*
 * Parses an absolute http or https URL into what an upstream request needs: the TLS flag, host,
 * port, Host header text, request target and absolute form. Non-ASCII text is either
 * percent-encoded as UTF-8 or rejected, and the resulting bytes must then be printable ASCII with
 * well-formed escapes. Userinfo and the fragment are dropped. Each failure sets the optional
 * Failure and returns nothing.
 */
#include "proxy/upstream/UpstreamURL.h"

namespace wendax {

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Checks printable ASCII and well-formed escapes; characters such as "{" or "|" pass,
// since clients send them and the server must see them as sent.
bool isSendable(const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c <= 0x20 || c >= 0x7F)
            return false;
        if (c == '%') {
            // Example: "a%4" has size 3, and at i 1 the escape would run past the end, so it is
            // refused; "a%41" passes.
            if (i + 2 >= bytes.size() || !isHex(bytes[i + 1]) || !isHex(bytes[i + 2]))
                return false;
        }
    }
    return true;
}

QByteArray encodeNonAsciiCharacters(const QString& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Example: "é" is UTF-8 C3 A9 and becomes "%C3%A9"; ASCII bytes, "%" among them, pass
    // unchanged, so existing escapes stay as sent.
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char byte : utf8) {
        const auto b = static_cast<unsigned char>(byte);
        if (b < 0x80) {
            out += byte;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0x0F];
        }
    }
    return out;
}

} // namespace

std::optional<UpstreamURL> UpstreamURL::parse(const QString& text, bool encodeNonAscii,
                                              Failure* failure) {
    const auto fail = [failure](Failure why) -> std::optional<UpstreamURL> {
        if (failure)
            *failure = why;
        return std::nullopt;
    };
    // Refuses text with unpaired surrogates.
    if (!text.isValidUtf16())
        return fail(Failure::Unparsable);
    if (!encodeNonAscii) {
        for (const QChar c : text) {
            if (c.unicode() >= 0x80)
                return fail(Failure::Unparsable);
        }
    }
    // toLatin1 is lossless here, since the check above let only ASCII through.
    const QByteArray bytes = encodeNonAscii ? encodeNonAsciiCharacters(text) : text.toLatin1();
    if (!isSendable(bytes))
        return fail(Failure::Unparsable);

    const qsizetype schemeEnd = bytes.indexOf("://");
    // Covers both a missing "://" (-1) and an empty scheme (0).
    if (schemeEnd <= 0 || !isAlpha(bytes[0]))
        return fail(Failure::Unparsable);
    for (qsizetype i = 1; i < schemeEnd; ++i) {
        const char c = bytes[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return fail(Failure::Unparsable);
    }
    // Lowercased for the comparison and for the absolute form sent upstream.
    const QByteArray scheme = bytes.left(schemeEnd).toLower();
    UpstreamURL url;
    if (scheme == "https")
        url.tls = true;
    else if (scheme != "http")
        return fail(Failure::UnsupportedScheme);

    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < bytes.size() && bytes[authorityEnd] != '/' &&
           bytes[authorityEnd] != '?' && bytes[authorityEnd] != '#')
        ++authorityEnd;
    QByteArray authority = bytes.mid(authorityStart, authorityEnd - authorityStart);
    // The last "@" ends the userinfo, which is left out of the Host header and the absolute form.
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0)
        authority = authority.mid(at + 1);
    if (authority.isEmpty())
        return fail(Failure::Unparsable);

    QByteArray host;
    QByteArray portText;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            return fail(Failure::Unparsable);
        // The brackets stay out of host but remain in hostHeader, which is the authority as
        // written.
        host = authority.mid(1, close - 1);
        const QByteArray rest = authority.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return fail(Failure::Unparsable);
            portText = rest.mid(1);
        }
    } else {
        const qsizetype colon = authority.lastIndexOf(':');
        host = colon >= 0 ? authority.left(colon) : authority;
        if (colon >= 0)
            portText = authority.mid(colon + 1);
        // A bare IPv6 address, with more than one colon, is refused.
        if (host.contains(':') || host.contains('[') || host.contains(']'))
            return fail(Failure::Unparsable);
    }
    if (host.isEmpty())
        return fail(Failure::Unparsable);
    url.port = url.tls ? 443 : 80;
    if (!portText.isEmpty()) {
        // Five digits at most, so the value stays below 100000 and cannot overflow; leading zeros
        // such as "080" still give 80.
        if (portText.size() > 5)
            return fail(Failure::Unparsable);
        uint port = 0;
        for (const char c : portText) {
            if (c < '0' || c > '9')
                return fail(Failure::Unparsable);
            port = port * 10 + uint(c - '0');
        }
        if (port == 0 || port > 65535)
            return fail(Failure::Unparsable);
        url.port = quint16(port);
    }
    url.host = QString::fromLatin1(host);
    // Keeps the port as written, even a default one such as ":80".
    url.hostHeader = authority;

    // The fragment never goes on the wire.
    QByteArray target = bytes.mid(authorityEnd);
    const qsizetype hash = target.indexOf('#');
    if (hash >= 0)
        target.truncate(hash);
    if (target.isEmpty() || target.startsWith('?'))
        target.prepend('/');
    url.target = target;
    url.absoluteForm = scheme + "://" + url.hostHeader + url.target;
    return url;
}

} // namespace wendax
