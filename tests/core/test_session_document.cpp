/*
 * Tests the session document format from end to end. Fixture files under tests/data/session are
 * fed to the JSON decoder: the invalid ones are checked against expected.tsv and the valid ones
 * are round-tripped. The tests also cover the encoder's exact bytes, numbers and texts at their
 * limits, random single-byte damage, and saveSession and loadSession on real files. The helpers in
 * the anonymous namespace turn decode, encode and fixture failures into non-fatal gtest failures
 * that return an empty value, so a loop over many cases keeps running. Most checks compare whole
 * Session values with ==, so they depend on that operator covering every member.
 */
#include "Core/SessionFile.h"
#include "Core/SessionJSONDecoder.h"
#include "Core/SessionJSONEncoder.h"
#include "tests/support/StrictJsonReader.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

using namespace wendax;

namespace {

using Session = WendaxSession;
using Body = Session::Flow::HttpMessage::Body;
using WebSocket = Session::Flow::HttpResponse::WebSocket;
using Kind = SessionReadError::Kind;

// The path is fixed at compile time from WENDAX_SOURCE_DIR and ends in a slash, so fixture names
// are joined by plain concatenation.
const QString fixtures = QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/session/");

// A missing fixture is recorded as a failure but still returns readAll() of an unopened file,
// which is empty. The caller then fails on decoding empty input instead of crashing.
QByteArray readFixture(const QString& name) {
    QFile file(fixtures + name);
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name.toStdString();
    return file.readAll();
}

// On failure this returns a default Session. The test goes on, and its later comparisons against
// that empty session fail as well, which shows the extent of the damage.
Session decodeOrFail(const QByteArray& json) {
    auto decoded = sessionJSONDecoder().decode(json);
    if (!decoded) {
        ADD_FAILURE() << decoded.error().message().toStdString();
        return {};
    }
    return decoded.value();
}

QByteArray encodeOrFail(const Session& session) {
    auto encoded = sessionJSONEncoder().encode(session);
    if (!encoded) {
        ADD_FAILURE() << encoded.error().message().toStdString();
        return {};
    }
    return encoded.value();
}

// Maps the second column of expected.tsv to a Kind. A misspelled name is reported as a mismatch
// against "dataCorrupted" and is then treated as dataCorrupted.
Kind kindNamed(const QString& name) {
    if (name == u"keyNotFound")
        return Kind::keyNotFound;
    if (name == u"valueNotFound")
        return Kind::valueNotFound;
    if (name == u"typeMismatch")
        return Kind::typeMismatch;
    EXPECT_EQ(name, QStringLiteral("dataCorrupted"));
    return Kind::dataCorrupted;
}

// Gives the fewest members a flow needs to encode: HTTP version, method and path. It has no
// response, body or dates, so each test adds only what it exercises.
Session::Flow minimalFlow() {
    Session::Flow flow;
    flow.request.message.httpVersion = QStringLiteral("HTTP/1.1");
    flow.request.method = QStringLiteral("GET");
    flow.request.path = QStringLiteral("http://h.test/");
    return flow;
}

} // namespace

// Every file under invalid/ is listed in expected.tsv with the failure it must give.
TEST(SessionDocument, InvalidFixturesFailWithTheirKindPlaceAndText) {
    // Each line holds four tab-separated columns: the file relative to fixtures, a kind name, the
    // coding path, and the description behind a one-character marker. Empty lines, including the
    // one left after a final newline, and lines starting with # are skipped.
    const QList<QByteArray> lines = readFixture(QStringLiteral("expected.tsv")).split('\n');
    QStringList listed;
    for (const QByteArray& line : lines) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList columns = QString::fromUtf8(line).split(QLatin1Char('\t'));
        // This is an ASSERT, so one malformed line ends the whole test instead of misreading every
        // later column.
        ASSERT_EQ(columns.size(), 4) << line.toStdString();
        const QString& file = columns[0];
        listed << file;
        SCOPED_TRACE(file.toStdString());

        const auto decoded = sessionJSONDecoder().decode(readFixture(file));
        ASSERT_FALSE(decoded.hasValue());
        const SessionReadError& error = decoded.error();
        EXPECT_EQ(error.kind, kindNamed(columns[1])) << error.message().toStdString();
        EXPECT_EQ(error.codingPath, columns[2]);
        // The marker is dropped before comparing. For example, "=unexpected end" demands a
        // description exactly equal to "unexpected end", while a line starting with any other
        // character, such as a space, only needs the rest to appear in the description.
        const QString expected = columns[3].mid(1);
        if (columns[3].startsWith(QLatin1Char('=')))
            EXPECT_EQ(error.description, expected);
        else
            EXPECT_TRUE(error.description.contains(expected)) << error.description.toStdString();
    }
    // This is the reverse check. Every .wdss file in invalid/ must appear in the table under its
    // "invalid/" prefix, so a fixture added without an expected result cannot pass unnoticed.
    const QStringList present = QDir(fixtures + QStringLiteral("invalid"))
                                    .entryList({QStringLiteral("*.wdss")}, QDir::Files);
    for (const QString& name : present)
        EXPECT_TRUE(listed.contains(QStringLiteral("invalid/") + name))
            << name.toStdString() << " has no expected result";
}

