/*
 * Writes flows out as a tree of files under a new destination folder. A maker turns each flow into
 * a PerFlowItem, a list of path components plus file or folder content: bodyExportItem takes the
 * response body, tcpExportItem the messages as raw HTTP text, both named by perFlowTarget from
 * host and URL path. exportPerFlowItems finds a first item before touching the disk, moves
 * whatever sits at the destination to the trash, makes the folder and hands each item to
 * ItemWriter. ItemWriter works through descriptors relative to that folder, refuses links and
 * settles name clashes with a "[n]" suffix.
 */
#include "formats/PerFlowExport.h"

#include "Core/Flow.h"
#include "Core/MessageFraming.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wendax {

namespace {

// Byte limit, counted in UTF-8, for one written path component.
constexpr int maxNameBytes = 255;
// Name for a URL with no path components: inside the host folder, or appended to the host in flat
// mode, e.g. "a.com:8080" gives "a.com_8080_index.html".
const QString indexName = QStringLiteral("_index.html");

int utf8Length(QStringView text) {
    return int(text.toUtf8().size());
}

// The longest start of `text` that fits in `maxBytes` of UTF-8, cut between characters.
QString truncatedUtf8(const QString& text, int maxBytes) {
    // A surrogate pair is measured and kept as one unit, so the cut never splits a character; e.g.
    // "aé😀" with maxBytes 4 keeps "aé", since the emoji's 4 bytes would make 7.
    int bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        const qsizetype length = pair ? 2 : 1;
        const int size = utf8Length(QStringView(text).mid(end, length));
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += length;
    }
    return text.left(end);
}

// Name and extension (with its dot) as a path extension is read: after the last dot, unless
// the dot starts the name.
std::pair<QString, QString> splitExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot is -1 without a dot and 0 for a leading one, so ".profile" has no extension while
    // "a.tar.gz" splits into "a.tar" and ".gz".
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

// `name` with "[n]" before its extension (n = 0: the name itself), within the length limit.
QString numberedName(const QString& name, int n) {
    if (n == 0)
        return name;
    auto [stem, extension] = splitExtension(name);
    const QString number = QLatin1Char('[') + QString::number(n) + QLatin1Char(']');
    const int reserved = utf8Length(number);
    // An extension taking more than half the room left after the number joins the stem, so the
    // number goes at the very end rather than squeezing the stem away.
    if (utf8Length(extension) > (maxNameBytes - reserved) / 2) {
        stem = name;
        extension.clear();
    }
    const int room = maxNameBytes - reserved - utf8Length(extension);
    // E.g. "report.pdf" with n 2 gives "report[2].pdf"; a long stem is cut so the whole still fits
    // maxNameBytes.
    return truncatedUtf8(stem, room) + number + extension;
}

