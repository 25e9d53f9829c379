/*
 * Turns a file chosen for import into flows. documentKind picks HTTP Archive or session by the
 * name's extension, and loadDocumentFlows reads, decodes and converts the file with the matching
 * loader, giving every error the path as a prefix.
 */
#include "app/DocumentImport.h"

#include "Core/SessionConversion.h"
#include "Core/SessionFile.h"
#include "formats/HARImport.h"

namespace wendax {

namespace {

// Alerts name the file, whichever step failed.
QString withPath(const QString& path, const QString& message) {
    // Example: for path a.har, the message "bad JSON" becomes "a.har: bad JSON", while "a.har:
    // cannot open" is left as it is.
    return message.startsWith(path) ? message : path + QStringLiteral(": ") + message;
}

} // namespace

std::optional<DocumentKind> documentKind(const QString& path) {
    // The dot is part of the match, so a name such as archivehar is not taken as an archive.
    if (path.endsWith(QStringLiteral(".har"), Qt::CaseInsensitive))
        return DocumentKind::httpArchive;
    if (path.endsWith(QStringLiteral(".wdss"), Qt::CaseInsensitive))
        return DocumentKind::session;
    return std::nullopt;
}

QString notADocumentMessage(const QString& path) {
    return path + QStringLiteral(": only HTTP Archive (.har) and Wendax Session (.wdss) files can "
                                 "be opened; the name of this one ends in neither.");
}

Expected<QList<std::shared_ptr<Flow>>, QString> loadDocumentFlows(const QString& path,
                                                                  DocumentKind kind) {
    if (kind == DocumentKind::httpArchive) {
        auto archive = loadHTTPArchive(path);
        if (!archive)
            return Unexpected{withPath(path, describe(archive.error()))};
        // The archive's conversion has no failure case, so its list becomes the success value
        // directly.
        return flowsFromHTTPArchive(*archive);
    }
    auto session = loadSession(path);
    if (!session)
        return Unexpected{withPath(path, describe(session.error()))};
    auto flows = flowsFromSession(session.value());
    if (!flows)
        return Unexpected{withPath(path, describe(flows.error()))};
    return std::move(flows).value();
}

Expected<QList<std::shared_ptr<Flow>>, QString> loadDocumentFlows(const QString& path) {
    const auto kind = documentKind(path);
    if (!kind)
        return Unexpected{notADocumentMessage(path)};
    return loadDocumentFlows(path, *kind);
}

} // namespace wendax