// Whatever a valid file holds, writing what was read and reading it again gives the same
// document, and the written text is stable.
TEST(SessionDocument, ValidFixturesSurviveARoundTrip) {
    const QStringList names =
        QDir(fixtures + QStringLiteral("valid")).entryList({QStringLiteral("*.wdss")}, QDir::Files);
    // A lower bound on the count, so an empty or moved directory cannot make the loop pass
    // vacuously.
    ASSERT_GE(names.size(), 5);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const Session first = decodeOrFail(readFixture(QStringLiteral("valid/") + name));
        const QByteArray written = encodeOrFail(first);
        // The encoder must omit absent optional members instead of writing null, and its output
        // must be compact with no line breaks.
        EXPECT_FALSE(written.contains("null"));
        EXPECT_FALSE(written.contains('\n'));
        const Session second = decodeOrFail(written);
        EXPECT_EQ(first, second);
        // Encoding the re-read document must give the same bytes. After one pass, the written text
        // is a fixed point even if the fixture itself was spaced or ordered differently.
        EXPECT_EQ(encodeOrFail(second), written);
    }
}

// The canonical fixture is written exactly as the encoder writes: compact, members in
// declaration order, "1e+20" style numbers, UTF-8 text unescaped.
TEST(SessionDocument, WriterReproducesTheCanonicalFileByteForByte) {
    const QByteArray canonical = readFixture(QStringLiteral("valid/canonical.wdss"));
    const Session session = decodeOrFail(canonical);
    // The comparison is byte-exact, so any change to member order, number formatting or escaping
    // in the encoder must be matched in canonical.wdss.
    EXPECT_EQ(encodeOrFail(session), canonical);

    ASSERT_TRUE(session.flows);
    ASSERT_EQ(session.flows->size(), 4);
    const Session::Flow& post = session.flows->at(0);
    EXPECT_FALSE(post.originFileName);
    ASSERT_EQ(post.request.message.headers.size(), 3);
    EXPECT_EQ(post.request.message.headers[1].field, QStringLiteral("Cookie"));
    EXPECT_EQ(post.request.message.headers[2].field, QStringLiteral("cookie"));
    // The body is compared as UTF-8 bytes. The text mixes two-, three- and four-byte UTF-8
    // sequences, and the last one needs a surrogate pair in QString.
    EXPECT_EQ(post.request.message.body->data,
              QString::fromUtf8(u8"{\"q\":\"\u00e9\u6f22\U0001F600\"}").toUtf8());
    // Both dates are exact in binary floating point, so comparing them with == is exact.
    EXPECT_EQ(post.request.startDate, 786000000.25);
    EXPECT_EQ(post.response->headDate, 786000001.0);

    const Session::Flow& streamed = session.flows->at(1);
    EXPECT_EQ(streamed.originFileName, QStringLiteral("capture.har"));
    EXPECT_EQ(streamed.response->message.body->type, Body::Type::streamed);
    EXPECT_EQ(streamed.response->message.countOfTransmittedBodyBytes, 12582912);
    // The byte count is optional. The streamed flow has it, but the first flow leaves it absent.
    EXPECT_FALSE(post.response->message.countOfTransmittedBodyBytes);
    EXPECT_EQ(streamed.response->endDate, std::nullopt);
    EXPECT_EQ(streamed.error, QStringLiteral("Canceled because the user closed the proxy."));

    // The third flow is an upgraded connection with status 101. It holds text and binary messages
    // and a close message with its code and reason.
    const Session::Flow& upgraded = session.flows->at(2);
    ASSERT_TRUE(upgraded.response->webSocket);
    const WebSocket& socket = *upgraded.response->webSocket;
    ASSERT_EQ(socket.messages.size(), 3);
    EXPECT_EQ(socket.messages[0].text, QStringLiteral("hi \"there\"\n\t\\"));
    // A negative fractional date, and 1e20 on the second message, exercise the "1e+20" number
    // style named above the test.
    EXPECT_EQ(socket.messages[0].date, -12.75);
    EXPECT_EQ(socket.messages[1].type, WebSocket::Message::Type::binary);
    EXPECT_EQ(socket.messages[1].binary->size(), 256);
    EXPECT_EQ(socket.messages[1].sender, WebSocket::Sender::server);
    EXPECT_EQ(socket.messages[1].date, 1e20);
    EXPECT_EQ(socket.closeMessage->code, 1000);
    EXPECT_EQ(socket.closeMessage->reason, QStringLiteral("bye"));
    EXPECT_EQ(upgraded.response->status, 101u);

    const Session::Flow& failed = session.flows->at(3);
    EXPECT_FALSE(failed.response);
    // The last flow has no response. Its request body is present with normal type and empty data,
    // which is distinct from an absent body.
    EXPECT_EQ(failed.request.message.body->type, Body::Type::normal);
    EXPECT_TRUE(failed.request.message.body->data.isEmpty());

    ASSERT_TRUE(session.filters);
    ASSERT_EQ(session.filters->size(), 2);
    // The filter data holds a NUL byte and 0xff, so bytes that are not valid text must survive.
    // The length 9 is given because the embedded NUL would otherwise end the literal.
    EXPECT_EQ(session.filters->at(0).nspredicateData, QByteArray("\x00{\"p\":1}\xff", 9));
    EXPECT_TRUE(session.filters->at(1).nspredicateData.isEmpty());
}

