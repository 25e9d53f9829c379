#pragma once

#include "Core/Expected.h"
#include "Core/Flow.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace wendax {

enum class DocumentKind { httpArchive, session };

// ".har" or ".wdss", exactly as written (a ".HAR" file is not one of ours); none otherwise.
std::optional<DocumentKind> documentKind(const QString& path);

// The flows of a document, new and unnumbered, in the document's order; or why the file could
// not be read, decoded or turned into flows. All or nothing.
Expected<QList<std::shared_ptr<Flow>>, QString> loadDocumentFlows(const QString& path,
                                                                  DocumentKind kind);

} // namespace wendax
