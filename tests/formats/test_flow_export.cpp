/*
 * Tests for writing captured flows to disk. They cover a whole-session file, a HAR archive, the
 * HAR options read from settings, and per-flow export. In per-flow export each flow becomes a body
 * file or raw HTTP text, placed under a path made from its host and URL path. makeFlow builds a
 * GET flow with a fixed start time, an optional response and optional bodies, and modeOf and tree
 * inspect what was written without following links. The per-flow tests run in a temporary folder
 * with a redirected data home, so a replaced destination is trashed inside it.
 */
#include "Core/Flow.h"
#include "app/Settings.h"
#include "formats/FlowExport.h"
#include "formats/HARCoding.h"
#include "formats/PerFlowExport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// PrintTo lives in Qt's namespace so argument lookup finds it, and googletest then prints failing
// QStrings as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace wendax;
namespace K = SettingsKeys;
using Version = HTTPArchive::ExportOptions::Version;
using Binary = HTTPArchive::ExportOptions::BinaryOption;

namespace {

// std::nullopt for status leaves the flow without a response, for responseBody leaves the response
// without a body, and for requestBody leaves the request without one. The default request body is
// set but empty.
std::shared_ptr<Flow> makeFlow(const QString& url, std::optional<quint32> status = 200,
                               std::optional<QByteArray> responseBody = QByteArray("body"),
                               HttpHeaderCollection responseHeaders = {},
                               std::optional<QByteArray> requestBody = QByteArray()) {
    auto request =
        FlowHttpRequest::make(url, QStringLiteral("GET"), HttpHeaderCollection{{{"Host", "h"}}},
                              QStringLiteral("HTTP/1.1"));
    auto flow = Flow::make(1, request);
    if (requestBody)
        request->setBody(FlowBody::make(*requestBody, request.get()));
    // A fixed start time keeps exported dates the same from run to run.
    request->setStartDate(Date::fromUnixSeconds(1765704600));
    if (status) {
        auto response = FlowHttpResponse::make(*status, responseHeaders, QStringLiteral("OK"),
                                               QStringLiteral("HTTP/1.1"));
        flow->setResponse(response);
        if (responseBody)
            response->setBody(FlowBody::make(*responseBody, response.get()));
    }
    return flow;
}

QByteArray read(const QString& path) {
    QFile file(path);
    // A missing file reads as "<missing>", so a comparison fails with a readable value instead of
    // matching an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Every entry below `root` (links not followed) as relative paths, sorted.
QStringList tree(const QString& root) {
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(root).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

TEST(FlowExport, SessionAndHARFilesArePrivateAndComplete) {
    QTemporaryDir dir;
    // A file already exists at the session path, so the export must replace it and still end with
    // mode 0600.
    const QString session = dir.filePath("capture.wdss");
    QFile old(session);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content");
    old.close();
    ASSERT_TRUE(exportSessionFile({}, session));
    const QJsonObject document = QJsonDocument::fromJson(read(session)).object();
    EXPECT_EQ(document["version"].toString(), "1.0");
    // An empty flow list still gives a well-formed document, with an empty flows array and no
    // filters key.
    EXPECT_TRUE(document["flows"].isArray() && document["flows"].toArray().isEmpty());
    EXPECT_FALSE(document.contains("filters"));
    EXPECT_EQ(modeOf(session), 0600u);

    const QString har = dir.filePath("capture.har");
    // The second flow has no response yet and is still written as an entry.
    ASSERT_TRUE(exportHARFile({makeFlow("http://h/a"), makeFlow("http://h/b", std::nullopt)},
                              {Version::v1_2(Binary::exclude)}, har));
    const auto archive = harJSONDecoder().decode(read(har));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->log.entries.size(), 2u);
    EXPECT_EQ(modeOf(har), 0600u);

    // A place that cannot be written: the system's reason, for the alert.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file named "file" blocks creating anything below it. Both exports fail, and each
    // error text names the path it tried.
    for (const auto& result : {exportHARFile({}, {Version::v1_1()}, dir.filePath("file/x.har")),
                               exportSessionFile({}, dir.filePath("file/x.wdss"))}) {
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().text.contains("file/x."));
        EXPECT_FALSE(result.error().description.isEmpty());
    }
}

TEST(FlowExport, HAROptionsFollowTheSettings) {
    QTemporaryDir dir;
    Settings settings(dir.filePath("settings.conf"));
    const struct {
        int version;
        bool binary;
        Version expected;
    } cases[] = {
        {0, true, Version::v1_1()},
        {0, false, Version::v1_1()},
        {1, true, Version::v1_2(Binary::include)},
        {1, false, Version::v1_2(Binary::exclude)},
        {7, true, Version::v1_2(Binary::include)},
    };
    // Version 0 means 1.1 whatever the binary flag. 1 means 1.2 with the binary choice applied,
    // and the out-of-range 7 is treated like 1.
    for (const auto& c : cases) {
        settings.setValue(K::harExportVersion, c.version);
        settings.setValue(K::harExportIncludingBinary, c.binary);
        const auto options = harExportOptions(settings.value(K::harExportVersion),
                                              settings.value(K::harExportIncludingBinary));
        EXPECT_EQ(options.version, c.expected) << c.version << c.binary;
        // 1.1 leaves the binary choice stored for a later 1.2 export.
        EXPECT_EQ(settings.value(K::harExportIncludingBinary), c.binary);
    }
}

TEST(PerFlowExport, TargetsAreNamedFromHostAndPath) {
    // 300 letters plus ".js" exceed 255 bytes. The fitted name keeps the extension and 252
    // letters, 255 bytes in all.
    const QString longName = QString(300, QLatin1Char('a')) + ".js";
    const struct {
        QString url;
        QStringList kept, flat;
    } cases[] = {
        {"http://[::1]:8080/js/app.js", {"__1", "js", "app.js"}, {"app.js"}},
        {"http://h/", {"h", "_index.html"}, {"h_index.html"}},
        {"http://h", {"h", "_index.html"}, {"h_index.html"}},
        {"http://h/a//b/", {"h", "a", "b"}, {"b"}},
        // Hostile names stay plain names below the destination.
        {"http://../x", {"_", "x"}, {"x"}},
        {"http://h/a/%2e%2e/%2e%2e/x", {"h", "a", "_", "_", "x"}, {"x"}},
        {"http://h/..", {"h", "_"}, {"_"}},
        {"http://h/%00", {"h", "_"}, {"_"}},
        {"http://h/a%5Cb%0A", {"h", "a_b_"}, {"a_b_"}},
        {"http://h/x%2F..%2Fy", {"h", "x", "_", "y"}, {"y"}},
        {"http://h/" + longName,
         {"h", QString(252, QLatin1Char('a')) + ".js"},
         {QString(252, QLatin1Char('a')) + ".js"}},
    };
    // kept lays the host and path out as folders, while flat gives only the file name.
    // "[::1]:8080" loses its brackets and port, and its two colons become underscores. A bare host
    // gets "_index.html", which flat joins to the host. Dot names, literal or percent-encoded,
    // become "_", as do NUL, backslash and newline. An encoded slash splits a segment, so
    // "x%2F..%2Fy" yields three names with the middle one turned into "_".
    for (const auto& c : cases) {
        const auto request =
            FlowHttpRequest::make(c.url, "GET", HttpHeaderCollection(), "HTTP/1.1");
        EXPECT_EQ(perFlowTarget(*request, true), c.kept) << c.url.left(60).toStdString();
        EXPECT_EQ(perFlowTarget(*request, false), c.flat) << c.url.left(60).toStdString();
    }
    // Cut between characters, never inside one.
    const QString wide = QString(200, QChar(0x00e9)) + ".html";
    const QString fitted = fitFileName(wide);
    // Each "é" is two bytes in UTF-8, so the name is 405 bytes and must shrink to 255 or less
    // while keeping ".html". A cut through a two-byte character would decode with a replacement
    // character.
    EXPECT_LE(fitted.toUtf8().size(), 255);
    EXPECT_TRUE(fitted.endsWith(".html"));
    EXPECT_FALSE(fitted.contains(QChar::ReplacementCharacter));
}

TEST(PerFlowExport, RawTextOfRequestAndResponse) {
    const auto flow = makeFlow("http://h/a?q=1", 404, QByteArray("gone"),
                               HttpHeaderCollection{{{"Content-Encoding", "gzip"},
                                                     {"Transfer-Encoding", "chunked"},
                                                     {"X-A", "1"},
                                                     {"X-A", "2"}}});
    // The request line carries the absolute URL, and a request with an empty body gets no
    // Content-Length.
    EXPECT_EQ(*tcpRequestText(*flow->request()), "GET http://h/a?q=1 HTTP/1.1\r\nHost: h\r\n\r\n");
    // Content-Encoding and Transfer-Encoding are dropped, and Content-Length 4 is added for the
    // stored "gone". The repeated X-A fields stay in order, and the recorded reason "OK" is kept
    // even with 404.
    EXPECT_EQ(*tcpResponseText(*flow->response()),
              "HTTP/1.1 404 OK\r\nContent-Length: 4\r\nX-A: 1\r\nX-A: 2\r\n\r\ngone");

    const auto joined = tcpExportItem(*flow, {false, false});
    ASSERT_TRUE(joined);
    // Request and response go in one file, named from the last path segment with the query dropped
    // and ".txt" added.
    EXPECT_EQ(joined->target, QStringList{"a.txt"});
    EXPECT_EQ(joined->item.content,
              *tcpRequestText(*flow->request()) + "\r\n\r\n" + *tcpResponseText(*flow->response()));
    // Waiting for its response: the request alone; not even that before its body is complete.
    EXPECT_EQ(tcpExportItem(*makeFlow("http://h/", std::nullopt), {true, false})->item.content,
              "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n");
    // This flow's request has no body set at all, so no item is made.
    EXPECT_FALSE(tcpExportItem(*makeFlow("http://h/", std::nullopt, {}, {}, std::nullopt), {}));

    // Bodies: only kept, non-empty ones; the 2xx option skips the rest.
    EXPECT_FALSE(bodyExportItem(*flow, {true, true}));
    EXPECT_TRUE(bodyExportItem(*flow, {true, false}));
    EXPECT_FALSE(bodyExportItem(*makeFlow("http://h/", 200, QByteArray()), {}));
    EXPECT_FALSE(bodyExportItem(*makeFlow("http://h/", 200, std::nullopt), {}));
    EXPECT_FALSE(bodyExportItem(*makeFlow("http://h/", std::nullopt), {}));
    auto streamed = makeFlow("http://h/", 200, std::nullopt);
    streamed->response()->setBody(FlowBody::streamedBody());
    // A streamed body has no stored bytes, so it is refused like a missing one.
    EXPECT_FALSE(bodyExportItem(*streamed, {}));
}

// Bodies are kept decoded and whole: the head written over one gives its length, in place of
// the recorded framing. A response without a body by its kind keeps its recorded length; a
// body that was not kept claims none.
TEST(PerFlowExport, RawTextFramesTheBodyItHolds) {
    // A recorded length is replaced by the stored size, and chunked is replaced in its own place,
    // between X-A and X-B. Repeated lengths collapse into one field with the first one's spelling.
    // A body with no framing gets Content-Length appended, and an empty unframed body gets none.
    // HEAD and 304 keep their recorded 1234, though Content-Encoding is still dropped for HEAD,
    // and a streamed body loses its length.
    const struct {
        const char* name;
        const char* method;
        quint32 status;
        HttpHeaderCollection headers;
        QByteArray body;
        QByteArray expected; // the head's fields and what follows
        bool streamed = false;
    } responses[] = {
        {"gzip", "GET", 200,
         HttpHeaderCollection{{{"Content-Encoding", "gzip"}, {"Content-Length", "43"}}},
         QByteArray(2009, 'a'), "Content-Length: 2009\r\n\r\n" + QByteArray(2009, 'a')},
        {"chunked after the other fields", "GET", 200,
         HttpHeaderCollection{{{"X-A", "1"}, {"transfer-encoding", "chunked"}, {"X-B", "2"}}},
         "abc", "X-A: 1\r\nContent-Length: 3\r\nX-B: 2\r\n\r\nabc"},
        {"repeated lengths become one", "GET", 200,
         HttpHeaderCollection{{{"content-length", "9"}, {"Content-Length", "9"}}}, "abc",
         "content-length: 3\r\n\r\nabc"},
        {"no framing recorded, read to the end", "GET", 200, HttpHeaderCollection{{{"X-A", "1"}}},
         "abc", "X-A: 1\r\nContent-Length: 3\r\n\r\nabc"},
        {"empty and unframed", "GET", 200, HttpHeaderCollection{{{"X-A", "1"}}}, "",
         "X-A: 1\r\n\r\n"},
        {"answer to HEAD", "HEAD", 200,
         HttpHeaderCollection{{{"Content-Length", "1234"}, {"Content-Encoding", "gzip"}}}, "",
         "Content-Length: 1234\r\n\r\n"},
        {"not modified", "GET", 304, HttpHeaderCollection{{{"Content-Length", "1234"}}}, "",
         "Content-Length: 1234\r\n\r\n"},
        {"streamed, not kept", "GET", 200,
         HttpHeaderCollection{{{"Content-Length", "1234"}, {"X-A", "1"}}}, "", "X-A: 1\r\n\r\n",
         true},
    };
    for (const auto& c : responses) {
        // Names the case in any failure raised by the loop body.
        SCOPED_TRACE(c.name);
        auto request =
            FlowHttpRequest::make(QStringLiteral("http://h/"), QString::fromLatin1(c.method), {},
                                  QStringLiteral("HTTP/1.1"));
        auto flow = Flow::make(1, request);
        auto response = FlowHttpResponse::make(c.status, c.headers, QStringLiteral("OK"),
                                               QStringLiteral("HTTP/1.1"));
        flow->setResponse(response);
        response->setBody(c.streamed ? FlowBody::streamedBody()
                                     : FlowBody::make(c.body, response.get()));
        EXPECT_EQ(*tcpResponseText(*response),
                  "HTTP/1.1 " + QByteArray::number(c.status) + " OK\r\n" + c.expected);
    }
    // A request sent gzip-encoded, kept as its 29 decoded bytes.
    auto request = FlowHttpRequest::make(
        QStringLiteral("http://h/up"), QStringLiteral("POST"),
        HttpHeaderCollection{{{"Content-Encoding", "gzip"}, {"Content-Length", "49"}}},
        QStringLiteral("HTTP/1.1"));
    // The recorded 49 is replaced by the 29 stored bytes, and Content-Encoding is dropped.
    request->setBody(FlowBody::make(QByteArray(29, 'z'), request.get()));
    EXPECT_EQ(*tcpRequestText(*request),
              "POST http://h/up HTTP/1.1\r\nContent-Length: 29\r\n\r\n" + QByteArray(29, 'z'));
}

// Fixture for per-flow export. Each test gets a temporary folder holding the destination path
// "export" and a redirected data home. bodies and texts wrap the item makers that
// exportPerFlowItems calls once per flow.
class PerFlowExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The trash of this test's own data folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
        QDir().mkpath(dir.filePath("data"));
        destination = dir.filePath("export");
    }
    // Unsetting keeps the redirect from reaching later tests in the same process.
    void TearDown() override { qunsetenv("XDG_DATA_HOME"); }

    static PerFlowItemMaker bodies(BodyExportOptions options = {}) {
        return [options](const Flow& flow) { return bodyExportItem(flow, options); };
    }
    static PerFlowItemMaker texts(TCPExportOptions options) {
        return [options](const Flow& flow) { return tcpExportItem(flow, options); };
    }
    void makeFile(const QString& path, const QByteArray& content = "keep") {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QString trashed(const QString& name) const { return dir.filePath("data/Trash/files/") + name; }

    QTemporaryDir dir;
    QString destination;
};