TEST(SessionDocument, VersionIsAlwaysOnePointZeroAndEmptyListsDifferFromNone) {
    const Session empty = decodeOrFail(readFixture(QStringLiteral("valid/empty-object.wdss")));
    // Whatever version the file holds, or none at all, the decoded version is "1.0". The encoder
    // also writes "1.0" whatever the field contains.
    EXPECT_EQ(empty.version, QStringLiteral("1.0"));
    EXPECT_FALSE(empty.flows);
    EXPECT_FALSE(empty.filters);
    EXPECT_EQ(encodeOrFail(empty), QByteArray(R"({"version":"1.0"})"));

    const Session other = decodeOrFail(readFixture(QStringLiteral("valid/any-version.wdss")));
    EXPECT_EQ(other.version, QStringLiteral("1.0"));
    ASSERT_TRUE(other.flows);
    // An empty list stays distinct from an absent one. The empty list is written as [], while an
    // absent member is left out of the output.
    EXPECT_TRUE(other.flows->isEmpty());
    EXPECT_FALSE(other.filters);
    EXPECT_EQ(encodeOrFail(other), QByteArray(R"({"version":"1.0","flows":[]})"));

    const Session noVersion =
        decodeOrFail(readFixture(QStringLiteral("valid/no-version-null-flows.wdss")));
    // Here flows come back absent and filters as an empty list, and only the list is written.
    EXPECT_FALSE(noVersion.flows);
    ASSERT_TRUE(noVersion.filters);
    EXPECT_EQ(encodeOrFail(noVersion), QByteArray(R"({"version":"1.0","filters":[]})"));

    // A document built with another version text is still written as "1.0".
    Session built;
    built.version = QStringLiteral("2.0");
    EXPECT_EQ(encodeOrFail(built), QByteArray(R"({"version":"1.0"})"));
}

