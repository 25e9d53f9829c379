#pragma once

#include "Core/Expected.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace wendax {

class Flow;
class FlowHttpMessage;
class FlowHttpRequest;
class FlowHttpResponse;

// What one flow writes: a file of bytes, or a folder of named items.
struct FileSystemItem {
    // A named struct, not a std::pair: a pair of this still-incomplete type cannot be
    // instantiated here with every standard library.
    struct Entry;

    static FileSystemItem file(QByteArray content);
    static FileSystemItem folder(std::vector<Entry> files);

    bool isFolder = false;
    QByteArray content;       // a file's bytes
    std::vector<Entry> files; // a folder's items, in writing order
};

struct FileSystemItem::Entry {
    QString name;
    FileSystemItem item;
};

inline FileSystemItem FileSystemItem::file(QByteArray content) {
    return {false, std::move(content), {}};
}

inline FileSystemItem FileSystemItem::folder(std::vector<Entry> files) {
    return {true, {}, std::move(files)};
}

// An item and where it goes: path components below the export's destination folder. Every
// component is a plain name: never empty, ".", "..", and without "/", "\\", NUL or control
// characters, at most 255 bytes of UTF-8.
struct PerFlowItem {
    QStringList target;
    FileSystemItem item;
};

// The place of a flow's item, named from its request: host (":" written as "_") and URL path.
// With the URL structure kept, a folder per host and per path level; otherwise the path's
// last component alone. An empty path is named "_index.html" (after the host when flat).
// Recorded and imported URLs are outside input: each component is made a plain name here.
QStringList perFlowTarget(const FlowHttpRequest& request, bool keepStructure);

// The name made safe as one path component (see PerFlowItem).
QString safeFileName(const QString& name);
// `name` shortened to at most `maxBytes` of UTF-8, cut between characters, keeping its
// extension when that leaves room for some of the rest.
QString fitFileName(const QString& name, int maxBytes = 255);

struct BodyExportOptions {
    bool maintainURLStructure = true;
    bool only2xxStatuses = false;
};
struct TCPExportOptions {
    bool maintainURLStructure = true;
    bool separateRequestAndResponse = false;
};

// The response body as recorded; none without a body, with an empty one, or (when asked)
// for a status outside 200...299.
std::optional<PerFlowItem> bodyExportItem(const Flow& flow, const BodyExportOptions& options);
// The request and response as HTTP message text; none when neither has a body yet.
std::optional<PerFlowItem> tcpExportItem(const Flow& flow, const TCPExportOptions& options);

// Headers framed for the body as stored (headersOverWrittenBody: the body's own Content-Length,
// no Transfer-Encoding, Content-Encoding only over bytes still in that coding), an empty line
// and the body; none without a body.
std::optional<QByteArray> tcpMessageTail(const FlowHttpMessage& message);
std::optional<QByteArray> tcpRequestText(const FlowHttpRequest& request);
std::optional<QByteArray> tcpResponseText(const FlowHttpResponse& response);

struct PerFlowExportError {
    enum class Kind {
        nothingToExport,     // no flow yields an item; nothing was touched
        destinationNotFreed, // what stood at the destination could not be moved to the trash
        writeFailed,         // the export stopped at this item; earlier items stay
    };
    Kind kind = Kind::writeFailed;
    QString text;
    QString description;
};

using PerFlowItemMaker = std::function<std::optional<PerFlowItem>(const Flow&)>;

// Writes each flow's item under `destination`, which becomes a new folder: whatever stood
// there is moved to the trash first (never removed, and a link is moved, not followed). Files
// are made with mode 0600, folders 0700, one level at a time; no link below the destination
// is ever followed, and a taken name gets "[n]" before its extension (one n for all files of a
// folder item). Flows are handled one at a time. Returns the number of items written.
Expected<int, PerFlowExportError> exportPerFlowItems(const QString& destination,
                                                     const QList<std::shared_ptr<Flow>>& flows,
                                                     const PerFlowItemMaker& makeItem);

} // namespace wendax
