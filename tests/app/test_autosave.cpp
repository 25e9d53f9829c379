/*
 * Tests the rules that decide autosave at quit, and the writing and restoring of the autosaved
 * session file, including its permissions and how missing, damaged and unreadable files are
 * handled. It also tests how loading chooses a document's kind from the file name. The helpers
 * build bare flows, a session with one filter whose survival the tests check, and files of raw
 * bytes on disk.
 */
#include "Core/SessionFile.h"
#include "app/Autosave.h"
#include "app/DocumentImport.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace wendax;

namespace {

// Builds a GET flow for a URL, with no header fields, over HTTP/1.1.
std::shared_ptr<Flow> makeFlow(const QString& url) {
    return Flow::make(
        -1, Flow::HttpRequest::make(url, QStringLiteral("GET"), {}, QStringLiteral("HTTP/1.1")));
}

WendaxSession withFilter() {
    WendaxSession session;
    session.filters = QList<WendaxSession::Filter>{{QStringLiteral("mine"), QByteArray("data")}};
    return session;
}

// True only when the file opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(QuitDecision, SettingAlternateKeyAndEmptyStore) {
    using A = AutosaveSession;
    // Each row gives the flow count, the setting, whether the alternate key is held, and the
    // expected result. With no flows the result is false whatever else is set. always gives true
    // and never gives false, and the alternate key flips each of them; ask, or no setting, gives
    // std::nullopt either way. For example, 3 flows with never and the alternate key gives true.
    const struct {
        qsizetype flows;
        std::optional<A> setting;
        bool alternate;
        std::optional<bool> expected;
    } cases[] = {
        {0, A::ask, false, false},       {0, A::always, true, false},
        {0, std::nullopt, false, false}, {3, A::always, false, true},
        {3, A::always, true, false},     {3, A::never, false, false},
        {3, A::never, true, true},       {3, A::ask, false, std::nullopt},
        {3, A::ask, true, std::nullopt}, {3, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // An unset setting is printed as -1 in the failure message.
        EXPECT_EQ(quitDecision(c.flows, c.setting, c.alternate), c.expected)
            << c.flows << ' ' << (c.setting ? int(*c.setting) : -1) << ' ' << c.alternate;
    }
}

TEST(QuitDecision, AnswerAndSignals) {
    EXPECT_EQ(autosaveSettingAfterAnswer(true, true), AutosaveSession::always);
    EXPECT_EQ(autosaveSettingAfterAnswer(false, true), AutosaveSession::never);
    // When the second argument is false the setting stays ask, whatever the first argument is.
    EXPECT_EQ(autosaveSettingAfterAnswer(true, false), AutosaveSession::ask);
    EXPECT_EQ(autosaveSettingAfterAnswer(false, false), AutosaveSession::ask);
    // A quit nobody is asked about keeps the flows unless the user said never.
    EXPECT_TRUE(keepFlowsWithoutAsking(AutosaveSession::ask));
    EXPECT_TRUE(keepFlowsWithoutAsking(AutosaveSession::always));
    EXPECT_TRUE(keepFlowsWithoutAsking(std::nullopt));
    EXPECT_FALSE(keepFlowsWithoutAsking(AutosaveSession::never));
}

TEST(Autosave, WrittenOwnerOnlyAndRestoredWithFilters) {
    QTemporaryDir dir;
    // The path lies in a Wendax folder that the temporary directory does not have yet, so
    // writeAutosave must create it.
    const QString path = dir.filePath(QStringLiteral("Wendax/session.wdss"));
    const QList<std::shared_ptr<Flow>> flows{makeFlow(QStringLiteral("http://a.test/1")),
                                             makeFlow(QStringLiteral("http://a.test/2")),
                                             makeFlow(QStringLiteral("http://a.test/3"))};
    ASSERT_TRUE(writeAutosave(path, withFilter(), flows));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Only the owner may read and write the file: the permission bits must be exactly 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto restored = restoreAutosave(path);
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->flows.size(), 3);
    // Flows come back in the order they were written, so the second one is /2.
    EXPECT_EQ(restored->flows[1]->request()->urlString(), QStringLiteral("http://a.test/2"));
    ASSERT_TRUE(restored->flowlessSession);
    // The session restored alongside the flows keeps its filters but has no flows list of its own.
    EXPECT_FALSE(restored->flowlessSession->flows);
    EXPECT_EQ(restored->flowlessSession->filters, withFilter().filters);

    // Without flows the filters are still written, and no flows come back.
    ASSERT_TRUE(writeAutosave(path, withFilter(), std::nullopt));
    // This reads back a file written with std::nullopt for the flows: the filters come back and
    // the flow list is empty.
    restored = restoreAutosave(path);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->flows.isEmpty());
    EXPECT_EQ(restored->flowlessSession->filters, withFilter().filters);
}