TEST(SessionDocument, NullsUnknownKeysAndUncheckedContentAreAccepted) {
    // Nulls are read as absent members and unknown keys are skipped. Values the decoder does not
    // check are kept for later stages to judge.
    const Session session = decodeOrFail(readFixture(QStringLiteral("valid/lenient-members.wdss")));
    ASSERT_TRUE(session.flows);
    ASSERT_EQ(session.flows->size(), 2);

    const Session::Flow& plain = session.flows->at(0);
    EXPECT_FALSE(plain.originFileName);
    EXPECT_FALSE(plain.request.message.body);
    EXPECT_FALSE(plain.request.startDate);
    // endDate is present although startDate is absent, because each date is optional on its own.
    EXPECT_EQ(plain.request.endDate, 1.0);
    EXPECT_FALSE(plain.response);
    EXPECT_FALSE(plain.error);

    const Session::Flow& socketFlow = session.flows->at(1);
    ASSERT_EQ(socketFlow.request.message.headers.size(), 1);
    EXPECT_EQ(socketFlow.request.message.headers[0].value, QStringLiteral("1"));
    // The bytes of a streamed body are read but carry no meaning.
    EXPECT_EQ(socketFlow.response->message.body->type, Body::Type::streamed);
    // The largest 32-bit unsigned value is accepted as a status.
    EXPECT_EQ(socketFlow.response->status, 4294967295u);
    const WebSocket& socket = *socketFlow.response->webSocket;
    ASSERT_EQ(socket.messages.size(), 2);
    // Content that does not match "type" is left for the flow conversion to refuse.
    EXPECT_EQ(socket.messages[0].type, WebSocket::Message::Type::text);
    EXPECT_FALSE(socket.messages[0].text);
    // The message is typed text but carries binary bytes and no text. The decoder stores both as
    // given rather than failing.
    EXPECT_EQ(socket.messages[0].binary, QByteArray("\x00\x01", 2));
    EXPECT_EQ(socket.messages[1].text, QStringLiteral("ignored"));
    // The close code is one above the int64 minimum and is still read exactly.
    EXPECT_EQ(socket.closeMessage->code, -9223372036854775807LL);
    EXPECT_FALSE(socket.closeMessage->reason);
}

TEST(SessionDocument, NumbersAtTheirLimitsRoundTripExactly) {
    // A double cannot hold the last literal, which lies above 2^53, so it rounds to a neighbour
    // when parsed. The round trip must keep whichever double it became. The max, lowest, min and
    // denorm_min values test number formatting at both ends of the range.
    const double dates[] = {0.0,
                            0.1,
                            1.0 / 3.0,
                            -1e-9,
                            786000000.123456789,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            9007199254740993.0};
    // The int64 extremes cannot be held exactly by a double, so the equality at the end requires
    // close codes to be written and read as integers.
    const std::int64_t codes[] = {0, -1, 1000, std::numeric_limits<std::int64_t>::max(),
                                  std::numeric_limits<std::int64_t>::min()};
    const std::uint32_t statuses[] = {0, 200, std::numeric_limits<std::uint32_t>::max()};

    Session session;
    session.flows.emplace();
    // Every combination of 10 dates, 5 codes and 3 statuses gives 150 flows in one session. Each
    // flow puts the date both in its request and in its close message.
    for (const double date : dates) {
        for (const std::int64_t code : codes) {
            for (const std::uint32_t status : statuses) {
                WebSocket socket;
                socket.closeMessage =
                    WebSocket::CloseMessage{code, std::nullopt, WebSocket::Sender::server, date};
                Session::Flow::HttpResponse response;
                response.status = status;
                response.webSocket = socket;
                Session::Flow flow = minimalFlow();
                flow.request.startDate = date;
                flow.response = response;
                session.flows->append(flow);
            }
        }
    }
    EXPECT_EQ(decodeOrFail(encodeOrFail(session)), session);
}

TEST(SessionDocument, BytesOfEveryPaddingLengthRoundTrip) {
    Session session;
    session.filters.emplace();
    // Each length from 0 to 63 is encoded, so every remainder a byte encoding can pad for is hit
    // many times. The filter's name is its length as text.
    for (int length = 0; length < 64; ++length) {
        QByteArray data(length, Qt::Uninitialized);
        for (char& byte : data)
            byte = char(QRandomGenerator::global()->bounded(256));
        session.filters->append(Session::Filter{QString::number(length), data});
    }
    EXPECT_EQ(decodeOrFail(encodeOrFail(session)), session);
}