TEST_F(PerFlowExportTest, BodiesTakeNumberedNamesAndPrivateModes) {
    const auto result = exportPerFlowItems(
        destination,
        {makeFlow("http://h/js/app.js", 200, "one"), makeFlow("http://h/js/app.js", 200, "two"),
         makeFlow("http://h/js/app.js", 200, "three"), makeFlow("http://h/", 200, "index"),
         makeFlow("http://h/gone", 404, "missing"), makeFlow("http://h/wait", std::nullopt)},
        bodies({true, true}));
    ASSERT_TRUE(result) << result.error().description.toStdString();
    // Six flows, four written: the 404 is skipped by the second option, and the flow without a
    // response has no body.
    EXPECT_EQ(*result, 4);
    // Repeated names take [1] and [2] before the extension, in posting order, and "/" becomes
    // "_index.html".
    EXPECT_EQ(tree(destination), QStringList({"h", "h/_index.html", "h/js", "h/js/app.js",
                                              "h/js/app[1].js", "h/js/app[2].js"}));
    EXPECT_EQ(read(destination + "/h/js/app[2].js"), "three");
    // Files are made 0600 and folders 0700.
    EXPECT_EQ(modeOf(destination + "/h/js/app[1].js"), 0600u);
    EXPECT_EQ(modeOf(destination + "/h/js"), 0700u);
}