TEST(Autosave, MissingFileRestoresNothingQuietly) {
    QTemporaryDir dir;
    // A file that does not exist counts as a success with no flows and no session, not as an
    // error.
    auto restored = restoreAutosave(dir.filePath(QStringLiteral("session.wdss")));
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->flows.isEmpty());
    EXPECT_FALSE(restored->flowlessSession);
}

TEST(Autosave, UndecodableFileIsKeptAsideNotDeleted) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.wdss"));
    const QString backup = autosaveBackupPath(path);
    // An older backup exists first, to show that each damaged file replaces it instead of being
    // stored next to it.
    ASSERT_TRUE(writeFile(backup, "an older backup"));
    for (const QByteArray& damaged :
         {QByteArray("{\"version\": "),
          test::fixture("session/invalid", "base64-bad-character.wdss")}) {
        // The first text is cut-off JSON; the second is a fixture from the invalid session set.
        ASSERT_TRUE(writeFile(path, damaged));
        auto restored = restoreAutosave(path);
        ASSERT_FALSE(restored);
        EXPECT_FALSE(restored.error().message.isEmpty());
        // The damaged file is moved to the backup path; it is neither left at the autosave path
        // nor deleted.
        EXPECT_EQ(restored.error().keptAsidePath, backup);
        EXPECT_FALSE(restored.error().leftInPlace);
        EXPECT_FALSE(QFile::exists(path));
        QFile kept(backup);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), damaged) << "one backup: the newest";
        // The launch after that starts clean.
        EXPECT_TRUE(restoreAutosave(path));
    }
}

// A session file damaged in ways Qt's reader would take as other data, or that no reader
// takes: opened by the user or restored at launch, it is refused as damaged and adds nothing.
TEST(Autosave, DamagedSessionFilesAreRefusedWhereverTheyAreRead) {
    const QByteArray valid = test::fixture("session/valid", "canonical.wdss");
    // Returns the valid fixture with the first match of from replaced by to. The EXPECT_GE flags a
    // fixture that no longer contains the searched text.
    const auto replaced = [&](QByteArrayView from, QByteArrayView to) {
        QByteArray text = valid;
        const qsizetype at = text.indexOf(from);
        EXPECT_GE(at, 0) << from.toByteArray().toStdString();
        return text.replace(at, from.size(), to.toByteArray());
    };
    // Each case damages the valid fixture in one way. In the escape cases the match is the two
    // JSON escapes \n\t, and one of them becomes a raw tab, a raw line break, or \q.
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"NUL in a header value", replaced("example.test", QByteArray("example\0test", 12))},
        {"ESC in an HTTP version", replaced("HTTP/1.1", "HTTP\x1b"
                                                        "1.1")},
        {"raw tab in a text", replaced(R"(\n\t)", "\\n\t")},
        {"raw line break in a text", replaced(R"(\n\t)", "\n\\t")},
        {"unknown escape", replaced(R"(\n\t)", R"(\n\q)")},
        {"fraction without digits", replaced("786000000.25", "786000000.")},
        {"number starting with a point", replaced("786000000.25", ".25")},
        {"invalid UTF-8", replaced(R"("reason":"OK")", "\"reason\":\"O\xc3(\"")},
        {"trailing comma", replaced("]}", ",]}")},
        {"truncated", valid.left(valid.size() / 2)},
        {"trailing garbage", valid + "x"},
        {"a second document", valid + "{}"},
        {"empty", {}},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.wdss"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Confirms that each change took effect, so no case tests the valid file by mistake.
        ASSERT_NE(c.text, valid);
        ASSERT_TRUE(writeFile(path, c.text));
        // The name ends in .wdss, so loadDocumentFlows reads the file as a session without being
        // told its kind.
        const auto opened = loadDocumentFlows(path);
        // If loading wrongly succeeds, the message shows how many flows it loaded.
        EXPECT_FALSE(opened) << opened->size() << " flows loaded";
        if (!opened) {
            EXPECT_TRUE(opened.error().startsWith(path));
            EXPECT_TRUE(opened.error().contains(QStringLiteral("not valid JSON")))
                << opened.error().toStdString();
        }
        const auto restored = restoreAutosave(path);
        EXPECT_FALSE(restored) << restored->flows.size() << " flows restored";
        if (!restored) {
            EXPECT_TRUE(restored.error().message.contains(QStringLiteral("not valid JSON")));
            // Each damaged autosave is moved to the backup path, however it was damaged.
            EXPECT_EQ(restored.error().keptAsidePath, autosaveBackupPath(path));
            EXPECT_FALSE(QFile::exists(path));
        }
    }
}