TEST(SessionDocument, TextsKeepEveryCharacter) {
    // The text holds every JSON short escape, then each control character from U+0000 to U+001F.
    // It continues with characters at the edges of the UTF-8 sequence lengths up to U+10FFFF, then
    // lone high and low surrogates.
    QString text = QStringLiteral("\"\\/\b\f\n\r\t");
    for (char16_t unit = 0; unit < 0x20; ++unit)
        text += QChar(unit);
    text += QString::fromUtf8(u8"\u00e9\u07ff\u0800\uffff\U0001F600\U0010FFFF");
    text += QChar(0xd800); // lone surrogates survive as escapes
    text += QStringLiteral("x");
    text += QChar(0xdc00);

    Session::Flow flow = minimalFlow();
    flow.error = text;
    // The same text is used as a header field, a header value and the flow error, so each of these
    // encoding paths is tested.
    flow.request.message.headers.append({text, text});
    // Qt's reader drops a U+FEFF that starts a string.
    flow.request.message.headers.append({QStringLiteral("X-Mark"), QChar(0xFEFF) + text});
    Session session;
    session.flows = QList<Session::Flow>{flow};
    const QByteArray written = encodeOrFail(session);
    EXPECT_EQ(decodeOrFail(written), session);
    // No raw control character may appear in the output, so every one must be escaped. The cast
    // matters because char is signed, and UTF-8 bytes above 0x7f would otherwise compare as
    // negative.
    for (const char byte : written)
        EXPECT_GE(static_cast<unsigned char>(byte), 0x20);
}

// A byte changed anywhere in a file either leaves JSON (a letter in a text, which nothing in
// the file can tell) or fails the read: damage that breaks the JSON never loads as other data.
// Python's reader judges the damaged texts on its own.
TEST(SessionDocument, ChangedBytesThatBreakTheJSONNeverLoad) {
    const QByteArray original = readFixture(QStringLiteral("valid/canonical.wdss"));
    const Session expected = decodeOrFail(original);
    // A fixed seed makes the set of damaged files the same on every run, so a failure can be
    // reproduced.
    QRandomGenerator random(45);
    struct Change {
        qsizetype at;
        char byte;
    };
    QList<Change> loadedChanged;
    QList<QByteArray> loadedTexts;
    int changes = 0;
    for (qsizetype at = 0; at < original.size(); ++at) {
        for (int n = 0; n < 3; ++n, ++changes) {
            QByteArray damaged = original;
            // XOR with a value from 1 to 255 always changes the byte. Each offset gets three
            // different changes.
            damaged[at] = char(original[at] ^ char(1 + random.bounded(255)));
            const auto decoded = sessionJSONDecoder().decode(damaged);
            // A change that fails to decode, or that decodes to the same document, is fine. Only
            // files that load as different data are kept, to be judged as JSON.
            if (decoded && decoded.value() != expected) {
                loadedChanged.append({at, damaged[at]});
                loadedTexts.append(damaged);
            }
        }
    }
    // loadedChanged and loadedTexts are appended together, so index i in Python's verdicts refers
    // to the same change in both lists.
    const auto pythonReads = test::pythonReadsAsJSON(loadedTexts);
    ASSERT_TRUE(pythonReads) << "python3 could not judge the texts";
    QList<Change> notJSON;
    for (qsizetype i = 0; i < loadedChanged.size(); ++i)
        if (!pythonReads->at(i))
            notJSON.append(loadedChanged[i]);
    // The counts go into the test report as properties, so how often damage loaded as other data
    // can be followed even when the test passes.
    RecordProperty("changedBytes", changes);
    RecordProperty("loadedAsOtherData", int(loadedChanged.size()));
    RecordProperty("loadedThoughNotJSON", int(notJSON.size()));
    // gtest builds this message only when the check fails, so notJSON.value(0) then names a real
    // change. The message shows 40 bytes of the original around it.
    EXPECT_TRUE(notJSON.isEmpty())
        << notJSON.size() << " of " << changes << " changed bytes loaded though not JSON, as byte "
        << notJSON.value(0).at << " = " << int(static_cast<unsigned char>(notJSON.value(0).byte))
        << " near \"" << original.mid(notJSON.value(0).at - 20, 40).toStdString() << "\"";
}