bool isPlainName(const QString& name) {
    // Being equal to its own safeFileName means no slash, backslash or control character, so each
    // component names exactly one entry inside its parent.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           safeFileName(name) == name && utf8Length(name) <= maxNameBytes;
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// An open file descriptor, closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    // Swapping hands this object's old descriptor to other, which closes it when destroyed.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Closes now; false when closing reports an error (the last bytes may be lost).
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

// Writes below one destination folder, by descriptors relative to it, so that a link put
// anywhere below it is refused rather than followed.
class ItemWriter {
public:
    ItemWriter(QString destination, Descriptor root)
        : m_destination(std::move(destination)), m_root(std::move(root)) {}

    // Every component is checked before anything is made, so a bad target creates no folders; an
    // empty target is refused the same way, with EINVAL.
    Expected<Ok, PerFlowExportError> write(const PerFlowItem& item) {
        for (const QString& component : item.target) {
            // The naming makes plain names; anything else would leave the destination.
            if (!isPlainName(component))
                return failure(item.target, EINVAL);
        }
        if (item.target.isEmpty())
            return failure(item.target, EINVAL);

        // All but the last component are folders to open or make; the last names the file or
        // folder the item becomes.
        QStringList folders = item.target;
        const QString name = folders.takeLast();
        Descriptor parent;
        auto folder = openFolders(folders, parent);
        if (!folder)
            return Unexpected{folder.error()};
        const int at = parent.isValid() ? parent.get() : m_root.get();
        if (!item.item.isFolder)
            return writeFiles(at, folders, {{name, &item.item.content}});
        return writeFolder(at, folders, name, item.item);
    }

private:
    Unexpected<PerFlowExportError> failure(const QStringList& path, int error) const {
        const QString shown = m_destination + QLatin1Char('/') + path.join(QLatin1Char('/'));
        return Unexpected{PerFlowExportError{
            PerFlowExportError::Kind::writeFailed,
            QCoreApplication::translate("PerFlowExport", "\u201C%1\u201D could not be written.")
                .arg(shown),
            errorText(error)}};
    }

    // Opens (making it when missing) one folder below `at`; never through a link.
    Expected<Descriptor, int> openFolder(int at, const QString& name) const {
        const QByteArray local = QFile::encodeName(name);
        // EEXIST is accepted so items sharing a host folder reuse it; the openat below then
        // refuses an existing entry that is a link or not a folder.
        if (::mkdirat(at, local.constData(), 0700) != 0 && errno != EEXIST)
            return Unexpected{errno};
        const int fd =
            ::openat(at, local.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // O_NOFOLLOW on a link fails with ELOOP, reported as ENOTDIR so the message says the path
        // is not a folder.
        if (fd < 0)
            return Unexpected{errno == ELOOP ? ENOTDIR : errno};
        return Descriptor(fd);
    }

    // Opens the folders one level at a time; `opened` is the innermost (invalid: the root).
    Expected<Ok, PerFlowExportError> openFolders(const QStringList& folders, Descriptor& opened) {
        QStringList path;
        for (const QString& folder : folders) {
            path.append(folder);
            auto next = openFolder(opened.isValid() ? opened.get() : m_root.get(), folder);
            if (!next)
                return failure(path, next.error());
            // Move assignment swaps, so the previous level's descriptor lands in next and closes
            // when this iteration ends; only the innermost stays open.
            opened = std::move(*next);
        }
        return Ok{};
    }

    Expected<Ok, PerFlowExportError> writeFolder(int at, QStringList path, const QString& name,
                                                 const FileSystemItem& item) {
        path.append(name);
        auto folder = openFolder(at, name);
        if (!folder)
            return failure(path, folder.error());
        // Subfolders are written as they come; this folder's plain files are collected and written
        // together so they share one "[n]".
        std::vector<std::pair<QString, const QByteArray*>> files;
        for (const auto& [entryName, entry] : item.files) {
            if (!isPlainName(entryName))
                return failure(path + QStringList(entryName), EINVAL);
            if (entry.isFolder) {
                auto written = writeFolder(folder->get(), path, entryName, entry);
                if (!written)
                    return written;
            } else {
                files.emplace_back(entryName, &entry.content);
            }
        }
        return writeFiles(folder->get(), path, files);
    }

    // Makes every file new, with one "[n]" for all of them: the first n for which none of
    // the names is taken (a link, even a dangling one, counts as taken).
    Expected<Ok, PerFlowExportError>
    writeFiles(int at, const QStringList& path,
               const std::vector<std::pair<QString, const QByteArray*>>& files) {
        std::size_t next = 0;
        // n 0 means the plain names. E.g. with request.txt already present, n 0 is taken and n 1
        // writes request[1].txt and response[1].txt. Files written at one n stay; only the rest
        // move on.
        for (int n = 0; next < files.size(); ++n) {
            bool taken = false;
            for (std::size_t i = next; i < files.size() && !taken; ++i) {
                struct stat info;
                const QByteArray local = QFile::encodeName(numberedName(files[i].first, n));
                // AT_SYMLINK_NOFOLLOW looks at the link itself, so a dangling link counts as
                // taken.
                taken = ::fstatat(at, local.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            }
            if (taken)
                continue;
            for (; next < files.size(); ++next) {
                const QString name = numberedName(files[next].first, n);
                // O_EXCL never reuses or truncates an existing file and O_NOFOLLOW refuses a link;
                // new files get mode 0600.
                const Descriptor file(::openat(at, QFile::encodeName(name).constData(),
                                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                               0600));
                if (!file.isValid()) {
                    if (errno == EEXIST)
                        break; // taken meanwhile: the rest goes to the next number
                    return failure(path + QStringList(name), errno);
                }
                if (const int error = writeAll(file, *files[next].second))
                    return failure(path + QStringList(name), error);
            }
        }
        return Ok{};
    }

    // Loops over partial writes and retries after EINTR; returns 0 on success or the errno of the
    // failing write.
    static int writeAll(const Descriptor& file, const QByteArray& bytes) {
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(file.get(), data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            data += written;
            left -= written;
        }
        return 0;
    }

    QString m_destination;
    Descriptor m_root;
};

bool isKept(const std::shared_ptr<FlowBody>& body) {
    return body && !body->data().isEmpty();
}

} // namespace

// Each slash, backslash, control character below 0x20 and DEL becomes '_', e.g. "a/b" gives "a_b";
// the result is never empty, "." or "..".
QString safeFileName(const QString& name) {
    QString safe = name;
    for (QChar& c : safe) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7f)
            c = QLatin1Char('_');
    }
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        return QStringLiteral("_");
    return safe;
}