TEST(Autosave, UnreadableFileStaysInPlace) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.wdss"));
    // A folder in place of the file makes the read fail. The restore then reports leftInPlace,
    // moves nothing aside, and the folder stays where it is.
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the file should be cannot be read
    auto restored = restoreAutosave(path);
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().leftInPlace);
    EXPECT_FALSE(restored.error().keptAsidePath);
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(Autosave, FlowsThatCannotBeEncodedLeaveTheFiltersWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.wdss"));
    auto broken = makeFlow(QStringLiteral("http://a.test/"));
    // A NaN start date makes the flow impossible to encode. The write still succeeds and lists the
    // flow in flowsLeftOut, and the file restores with its filters and no flows.
    broken->request()->setStartDate(Date{std::numeric_limits<double>::quiet_NaN()});
    auto written = writeAutosave(path, withFilter(), QList<std::shared_ptr<Flow>>{broken});
    ASSERT_TRUE(written);
    ASSERT_TRUE(written->flowsLeftOut);
    EXPECT_FALSE(written->flowsLeftOut->isEmpty());
    auto restored = restoreAutosave(path);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->flows.isEmpty());
    EXPECT_EQ(restored->flowlessSession->filters, withFilter().filters);
}

TEST(DocumentImport, KindsAndFailures) {
    const struct {
        const char* path;
        std::optional<DocumentKind> kind;
    } names[] = {
        {"/a/b.har", DocumentKind::httpArchive},
        {"/a/b.HAR", DocumentKind::httpArchive},
        {"/a/b.Har", DocumentKind::httpArchive},
        {"/a/b.wdss", DocumentKind::session},
        {"/a/b.WDSS", DocumentKind::session},
        {"/a/b.wDsS", DocumentKind::session},
        {"/a/b.har.txt", std::nullopt},
        {"/a/b.json", std::nullopt},
        {"/a/har", std::nullopt},
        {"/a.har/b", std::nullopt},
    };
    // The kind follows the last extension, in any letter case. b.har.txt and b.json have no kind,
    // and neither has a name without a dot (/a/har) or a file inside a folder named a.har.
    for (const auto& name : names)
        EXPECT_EQ(documentKind(QString::fromLatin1(name.path)), name.kind) << name.path;

    const QString har = QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/har/firefox-export.har");
    // The sample HAR is read with its kind given explicitly; its flow count is compared below with
    // the same file under other names.
    auto flows = loadDocumentFlows(har, DocumentKind::httpArchive);
    ASSERT_TRUE(flows);
    EXPECT_FALSE(flows->isEmpty());

    // Opening a HAR reads its bodies as the file's writer wrote them: this one reads every
    // text but JSON as Latin-1, so "café" without a charset stands for four bytes.
    const auto latin1Writer = loadDocumentFlows(
        QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/har/mitmproxy-text-readings.har"));
    ASSERT_TRUE(latin1Writer);
    const auto echoed =
        std::find_if(latin1Writer->begin(), latin1Writer->end(), [](const auto& flow) {
            return flow->request()->urlString().endsWith(QLatin1String("/echo/latin1"));
        });
    ASSERT_NE(echoed, latin1Writer->end());
    ASSERT_TRUE((*echoed)->request()->body());
    EXPECT_EQ((*echoed)->request()->body()->data(), QByteArray("caf\xE9"));

    QTemporaryDir dir;
    const QString damaged = dir.filePath(QStringLiteral("damaged.wdss"));
    ASSERT_TRUE(writeFile(damaged, "not json"));
    // A session file that is not JSON fails with a non-empty message.
    auto failed = loadDocumentFlows(damaged, DocumentKind::session);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().isEmpty());

    // The name decides, whatever the file holds.
    const QString upper = dir.filePath(QStringLiteral("export.HAR"));
    const QString other = dir.filePath(QStringLiteral("export.json"));
    ASSERT_TRUE(QFile::copy(har, upper) && QFile::copy(har, other));
    const auto fromUpper = loadDocumentFlows(upper);
    ASSERT_TRUE(fromUpper);
    // export.HAR is read as a HAR because of its uppercase extension, and gives the same number of
    // flows.
    EXPECT_EQ(fromUpper->size(), flows->size());
    const auto fromOther = loadDocumentFlows(other);
    ASSERT_FALSE(fromOther);
    // export.json holds the same HAR text but is refused, with a message that starts with the path
    // and names both .har and .wdss.
    EXPECT_EQ(fromOther.error(), notADocumentMessage(other));
    EXPECT_TRUE(fromOther.error().startsWith(other) && fromOther.error().contains(".har") &&
                fromOther.error().contains(".wdss"))
        << fromOther.error().toStdString();
}