TEST_F(PerFlowExportTest, SeparateTextFilesShareOneNumber) {
    // The first flow has no response yet: its folder holds request.txt only.
    const auto result = exportPerFlowItems(
        destination,
        {makeFlow("http://[::1]:8080/", std::nullopt), makeFlow("http://[::1]:8080/", 200)},
        texts({true, true}));
    ASSERT_TRUE(result) << result.error().description.toStdString();
    // Both flows map to __1/_index.html, which becomes a folder. request.txt is taken, so the
    // second pair gets [1] for both files even though response.txt is free.
    EXPECT_EQ(tree(destination),
              QStringList({"__1", "__1/_index.html", "__1/_index.html/request.txt",
                           "__1/_index.html/request[1].txt", "__1/_index.html/response[1].txt"}));
}

TEST_F(PerFlowExportTest, AFileWhereAFolderMustBeStopsTheExport) {
    auto result = exportPerFlowItems(
        destination, {makeFlow("http://h/a", 200, "a"), makeFlow("http://h/a/b", 200, "b")},
        bodies());
    // h/a was written as a file, so the folder that h/a/b needs cannot be made. The export fails
    // with writeFailed naming the path, and the first file stays in place.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PerFlowExportError::Kind::writeFailed);
    EXPECT_TRUE(result.error().text.contains("h/a")) << result.error().text.toStdString();
    EXPECT_EQ(read(destination + "/h/a"), "a");

    // The other way round the file takes the next name.
    result = exportPerFlowItems(
        destination, {makeFlow("http://h/a/b", 200, "b"), makeFlow("http://h/a", 200, "a")},
        bodies());
    ASSERT_TRUE(result);
    // Here h/a already exists as a folder, so the file for "/a" takes a[1].
    EXPECT_EQ(read(destination + "/h/a[1]"), "a");
}

