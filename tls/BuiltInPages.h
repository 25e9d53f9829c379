#pragma once

#include "tls/KeyCertPair.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace wendax {

class HTTPWriter;
struct LayerContext;

// The host whose pages also hand out the authority's certificate. A reserved name
// (RFC 6761), so it can never be someone's real site.
inline constexpr char reservedCertificateHost[] = "wendax.invalid";

// The proxy's own pages: one folder per host below ":/Pages/proxy".
QString builtInPagesPath();
QStringList builtInPageHosts();

// What the proxy answers for a request to one of its own hosts.
struct BuiltInPageAnswer {
    int statusCode = 404;
    std::optional<QByteArray> contentType;
    QByteArray body;
};

// None when `url` is not for one of the hosts; otherwise the page, a certificate download on
// the reserved host, or 404. The path never leaves the host's folder.
std::optional<BuiltInPageAnswer> builtInPageAnswer(const QByteArray& url,
                                                   const KeyCertPair& caPair);

// Writes the answer on `writer` and returns true, or returns false with nothing written.
bool serveBuiltInPage(const QByteArray& url, HTTPWriter& writer, const LayerContext& context);

} // namespace wendax
