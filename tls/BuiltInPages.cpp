/*
 * Serves the proxy's own pages from a Qt resource folder with one subfolder per host. A URL whose
 * authority names one of those hosts is answered from that host's folder, and any other URL is
 * left to the caller. The path is split into checked segments and resolved to a canonical file
 * that must stay below the host folder, and the file's extension picks its Content-Type. On the
 * reserved certificate host, two paths are answered with the running authority's certificate
 * instead. serveBuiltInPage turns the answer into a response written on an HTTPWriter.
 */
#include "tls/BuiltInPages.h"

#include "Core/HttpHeaderCollection.h"
#include "Core/HttpWire.h"
#include "proxy/HTTPWriter.h"
#include "proxy/LayerContext.h"
#include "tls/SecIndentityPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace wendax {

namespace {

// The lookup is an exact, case-sensitive match on the extension without its dot; an unknown
// extension gives none, and the response then has no Content-Type header.
std::optional<QByteArray> mimeTypeFor(const QString& extension) {
    static const QHash<QString, QByteArray> table = {
        {QStringLiteral("js"), "application/javascript; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("pem"), "application/x-pem-file"},
        {QStringLiteral("p12"), "application/x-pkcs12"},
    };
    const auto found = table.constFind(extension);
    if (found == table.cend())
        return std::nullopt;
    return *found;
}

// The request path as segments below the host's folder, or none when it tries to climb out
// or carries bytes no file name of ours has. Empty segments ("//") are skipped.
std::optional<QStringList> safeSegments(const QByteArray& path) {
    QStringList segments;
    for (const QByteArray& raw : path.split('/')) {
        // A leading slash, doubled slashes and "." add nothing, so "/a//./b.css" gives ["a",
        // "b.css"].
        if (raw.isEmpty() || raw == ".")
            continue;
        // Any ".." rejects the whole path rather than being resolved.
        if (raw == ".." || raw.contains('\0') || raw.contains('\\'))
            return std::nullopt;
        segments << QString::fromUtf8(raw);
    }
    return segments;
}

// The bytes of the file at `segments` below `folder`, if it is a regular file that stays
// inside that folder once every link is resolved.
std::optional<QByteArray> readInside(const QString& folder, const QStringList& segments) {
    // No segments would name the folder itself, which is not a file.
    if (segments.isEmpty())
        return std::nullopt;
    const QString candidate = folder + QLatin1Char('/') + segments.join(QLatin1Char('/'));
    const QFileInfo info(candidate);
    if (!info.isFile())
        return std::nullopt;
    // Both paths are canonical, so a link inside the folder that points elsewhere is refused. The
    // added slash stops a sibling such as "hostx" from passing as "host", and a missing folder
    // gives an empty root.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString resolved = info.canonicalFilePath();
    if (root.isEmpty() || !resolved.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    QFile file(resolved);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

QString builtInPagesPath() {
    return QStringLiteral(":/Pages/proxy");
}

QStringList builtInPageHosts() {
    // Computed on the first call from the subfolders of the built-in path and reused afterwards.
    static const QStringList hosts =
        QDir(builtInPagesPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    return hosts;
}

std::optional<BuiltInPageAnswer> builtInPageAnswer(const QByteArray& url,
                                                   const KeyCertPair& caPair) {
    const URLByteParts parts = splitURLString(url);
    const QString authority = QString::fromUtf8(parts.authority);
    QString host;
    for (const QString& candidate : builtInPageHosts()) {
        // Matches the authority exactly or followed by a port, so "host:8080" selects "host" but
        // "hostx" does not.
        if (authority == candidate || authority.startsWith(candidate + QLatin1Char(':'))) {
            host = candidate;
            break;
        }
    }
    if (host.isEmpty())
        return std::nullopt;

    QByteArray path = parts.path;
    // Drops everything from the last '?' before any file is looked up.
    if (const qsizetype question = path.lastIndexOf('?'); question >= 0)
        path.truncate(question);
    if (path == "/")
        path = "/index.html";

    std::optional<QByteArray> data;
    QString fileName;
    // An unsafe path leaves both data and fileName empty, which ends in the 404 default.
    if (const auto segments = safeSegments(path)) {
        if (!segments->isEmpty())
            fileName = segments->last();
        data = readInside(builtInPagesPath() + QLatin1Char('/') + host, *segments);
    }
    // This applies only when a certificate exists. A failed export clears data, so the request
    // falls to 404 even if a file of that name was found.
    if (host == QLatin1String(reservedCertificateHost) && caPair.cert) {
        // Made from the running authority, whatever the folder holds under these names.
        std::optional<Expected<QByteArray, OpenSSLError>> download;
        if (path == "/wendax-ca.pem")
            download = caPair.cert->pemData();
        else if (path == "/wendax-ca.p12")
            download = caPair.cert->pkcs12Data();
        if (download)
            data =
                download->hasValue() ? std::optional<QByteArray>(download->value()) : std::nullopt;
    }
    // A host that matches but has no data gets the default answer: status 404, no type and an
    // empty body.
    if (!data)
        return BuiltInPageAnswer{};

    BuiltInPageAnswer answer;
    answer.statusCode = 200;
    // The type comes from the last segment's final extension; "app.min.js" gives "js".
    if (const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.')); dot >= 0)
        answer.contentType = mimeTypeFor(fileName.mid(dot + 1));
    answer.body = std::move(*data);
    return answer;
}

bool serveBuiltInPage(const QByteArray& url, HTTPWriter& writer, const LayerContext& context) {
    // Without a certificate pool, an empty pair is passed on.
    const KeyCertPair caPair = context.certPool ? context.certPool->caPair() : KeyCertPair{};
    const auto answer = builtInPageAnswer(url, caPair);
    if (!answer)
        return false;
    HttpHeaderCollection headers;
    if (answer->contentType)
        headers = HttpHeaderCollection::headersFromPairs({{"Content-Type", *answer->contentType}});
    (void)writer.writeHead(static_cast<std::uint32_t>(answer->statusCode), std::nullopt, headers,
                           HTTPWriter::BodyType::contentLength(answer->body.size()));
    if (!answer->body.isEmpty())
        (void)writer.writeBody(answer->body);
    (void)writer.end();
    return true;
}

} // namespace wendax