TEST_F(PerFlowExportTest, AnExistingDestinationGoesToTheTrashOnlyWhenSomethingIsWritten) {
    makeFile(destination + "/old/keep.txt");
    const auto nothing =
        exportPerFlowItems(destination, {makeFlow("http://h/", std::nullopt)}, bodies());
    // A flow without a response yields no body, so nothing is written. The result is
    // nothingToExport and the old destination is left untouched; an empty list fails the same way.
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, PerFlowExportError::Kind::nothingToExport);
    EXPECT_EQ(read(destination + "/old/keep.txt"), "keep");
    ASSERT_FALSE(exportPerFlowItems(destination, {}, bodies()));
    EXPECT_EQ(read(destination + "/old/keep.txt"), "keep");

    // Once an item is written, the old destination moves whole to the trash under its own name,
    // leaving only the new export.
    ASSERT_TRUE(exportPerFlowItems(destination, {makeFlow("http://h/x")}, bodies()));
    EXPECT_EQ(tree(destination), QStringList({"h", "h/x"}));
    EXPECT_EQ(read(trashed("export/old/keep.txt")), "keep");
}

// A destination that is a link to a folder: the link goes, the folder it named stays whole.
TEST_F(PerFlowExportTest, ALinkedDestinationIsNotFollowed) {
    const QString target = dir.filePath("precious");
    makeFile(target + "/keep.txt");
    ASSERT_TRUE(QFile::link(target, destination));
    const auto result = exportPerFlowItems(destination, {makeFlow("http://h/x")}, bodies());
    EXPECT_EQ(tree(target), QStringList{"keep.txt"});
    EXPECT_EQ(read(target + "/keep.txt"), "keep");
    // Either outcome is accepted: the link is replaced by a real folder, or the export fails with
    // destinationNotFreed and the link stays.
    if (result) {
        EXPECT_FALSE(QFileInfo(destination).isSymLink());
        EXPECT_EQ(tree(destination), QStringList({"h", "h/x"}));
    } else {
        EXPECT_EQ(result.error().kind, PerFlowExportError::Kind::destinationNotFreed);
        EXPECT_TRUE(QFileInfo(destination).isSymLink());
    }
}