// Keeps the extension and cuts the stem when the extension fits in half of maxBytes; otherwise
// cuts the whole name from its end, losing the extension.
QString fitFileName(const QString& name, int maxBytes) {
    if (utf8Length(name) <= maxBytes)
        return name;
    const auto [stem, extension] = splitExtension(name);
    if (utf8Length(extension) > maxBytes / 2)
        return truncatedUtf8(name, maxBytes);
    return truncatedUtf8(stem, maxBytes - utf8Length(extension)) + extension;
}

QStringList perFlowTarget(const FlowHttpRequest& request, bool keepStructure) {
    QString host = request.host();
    host.replace(QLatin1Char(':'), QLatin1Char('_'));
    // Empty levels ("a//b", a trailing "/") add no folder, as in any path.
    const QStringList parts = request.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList target;
    // E.g. path "/img/logo.png": structured gives host, "img", "logo.png"; flat gives only
    // "logo.png", so same-named files of different flows meet in one folder and get numbered by
    // the writer.
    if (keepStructure) {
        target.append(host);
        if (parts.isEmpty())
            target.append(indexName);
        else
            target += parts;
    } else {
        target.append(parts.isEmpty() ? host + indexName : parts.last());
    }
    QStringList safe;
    // Empty components, as from an empty host, are dropped; the rest are made safe and fitted by
    // fitFileName.
    for (const QString& component : std::as_const(target))
        if (!component.isEmpty())
            safe.append(fitFileName(safeFileName(component)));
    return safe;
}

std::optional<PerFlowItem> bodyExportItem(const Flow& flow, const BodyExportOptions& options) {
    const auto& response = flow.response();
    if (options.only2xxStatuses && response &&
        (response->statusCode() < 200 || response->statusCode() > 299))
        return std::nullopt;
    if (!response || !isKept(response->body()))
        return std::nullopt;
    return PerFlowItem{perFlowTarget(*flow.request(), options.maintainURLStructure),
                       FileSystemItem::file(response->body()->data())};
}

std::optional<QByteArray> tcpMessageTail(const FlowHttpMessage& message) {
    // A message without a body gives none and is left out of the export.
    if (!message.body())
        return std::nullopt;
    QByteArray tail;
    // Headers come from headersOverWrittenBody for the body that writtenBody frames at its current
    // size, each as "field: value" and CRLF, then the blank line and the body bytes.
    for (const HttpHeaderItem& item :
         headersOverWrittenBody(message.headers(), writtenBody(message, message.body()->size())))
        tail += item.field + ": " + item.value + "\r\n";
    tail += "\r\n";
    tail += message.body()->data();
    return tail;
}

std::optional<QByteArray> tcpRequestText(const FlowHttpRequest& request) {
    auto tail = tcpMessageTail(request);
    if (!tail)
        return std::nullopt;
    return (request.method() + QLatin1Char(' ') + request.urlString() + QLatin1Char(' ') +
            request.httpVersion() + QStringLiteral("\r\n"))
               .toUtf8() +
           *tail;
}

