#pragma once

#include "Core/Expected.h"
#include "Core/Flow.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace wendax {

enum class DocumentKind { httpArchive, session };

// The kind of document a file is by the extension of its name, in any case (".har", ".HAR",
// ".Wdss"); none for a file of another kind.
std::optional<DocumentKind> documentKind(const QString& path);

// Why a file of another kind is not opened.
QString notADocumentMessage(const QString& path);

// The flows of a document, new and unnumbered, in the document's order; or why the file could
// not be read, decoded or turned into flows. All or nothing.
Expected<QList<std::shared_ptr<Flow>>, QString> loadDocumentFlows(const QString& path,
                                                                  DocumentKind kind);
// The same for a file whose kind its name tells; a file of another kind is not read.
Expected<QList<std::shared_ptr<Flow>>, QString> loadDocumentFlows(const QString& path);

} // namespace wendax