// JSON has no form for infinities and NaN; the writer refuses them instead of writing null.
TEST(SessionDocument, NonFiniteDatesAreRefusedWithTheirPlace) {
    const double bad[] = {std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
    struct Place {
        const char* path;
        void (*set)(Session::Flow&, double);
    };
    // Each place pairs the coding path the error must report with a setter that puts the bad value
    // there. Setters for response members create the response, and the web socket if needed,
    // first.
    const Place places[] = {
        {"flows[1].request.startDate", [](Session::Flow& f, double d) { f.request.startDate = d; }},
        {"flows[1].request.endDate", [](Session::Flow& f, double d) { f.request.endDate = d; }},
        {"flows[1].response.headDate",
         [](Session::Flow& f, double d) {
             f.response.emplace();
             f.response->headDate = d;
         }},
        {"flows[1].response.endDate",
         [](Session::Flow& f, double d) {
             f.response.emplace();
             f.response->endDate = d;
         }},
        {"flows[1].response.webSocket.messages[0].date",
         [](Session::Flow& f, double d) {
             f.response.emplace();
             f.response->webSocket.emplace();
             f.response->webSocket->messages.append(
                 {WebSocket::Message::Type::text, QStringLiteral("x"), {}, {}, d});
         }},
        {"flows[1].response.webSocket.closeMessage.date",
         [](Session::Flow& f, double d) {
             f.response.emplace();
             f.response->webSocket.emplace();
             f.response->webSocket->closeMessage =
                 WebSocket::CloseMessage{1000, std::nullopt, WebSocket::Sender::client, d};
         }},
    };
    for (const Place& place : places) {
        for (const double value : bad) {
            SCOPED_TRACE(place.path);
            Session session;
            // The bad value goes into the second of two flows, so the reported path must carry the
            // index [1] rather than a fixed or first index.
            session.flows = QList<Session::Flow>{minimalFlow(), minimalFlow()};
            place.set((*session.flows)[1], value);
            const auto encoded = sessionJSONEncoder().encode(session);
            // This is an ASSERT, so the first place or value that encodes anyway ends the test
            // before the error is read.
            ASSERT_FALSE(encoded.hasValue());
            EXPECT_EQ(encoded.error().codingPath, QLatin1StringView(place.path));
            EXPECT_TRUE(encoded.error().description.contains(QStringLiteral("not a finite")));
        }
    }
}

TEST(SessionFile, SavesAtomicallyWithOwnerOnlyAccessAndLoadsBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("session.wdss"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ReadOther | QFileDevice::ReadGroup);
    }
    const Session session = decodeOrFail(readFixture(QStringLiteral("valid/canonical.wdss")));
    ASSERT_TRUE(saveSession(session, path).hasValue());

    struct stat info {};
    // stat is POSIX, so this test needs a POSIX system. Only the permission bits are compared, and
    // they must be exactly owner read and write.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Hidden files are counted too, so any leftover temporary file from the save makes this fail.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    const auto loaded = loadSession(path);
    ASSERT_TRUE(loaded.hasValue()) << describe(loaded.error()).toStdString();
    EXPECT_EQ(loaded.value(), session);

    // A document that cannot be encoded leaves the file as it was.
    Session broken = session;
    (*broken.flows)[0].request.startDate = std::nan("");
    // A NaN date makes encoding fail. The error must be the encoding alternative, and the file
    // must still load as the earlier save.
    const auto refused = saveSession(broken, path);
    ASSERT_FALSE(refused.hasValue());
    EXPECT_TRUE(std::holds_alternative<SessionEncodingError>(refused.error()));
    EXPECT_EQ(loadSession(path).value(), session);
}

TEST(SessionFile, ReportsFileAndDecodingFailuresApart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // loadSession's error is a variant. A missing file gives the file-error alternative with a
    // non-empty description.
    const auto missing = loadSession(dir.filePath(QStringLiteral("absent.wdss")));
    ASSERT_FALSE(missing.hasValue());
    ASSERT_TRUE(std::holds_alternative<SessionFileError>(missing.error()));
    EXPECT_FALSE(std::get<SessionFileError>(missing.error()).description.isEmpty());

    // A path under folders that do not exist cannot be written, and is reported as a file error
    // rather than an encoding error.
    const auto unwritable =
        saveSession(Session{}, dir.filePath(QStringLiteral("no/such/folder/s.wdss")));
    ASSERT_FALSE(unwritable.hasValue());
    EXPECT_TRUE(std::holds_alternative<SessionFileError>(unwritable.error()));

    // A fixture that opens but holds broken JSON gives the read-error alternative with kind
    // dataCorrupted. This keeps file problems and content problems apart.
    const auto corrupt = loadSession(fixtures + QStringLiteral("invalid/truncated.wdss"));
    ASSERT_FALSE(corrupt.hasValue());
    ASSERT_TRUE(std::holds_alternative<SessionReadError>(corrupt.error()));
    EXPECT_EQ(std::get<SessionReadError>(corrupt.error()).kind, Kind::dataCorrupted);
}