// Links planted below the destination while the export runs are never followed: a taken
// name (even a dangling link) gets the next number, a linked folder is refused.
TEST_F(PerFlowExportTest, LinksPlantedInsideAreNotFollowed) {
    const QString outside = dir.filePath("outside");
    QDir().mkpath(outside);
    // The maker runs once per flow during the export, so the links appear after "first" is written
    // and before "second" and "third" are. The link named "first" does not replace the existing
    // file.
    const PerFlowItemMaker planting = [&](const Flow& flow) {
        if (flow.request()->path() == "/second") {
            QFile::link(outside + "/nothing-here", destination + "/h/first");
            QFile::link(outside + "/nothing-here", destination + "/h/second");
            QFile::link(outside, destination + "/h/dir");
        }
        return bodyExportItem(flow, {});
    };
    const auto result = exportPerFlowItems(destination,
                                           {makeFlow("http://h/first", 200, "1"),
                                            makeFlow("http://h/second", 200, "2"),
                                            makeFlow("http://h/dir/third", 200, "3")},
                                           planting);
    // The dangling link counts as a taken name, so "second" goes to second[1] and the link stays.
    EXPECT_EQ(read(destination + "/h/second[1]"), "2");
    EXPECT_TRUE(QFileInfo(destination + "/h/second").isSymLink());
    // "third" would have to go below the linked h/dir; that is refused as writeFailed, and nothing
    // reaches the outside folder.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PerFlowExportError::Kind::writeFailed);
    EXPECT_TRUE(tree(outside).isEmpty());
}

} // namespace