std::optional<QByteArray> tcpResponseText(const FlowHttpResponse& response) {
    auto tail = tcpMessageTail(response);
    if (!tail)
        return std::nullopt;
    return (response.httpVersion() + QLatin1Char(' ') + QString::number(response.statusCode()) +
            QLatin1Char(' ') + response.reason() + QStringLiteral("\r\n"))
               .toUtf8() +
           *tail;
}

std::optional<PerFlowItem> tcpExportItem(const Flow& flow, const TCPExportOptions& options) {
    const std::optional<QByteArray> request = tcpRequestText(*flow.request());
    const std::optional<QByteArray> response =
        flow.response() ? tcpResponseText(*flow.response()) : std::nullopt;
    // Either side alone still makes an item; the flow is skipped only when both lack a body.
    if (!request && !response)
        return std::nullopt;
    QStringList target = perFlowTarget(*flow.request(), options.maintainURLStructure);
    // The target becomes a folder holding request.txt and response.txt, each left out when its
    // side is missing.
    if (options.separateRequestAndResponse) {
        std::vector<FileSystemItem::Entry> files;
        if (request)
            files.push_back({QStringLiteral("request.txt"), FileSystemItem::file(*request)});
        if (response)
            files.push_back({QStringLiteral("response.txt"), FileSystemItem::file(*response)});
        return PerFlowItem{std::move(target), FileSystemItem::folder(std::move(files))};
    }
    target.last() = fitFileName(target.last() + QStringLiteral(".txt"));
    QByteArray text;
    if (request && response)
        text = *request + "\r\n\r\n" + *response;
    else
        text = request ? *request : *response;
    return PerFlowItem{std::move(target), FileSystemItem::file(std::move(text))};
}

Expected<int, PerFlowExportError> exportPerFlowItems(const QString& destination,
                                                     const QList<std::shared_ptr<Flow>>& flows,
                                                     const PerFlowItemMaker& makeItem) {
    // Nothing at the destination is touched unless something will be written.
    qsizetype index = 0;
    // index carries over into the writing loop, so each flow goes to makeItem once.
    std::optional<PerFlowItem> item;
    for (; index < flows.size() && !item; ++index)
        item = makeItem(*flows[index]);
    if (!item) {
        return Unexpected{PerFlowExportError{
            PerFlowExportError::Kind::nothingToExport,
            QCoreApplication::translate("PerFlowExport", "There is nothing to export."),
            QCoreApplication::translate("PerFlowExport",
                                        "None of the flows has content for this format.")}};
    }

    const QByteArray local = QFile::encodeName(destination);
    struct stat info;
    // lstat sees a link or anything else at the destination without following it; whatever exists
    // goes to the trash rather than being deleted.
    if (::lstat(local.constData(), &info) == 0 && !QFile::moveToTrash(destination)) {
        return Unexpected{PerFlowExportError{
            PerFlowExportError::Kind::destinationNotFreed,
            QCoreApplication::translate("PerFlowExport",
                                        "\u201C%1\u201D could not be moved to the trash.")
                .arg(destination),
            QCoreApplication::translate("PerFlowExport",
                                        "Choose another name, or move it away yourself.")}};
    }
    const auto rootFailure = [&](int error) {
        return Unexpected{PerFlowExportError{
            PerFlowExportError::Kind::writeFailed,
            QCoreApplication::translate("PerFlowExport", "\u201C%1\u201D could not be written.")
                .arg(destination),
            errorText(error)}};
    };
    // mkdir fails if something appeared at the destination after the trash step, so nothing
    // already there is written into.
    if (::mkdir(local.constData(), 0700) != 0)
        return rootFailure(errno);
    // O_NOFOLLOW refuses a link; this descriptor anchors every later *at call of ItemWriter.
    Descriptor root(::open(local.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.isValid())
        return rootFailure(errno);

    ItemWriter writer(destination, std::move(root));
    int written = 0;
    // Items are made one at a time as writing goes; the first failure returns its error and leaves
    // the files already written in place.
    while (item) {
        auto result = writer.write(*item);
        if (!result)
            return Unexpected{std::move(result).error()};
        ++written;
        item.reset();
        for (; index < flows.size() && !item; ++index)
            item = makeItem(*flows[index]);
    }
    // Counts items, not files: a folder item holding two files counts once.
    return written;
}

} // namespace wendax
