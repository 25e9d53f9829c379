// Generated curl commands and Python scripts, run by bash + curl and python3 + requests
// against a loopback echo server, must repeat the recorded request: method, target, headers
// and body. Raw HTTP text, exported or shown, must be read by its length as the body it holds.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include "Core/Flow.h"
#include "codegen/CurlCodeGenerator.h"
#include "codegen/HTTPCodeGenerator.h"
#include "codegen/PythonRequestsGenerator.h"
#include "formats/PerFlowExport.h"
#include "tests/support/Deflate.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/Peers.h"
#include "tests/support/ScratchCore.h"

using namespace wendax;

namespace {

using Header = std::pair<QByteArray, QByteArray>;

// What the echo server logged for one request, as run() decodes it: header names and values come
// from hex and the body from base64, so any byte value survives the JSON log line.
struct Received {
    QString method;
    QString target;
    // Kept in arrival order with duplicates, so the checks can look at order and repetition.
    QList<Header> headers;
    QByteArray body;
};

// compactJSON: the JSON text with the spaces a JSON writer adds taken out, so numbers compare
// digit for digit.
enum class BodyCheck { exact, json, form, compactJSON };

// One row of the replay table: the request to record, and how its body is compared once a
// generated script has sent it again.
struct ReplayCase {
    const char* name;
    QString method;
    QString target; // path and query, appended to the server's origin
    // Recorded exactly as listed; makeRequest adds only a Content-Length when a non-empty body has
    // no framing header.
    QList<Header> headers;
    QByteArray body;
    // exact compares bytes; the other checks allow the re-encoding a script's JSON writer or form
    // encoder may do.
    BodyCheck check = BodyCheck::exact;
};

// Used for every process the tests start, both the echo server and each tool run.
QProcessEnvironment toolEnvironment() {
    // Never through a proxy: the requests go to the loopback server only.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both spellings are removed because tools differ in which one they read; CURL_HOME goes too,
    // since curl can look there for a config file.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "CURL_HOME"})
        env.remove(QString::fromLatin1(name));
    // Set in both spellings as well, so every host bypasses any proxy configured some other way.
    env.insert(QStringLiteral("NO_PROXY"), QStringLiteral("*"));
    env.insert(QStringLiteral("no_proxy"), QStringLiteral("*"));
    env.insert(QStringLiteral("HOME"), QDir::tempPath()); // no ~/.curlrc
    return env;
}

// "+" is a space in a form; names and values are percent-decoded.
QList<std::pair<QString, QString>> parseForm(const QByteArray& body) {
    // Gives name-value pairs in body order, keeping duplicates, so two bodies compare equal only
    // with the same fields in the same order. For "a=1+2&b=%2B&single&e=" this gives (a, "1 2"),
    // (b, "+"), (single, a null string), (e, "").
    QList<std::pair<QString, QString>> pairs;
    for (QByteArray piece : body.split('&')) {
        // Empty pieces, from "&&" or a trailing "&", are skipped rather than read as nameless
        // fields.
        if (piece.isEmpty())
            continue;
        // Plus becomes a space before percent-decoding, so an encoded "%2B" still comes out as a
        // literal plus.
        piece.replace('+', ' ');
        // Without "=", the whole piece is the name and the value is a null QString.
        const qsizetype equals = piece.indexOf('=');
        pairs.append({QUrl::fromPercentEncoding(piece.left(equals < 0 ? piece.size() : equals)),
                      equals < 0 ? QString() : QUrl::fromPercentEncoding(piece.mid(equals + 1))});
    }
    return pairs;
}

// Header lines as text, one a line, for readable failures.
std::string headerText(const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QByteArray text;
    for (const auto& [field, value] : headers)
        text += field + ": " + value + "\n";
    return text.toStdString();
}

// Wraps the text in brackets so a body that is a bare scalar, such as the "json scalar body"
// case's 42, is read the same way as an object; the value compared is element 0.
QJsonValue parseJSON(const QByteArray& text) {
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// Shares one echo server and one scratch directory across every test of this suite and of
// CodedBodies, which derives from it; the helpers overwrite fixed file names in that directory, so
// their calls must not overlap.
class GeneratedCodeReplay : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // Held through raw pointers because they live for the whole suite; TearDownTestSuite
        // deletes both.
        dir = new QTemporaryDir;
        server = new QProcess;
        server->setProcessEnvironment(toolEnvironment());
        // The server gets the path of its log file, to which it writes one JSON line for each
        // request it reads.
        server->start(test::debianPython(),
                      {QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/codegen/echo_server.py"),
                       dir->filePath(QStringLiteral("log.jsonl"))});
        // The server's first output line is its listening port; anything that doesn't read as a
        // positive number stops the suite setup.
        ASSERT_TRUE(server->waitForReadyRead(10000));
        port = server->readLine().trimmed().toInt();
        ASSERT_GT(port, 0);
    }
    static void TearDownTestSuite() {
        // Killed rather than asked to stop, then waited for so the process has ended before its
        // QProcess is deleted.
        server->kill();
        server->waitForFinished();
        delete server;
        delete dir;
    }

    // Recorded as a client sends it: a body is framed, by Content-Length unless the case
    // gives its framing.
    static std::shared_ptr<Flow::HttpRequest> makeRequest(const ReplayCase& c) {
        HttpHeaderCollection headers;
        for (const auto& [field, value] : c.headers)
            headers.append(field, value);
        // Framing is detected by name case-insensitively, so a case that records "Content-Length:
        // 999" or "Transfer-Encoding: chunked" keeps exactly that, even when it doesn't match the
        // body.
        const bool framed = std::any_of(c.headers.cbegin(), c.headers.cend(), [](const Header& h) {
            return headerNameEquals(h.first, "content-length") ||
                   headerNameEquals(h.first, "transfer-encoding");
        });
        // Example: "nasty text body" has a body but no framing, so a Content-Length of its byte
        // count is appended last; "plain get" has an empty body and gets none, and "empty body
        // framed by its length" keeps its recorded 0.
        if (!c.body.isEmpty() && !framed)
            headers.append("Content-Length", QByteArray::number(c.body.size()));
        // The target is appended to the origin, so every case's target must start with "/".
        auto request =
            Flow::HttpRequest::make(QStringLiteral("http://127.0.0.1:%1").arg(port) + c.target,
                                    c.method, headers, QStringLiteral("HTTP/1.1"));
        // The body is set for every case, empty ones included.
        request->setBody(Flow::HttpMessage::Body::make(c.body, request.get()));
        return request;
    }

    // Runs `program` on a script file and gives back what the server got: one request, read
    // as its head frames it.
    static std::optional<Received> run(const QString& program, const QString& script,
                                       const QStringList& arguments = {}) {
        // The log is deleted first, so a request from an earlier call can't be taken for this one;
        // a log that is still missing after the run gives an empty result.
        QFile logFile(dir->filePath(QStringLiteral("log.jsonl")));
        logFile.remove();
        // Every call writes the same file, truncated first.
        const QString path = dir->filePath(QStringLiteral("script"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return std::nullopt;
        file.write(script.toUtf8());
        file.close();
        QProcess tool;
        tool.setProcessEnvironment(toolEnvironment());
        // The working directory is the scratch directory, so a script's relative "out" file, and
        // any file its text would create if the shell ran part of it, lands where the tests look
        // for it.
        tool.setWorkingDirectory(dir->path());
        tool.start(program, QStringList{path} + arguments);
        // A tool that runs past 30 seconds or exits non-zero fails the test, reported with its
        // stderr and the whole script.
        if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
            ADD_FAILURE() << program.toStdString() << " failed:\n"
                          << tool.readAllStandardError().toStdString() << "\nscript:\n"
                          << script.toStdString();
            return std::nullopt;
        }
        if (!logFile.open(QIODevice::ReadOnly))
            return std::nullopt;
        // One line per request read; more than one means the bytes sent held more than one
        // message, for example a body longer than its Content-Length.
        const QList<QByteArray> lines = logFile.readAll().trimmed().split('\n');
        if (lines.size() != 1) {
            ADD_FAILURE() << "the server read " << lines.size() << " requests:\n"
                          << lines.join('\n').toStdString();
            return std::nullopt;
        }
        const QJsonObject record = QJsonDocument::fromJson(lines.first()).object();
        // The server writes an "error" field in place of the request when it could not parse what
        // it read.
        if (record.contains(u"error")) {
            ADD_FAILURE() << "the server could not read the request: " << lines.first().data();
            return std::nullopt;
        }
        // The header list starts empty and is filled from the hex pairs below.
        Received received{record.value(u"method").toString(),
                          record.value(u"target").toString(),
                          {},
                          QByteArray::fromBase64(record.value(u"body").toString().toLatin1())};
        for (const QJsonValue& pair : record.value(u"headers").toArray())
            received.headers.append({QByteArray::fromHex(pair[0].toString().toLatin1()),
                                     QByteArray::fromHex(pair[1].toString().toLatin1())});
        return received;
    }

    // Sends raw request text to the server as it is, then waits for the server to close:
    // bytes beyond the body would be read as another request.
    static std::optional<Received> sendRaw(const QByteArray& text) {
        // The Python sender takes the raw-bytes file as argv[1] and the port as argv[2]. It
        // half-closes its side after sending and reads until the server closes, so the server sees
        // the end of input and the log is complete when the tool exits.
        static const QString send =
            QStringLiteral("import socket, sys\n"
                           "s = socket.create_connection(('127.0.0.1', int(sys.argv[2])))\n"
                           "s.sendall(open(sys.argv[1], 'rb').read())\n"
                           "s.shutdown(socket.SHUT_WR)\n"
                           "while s.recv(65536):\n"
                           "    pass\n");
        QFile file(dir->filePath(QStringLiteral("raw.http")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return std::nullopt;
        file.write(text);
        file.close();
        // Goes through run() so the same one-request and error checks apply to raw text.
        return run(test::debianPython(), send, {file.fileName(), QString::number(port)});
    }

    // The response as curl read it: the header lines after the status line, and the body bytes it
    // wrote out.
    struct ReadResponse {
        QList<Header> headers;
        QByteArray body;
    };
    // Has the server send raw response text back as it is, and gives what curl reads of it.
    static std::optional<ReadResponse> readRawResponse(const QByteArray& text) {
        // Files from an earlier call are removed, so a curl run that writes nothing can't pass
        // with old results.
        for (const char* name : {"out", "head"})
            QFile::remove(dir->filePath(QLatin1StringView(name)));
        QFile file(dir->filePath(QStringLiteral("response.http")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return std::nullopt;
        file.write(text);
        file.close();
        // curl posts the response text to /replay, and the echo server sends those bytes back
        // unchanged as its answer, so curl reads the text as a response; --data-binary keeps line
        // ends and all other bytes as they are. Without --compressed, curl leaves a coded body as
        // it arrived.
        if (!run(QStringLiteral("bash"),
                 QStringLiteral("curl --silent --show-error --output out --dump-header head "
                                "--data-binary @response.http http://127.0.0.1:%1/replay\n")
                     .arg(port)))
            return std::nullopt;
        QFile out(dir->filePath(QStringLiteral("out")));
        QFile head(dir->filePath(QStringLiteral("head")));
        if (!out.open(QIODevice::ReadOnly) || !head.open(QIODevice::ReadOnly))
            return std::nullopt;
        ReadResponse read{{}, out.readAll()};
        const QList<QByteArray> lines = head.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // colon > 0 also skips a line that starts with ":".
            if (colon > 0)
                read.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        return read;
    }

    // Compares a received body with the case's recorded body the way the case's check asks.
    static void expectBody(const ReplayCase& c, const QByteArray& received) {
        switch (c.check) {
        case BodyCheck::exact:
            EXPECT_EQ(received, c.body);
            break;
        case BodyCheck::json:
            EXPECT_EQ(parseJSON(received), parseJSON(c.body)) << received.toStdString();
            break;
        case BodyCheck::form:
            EXPECT_EQ(parseForm(received), parseForm(c.body)) << received.toStdString();
            break;
        case BodyCheck::compactJSON:
            // Every space in the received body is dropped before a byte comparison with the
            // recorded text, which has none, so a writer's ", " and ": " don't count while every
            // digit must match: {"big": 12345678901234567890} becomes
            // {"big":12345678901234567890}.
            EXPECT_EQ(QByteArray(received).replace(' ', ""), c.body);
            break;
        }
    }

    // Set in SetUpTestSuite and used by every helper and test in this file, including the free
    // function runBothWays.
    static inline QTemporaryDir* dir = nullptr;
    static inline QProcess* server = nullptr;
    static inline int port = 0;
};

// Quotes, backslashes, shell metacharacters and two command substitutions that would each create a
// file, "pwned" and "pwned2", in the working directory if a generated script let the shell run
// them; the tests check that neither file exists.
const QByteArray nasty = QByteArrayLiteral("it's \"q\" $(touch pwned) `touch pwned2` ${HOME} "
                                           "back\\slash \\\\ \\' % ! ; | & < > * ? ~ #");
// Multi-byte UTF-8 bytes, used in header values, bodies and the quoting test.
const QByteArray unicode = "h\xC3\xA9llo w\xC3\xB6rld \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";

// Cases every request generator must replay; built once on first use and shared by both generator
// tests.
const QList<ReplayCase>& cases() {
    static const QList<ReplayCase> table{
        {"plain get", "GET", "/a/b?c=d", {{"Accept", "text/html"}, {"X-Empty", ""}}, ""},
        {"nasty header values",
         "GET",
         "/h",
         {{"X-Nasty", nasty}, {"X-Unicode", unicode}, {"X-Tab", "a\tb"}, {"X-Ctl", "a\x01\x7f"}},
         ""},
        {"duplicate headers kept in order",
         "GET",
         "/dup",
         {{"X-Dup", "one"}, {"X-Other", "x"}, {"X-Dup", "two"}},
         ""},
        {"ignored headers dropped",
         "POST",
         "/ignored",
         {{"HOST", "elsewhere.example"},
          {"Content-Length", "999"},
          {"Accept-Encoding", "br"},
          {"Connection", "close"},
          {"Content-Type", "text/plain"}},
         "x"},
        {"nasty text body",
         "POST",
         "/t",
         {{"Content-Type", "text/plain; charset=utf-8"}},
         nasty + "\nline two\r\nline\tthree\n\n"},
        {"unicode and control body",
         "PUT",
         "/u",
         {{"Content-Type", "text/plain"}},
         unicode + " \x01\x02\x1b\x7f end"},
        {"nasty target", "DELETE", "/p/it's/$(x)/`y`/%22q%22/[1]/{a}?q=a'b&arr[]=1&s=%20+", {}, ""},
        {"json body",
         "PATCH",
         "/j",
         {{"Content-Type", "application/json"}},
         "{\"t\":true,\"f\":false,\"n\":null,\"s\":\"q\\\"u'o$(x)\\\\te\\n\",\"u\":\"\xC3\xA9\","
         "\"a\":[1,2.5,-3]}",
         BodyCheck::json},
        {"json scalar body",
         "POST",
         "/js",
         {{"Content-Type", "application/json"}},
         "42",
         BodyCheck::json},
        {"form body keeps plus and encoded names",
         "POST",
         "/f",
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         "a=1+2&b=%2B&c%5B%5D=x%26y&single&q=it's+%22$(x)%22&e=",
         BodyCheck::form},
        {"single form item",
         "POST",
         "/f1",
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         "only=1",
         BodyCheck::form},
        {"get with a body", "GET", "/gb", {{"Content-Type", "text/plain"}}, "query"},
        {"method without a shortcut", "PROPFIND", "/dav", {{"Depth", "1"}}, "<propfind/>"},
        {"head", "HEAD", "/head", {{"X-A", "b"}}, ""},
        {"spaces and letters outside ASCII in the target",
         "GET",
         QStringLiteral("/with space/caf\u00e9?q=a b&r=\u00fc"),
         {},
         ""},
        {"json numbers past a double",
         "POST",
         "/big",
         {{"Content-Type", "application/json"}},
         "{\"big\":12345678901234567890,\"neg\":[-98765432109876543210,0.1]}",
         BodyCheck::compactJSON},
    };
    return table;
}

// Bodies a script cannot write out as they are, on top of the common table.
QList<ReplayCase> withBinaryBodies(QList<ReplayCase> table) {
    // Every byte value from 0 to 255 once, 256 bytes, so no text handling of the body can pass.
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += char(i);
    table.append({"binary body", "PUT", "/bin", {{"Content-Type", "image/png"}}, allBytes});
    // The explicit length keeps the body at three bytes; without it the NUL would end the literal
    // after "a".
    table.append(
        {"nul in body", "POST", "/nul", {{"Content-Type", "text/plain"}}, QByteArray("a\0b", 3)});
    table.append({"gbk text",
                  "POST",
                  "/gbk",
                  {{"Content-Type", "text/plain; charset=gbk"}},
                  "\xD6\xD0\xCE\xC4 ok"});
    // A single high byte with no charset named, which must still arrive byte for byte.
    table.append({"latin-1 text without a charset",
                  "POST",
                  "/latin1",
                  {{"Content-Type", "text/plain"}},
                  "caf\xE9"});
    // The mark's three bytes are part of the body, and the exact check needs them to arrive.
    table.append({"text behind a byte order mark",
                  "POST",
                  "/bom",
                  {{"Content-Type", "text/plain; charset=utf-8"}},
                  "\xEF\xBB\xBFhi"});
    // The file part holds raw high and zero bytes between CRLF-framed boundaries, so the whole
    // body must be sent byte for byte.
    table.append({"multipart with a file",
                  "POST",
                  "/upload",
                  {{"Content-Type", "multipart/form-data; boundary=XyZ"}},
                  "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.jpg\"\r\n"
                  "Content-Type: image/jpeg\r\n\r\n\xff\xd8\xff\xe0\x00\x10\r\n--XyZ--\r\n"});
    return table;
}

// Each case is run as generated, before and after its body is saved to a file. Code that sends
// another body than the recorded one must say so in its notice, and only until the body is
// saved; the script then reads the body from the file. A recorded coding of the body that does
// not reach the server (the body is kept decoded) is named in the notice too.
template <typename Check>
void runBothWays(const RequestCodeGenerator& generator, const QList<ReplayCase>& table,
                 const std::function<std::optional<Received>(const QString&)>& runScript,
                 Check checkHeaders) {
    // A file name with a space, so generated code must quote the path it reads the body from.
    const QString bodyFile = GeneratedCodeReplay::dir->filePath(QStringLiteral("saved body"));
    for (const ReplayCase& c : table) {
        // The unsaved pass comes first; the saved pass rewrites the file and points the request at
        // it, after which generated code may read the body from there.
        for (const bool saved : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (saved ? ", saved" : ", not saved"));
            const auto request = GeneratedCodeReplay::makeRequest(c);
            if (saved) {
                QFile file(bodyFile);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(c.body);
                file.close();
                request->setBodySavedPath(bodyFile);
            }
            const auto result = generator.generate(*request);
            // A generator must succeed and give plain text for every case.
            ASSERT_TRUE(result && result->code.asPlain());
            // The flag and the notice must agree: the notice holds bodyFileNotice() exactly when
            // the code needs the saved file to send the recorded body.
            EXPECT_EQ(result->isBodyPathRequired, result->notice.contains(bodyFileNotice()));
            const auto received = runScript(result->code.asPlain()->text);
            ASSERT_TRUE(received);
            // Both targets are percent-decoded first, so a target sent as "/with%20space" matches
            // the recorded "/with space".
            EXPECT_EQ(QUrl::fromPercentEncoding(received->target.toUtf8()),
                      QUrl::fromPercentEncoding(c.target.toUtf8()));
            checkHeaders(c, *received, result->isBodyPathRequired);
            // Only Content-Encoding and Transfer-Encoding are looked at here: when the recorded
            // field and value don't arrive as they are, the notice must quote "Field: value".
            for (const auto& [field, value] : c.headers) {
                if (!headerNameEquals(field, "content-encoding") &&
                    !headerNameEquals(field, "transfer-encoding"))
                    continue;
                if (!received->headers.contains(Header{field, value})) {
                    EXPECT_TRUE(result->notice.contains(QString::fromUtf8(field + ": " + value)))
                        << field.toStdString() << ": " << value.toStdString()
                        << " did not arrive; the notice: \"" << result->notice.toStdString() << '"';
                }
            }
            // Where the code can't send the recorded body itself, the body is not compared, and
            // that may only happen in the unsaved pass.
            if (!result->isBodyPathRequired)
                GeneratedCodeReplay::expectBody(c, received->body);
            else
                EXPECT_FALSE(saved) << "a saved body is always sent";
        }
    }
}

// Bodies and framings the curl and Python tables add to the common one.
QList<ReplayCase> withFramings(QList<ReplayCase> table) {
    // With no recorded Content-Type, any Content-Type a tool adds of its own for data shows up in
    // the curl check as an extra header.
    table.append({"text without a recorded Content-Type", "POST", "/noct", {}, "plain text"});
    table.append({"chunked body",
                  "POST",
                  "/chunked",
                  {{"Content-Type", "text/plain"}, {"Transfer-Encoding", "chunked"}},
                  "sent in chunks"});
    // The recorded Content-Length of 49 is that of the coded bytes, while the body kept is the
    // 29-byte decoded text, so a replay that reused 49 would misframe it; and if the gzip header
    // is not sent, the notice must name it.
    table.append(
        {"gzip body, kept decoded",
         "POST",
         "/gzip",
         {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}, {"Content-Length", "49"}},
         "twenty-nine bytes, decoded .."});
    // An explicit zero length with an empty body; the curl check then expects a Content-Length to
    // arrive.
    table.append({"empty body framed by its length",
                  "POST",
                  "/empty",
                  {{"Content-Type", "text/plain"}, {"Content-Length", "0"}},
                  ""});
    // 1100 × 1024 = 1,126,400 bytes, just over one mebibyte of 1,048,576, all the same non-ASCII
    // byte.
    table.append({"body past a mebibyte",
                  "PUT",
                  "/large",
                  {{"Content-Type", "application/octet-stream"}},
                  QByteArray(1100 * 1024, '\xAB')});
    return table;
}

} // namespace

TEST_F(GeneratedCodeReplay, CurlRepeatsTheRequest) {
    // The options are appended to the script's text, so they join its final curl command.
    const auto runScript = [](const QString& script) {
        // Output goes to a file so the script's own stdout stays quiet.
        return run(QStringLiteral("bash"),
                   script + QStringLiteral(" --silent --show-error --output out\n"));
    };
    runBothWays(CurlCodeGenerator(), withFramings(withBinaryBodies(cases())), runScript,
                [](const ReplayCase& c, const Received& received, bool bodyMissing) {
                    EXPECT_EQ(received.method, c.method);
                    // The server gets the recorded headers, in recorded order, and none that curl
                    // adds of its own (User-Agent, Accept, a Content-Type for data, Expect),
                    // besides Host and the framing of the body curl sends. A chunked body goes
                    // chunked.
                    const auto request = makeRequest(c);
                    // The headers the server should get: those of the recorded request, including
                    // any Content-Length makeRequest added, minus names isIgnoredHeaderName
                    // reports, except that a chunked Transfer-Encoding is kept.
                    QList<Header> expected;
                    for (const HttpHeaderItem& item : request->headers()) {
                        const bool chunked = headerNameEquals(item.field, "transfer-encoding") &&
                                             item.value == "chunked";
                        if (!isIgnoredHeaderName(item.field) || chunked)
                            expected.append({item.field, item.value});
                    }
                    QList<Header> sent;
                    std::optional<QByteArray> length;
                    for (const auto& header : received.headers) {
                        // Host must name the loopback server whatever Host the case recorded;
                        // Content-Length is set aside to be checked against the body; everything
                        // else must match the expected list in order.
                        if (headerNameEquals(header.first, "host")) {
                            EXPECT_EQ(header.second,
                                      QByteArray("127.0.0.1:") + QByteArray::number(port));
                        } else if (headerNameEquals(header.first, "content-length")) {
                            length = header.second;
                        } else {
                            sent.append(header);
                        }
                    }
                    // Compared as text so a failure prints both header lists line by line.
                    EXPECT_EQ(headerText(sent), headerText(expected));
                    // Whether the recorded request carries a Content-Length, from the case or
                    // added by makeRequest for a non-empty unframed body.
                    const bool recordedLength =
                        request->headers().items().end() !=
                        std::find_if(request->headers().begin(), request->headers().end(),
                                     [](const HttpHeaderItem& item) {
                                         return headerNameEquals(item.field, "content-length");
                                     });
                    // A length must arrive exactly when one was recorded, except for HEAD. For
                    // example "chunked body" records none and must go without, while "nasty text
                    // body" gets one from makeRequest.
                    EXPECT_EQ(length.has_value(), recordedLength && c.method != u"HEAD");
                    // When the code could not send the recorded body, the length belongs to
                    // whatever it sent instead, so it isn't compared.
                    if (length && !bodyMissing) {
                        EXPECT_EQ(*length, QByteArray::number(received.body.size()));
                    }
                });
    // Neither command substitution in the nasty values ran in the scratch directory.
    EXPECT_FALSE(QFile::exists(dir->filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFile::exists(dir->filePath(QStringLiteral("pwned2"))));
}

TEST_F(GeneratedCodeReplay, PythonRequestsRepeatsTheRequest) {
    QList<ReplayCase> table = withFramings(withBinaryBodies(cases()));
    // Only the Python table has this case, for how requests merges repeated names.
    table.append({"repeated headers and cookies",
                  "GET",
                  "/rep",
                  {{"X-Dup", "one"},
                   {"Cookie", "a=1"},
                   {"x-dup", "two"},
                   {"Accept", "text/html"},
                   {"Cookie", "b=2"}},
                  ""});
    const auto runScript = [](const QString& script) { return run(test::debianPython(), script); };
    // Python's check ignores order and extra headers; it only looks for each expected name with
    // its joined value.
    runBothWays(PythonRequestsGenerator(), table, runScript,
                [](const ReplayCase& c, const Received& received, bool) {
                    // requests writes every method in capitals.
                    EXPECT_EQ(received.method, c.method.toUpper());
                    // Repeated names arrive as one header with every value, as a server reads
                    // them: joined with ", ", cookies with "; ".
                    QList<std::pair<QByteArray, QByteArray>> expected;
                    for (const auto& [field, value] : c.headers) {
                        if (isIgnoredHeaderName(field))
                            continue;
                        // Names compare lower-cased, so "X-Dup" and "x-dup" merge. For the added
                        // case this expects "x-dup: one, two", "cookie: a=1; b=2" and "accept:
                        // text/html".
                        const QByteArray name = field.toLower();
                        const auto same =
                            std::find_if(expected.begin(), expected.end(),
                                         [&](const auto& e) { return e.first == name; });
                        if (same == expected.end())
                            expected.append({name, value});
                        else
                            same->second += (name == "cookie" ? "; " : ", ") + value;
                    }
                    for (const auto& [name, value] : expected) {
                        const bool found =
                            std::any_of(received.headers.cbegin(), received.headers.cend(),
                                        [&](const Header& h) {
                                            // A header matches if its name lower-cases to the
                                            // expected name and its value equals the joined value
                                            // exactly.
                                            return h.first.toLower() == name && h.second == value;
                                        });
                        EXPECT_TRUE(found) << name.toStdString() << ": " << value.toStdString();
                    }
                });
    EXPECT_FALSE(QFile::exists(dir->filePath(QStringLiteral("pwned"))));
}

// Raw HTTP text holds each body decoded, so its head must frame that body: a reader that
// trusts Content-Length reads exactly the body, and nothing after it. Requests go to the echo
// server over a socket; responses are sent back by it and read by curl. The export writes the
// recorded bytes; the code view writes the text it shows (in UTF-8), with a notice when that
// is not the bytes sent.
TEST_F(GeneratedCodeReplay, RawHTTPIsReadByItsLength) {
    // Built from numbered lines until it reaches 2009 bytes, then cut to exactly 2009, so it ends
    // mid-line and differs from the recorded Content-Length of 43 for the gzip response.
    QByteArray page;
    for (int i = 0; page.size() < 2009; ++i)
        page += "<p>line " + QByteArray::number(i) + "</p>\n";
    page.truncate(2009);
    // The literal is split so the hex escape ends before "e"; in one literal "\xE9e" would be read
    // as a single escape.
    const QByteArray latin1 = "caf\xE9 cr\xE8me br\xFBl\xE9"
                              "e \xA9 ok";
    // Rows give a side, the headers as recorded, the decoded body kept, and whether the view shows
    // it as text.
    const struct {
        const char* name;
        HttpMessageType side;
        QList<Header> headers;
        QByteArray body;
        bool hasText = true; // the view shows text rather than the placeholder
    } table[] = {
        {"gzip request",
         HttpMessageType::Request,
         {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}, {"Content-Length", "49"}},
         "twenty-nine bytes, decoded .."},
        {"latin-1 request",
         HttpMessageType::Request,
         {{"Content-Type", "text/plain; charset=iso-8859-1"},
          {"Content-Length", QByteArray::number(latin1.size())}},
         latin1},
        {"chunked request",
         HttpMessageType::Request,
         {{"Transfer-Encoding", "chunked"}, {"Content-Type", "text/plain"}},
         "sent in chunks"},
        {"gzip response",
         HttpMessageType::Response,
         {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}, {"Content-Length", "43"}},
         page},
        {"latin-1 response",
         HttpMessageType::Response,
         {{"Content-Length", QByteArray::number(latin1.size())},
          {"Content-Type", "text/plain; charset=iso-8859-1"}},
         latin1},
        {"chunked response",
         HttpMessageType::Response,
         {{"Transfer-Encoding", "chunked"}, {"Content-Type", "text/plain"}},
         "sent in chunks"},
        {"binary response",
         HttpMessageType::Response,
         {{"Content-Type", "image/png"}, {"Content-Length", "4"}},
         QByteArray("\x89PNG", 4),
         false},
    };
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const HTTPCodeGenerator view;
    for (const auto& c : table) {
        HttpHeaderCollection headers;
        for (const auto& [field, value] : c.headers)
            headers.append(field, value);
        const bool isRequest = c.side == HttpMessageType::Request;
        std::shared_ptr<Flow::HttpMessage> message;
        std::optional<QByteArray> exported;
        std::optional<GeneratorResult> shown;
        if (isRequest) {
            auto request =
                Flow::HttpRequest::make(origin + QStringLiteral("/raw"), QStringLiteral("POST"),
                                        headers, QStringLiteral("HTTP/1.1"));
            request->setBody(Flow::HttpMessage::Body::make(c.body, request.get()));
            // The export text and the code view of the same recorded message are both sent to a
            // reader.
            exported = tcpRequestText(*request);
            shown = view.generate(*request);
            message = request;
        } else {
            auto response = Flow::HttpResponse::make(200, headers, QStringLiteral("OK"),
                                                     QStringLiteral("HTTP/1.1"));
            response->setBody(Flow::HttpMessage::Body::make(c.body, response.get()));
            exported = tcpResponseText(*response);
            shown = view.generate(*response);
            message = response;
        }
        ASSERT_TRUE(exported && shown && shown->code.asAttributed());
        // Each writer's text and the body a reader must find in it; for the view, that is
        // everything after the first blank line, in UTF-8.
        const struct {
            const char* writer;
            QByteArray text;
            std::optional<QByteArray> body; // none: the text holds no body to read
        } writers[] = {
            {"export", *exported, c.body},
            {"code view", shown->code.asAttributed()->text().toUtf8(),
             shown->code.asAttributed()->text().endsWith(binaryBodyPlaceholder())
                 ? std::nullopt
                 : std::optional(shown->code.asAttributed()
                                     ->text()
                                     .section(QStringLiteral("\r\n\r\n"), 1)
                                     .toUtf8())},
        };
        for (const auto& w : writers) {
            SCOPED_TRACE(std::string(c.name) + ", " + w.writer);
            // Without a body to read, the text must give no length, and the view must say why.
            if (!w.body) {
                EXPECT_FALSE(w.text.contains("Content-Length"));
                EXPECT_FALSE(shown->notice.isEmpty());
                continue;
            }
            std::optional<QByteArray> read;
            if (isRequest) {
                // Requests go to the echo server as raw bytes; responses come back through curl.
                // Either way exactly one message must be read, with the body the writer put after
                // the head.
                if (const auto received = sendRaw(w.text))
                    read = received->body;
            } else if (const auto received = readRawResponse(w.text)) {
                read = received->body;
            }
            EXPECT_TRUE(read) << "no one message could be read from:\n"
                              << w.text.left(400).toStdString();
            if (read) {
                EXPECT_TRUE(*read == *w.body) << "read " << read->size() << " bytes for a body of "
                                              << w.body->size() << " from:\n"
                                              << w.text.left(400).toStdString();
            }
        }
        // The view shows text for every row but the binary response.
        EXPECT_EQ(writers[1].body.has_value(), c.hasText) << c.name;
        // The view says when what it shows is not the bytes sent.
        const QByteArray viewBody = writers[1].body.value_or(QByteArray());
        // The notice is empty exactly when the view shows a body whose UTF-8 bytes are the
        // recorded ones; the Latin-1 rows show text whose UTF-8 bytes differ, so they need a
        // notice.
        EXPECT_EQ(shown->notice.isEmpty(), writers[1].body && viewBody == c.body)
            << shown->notice.toStdString();
    }
}

// The quoted forms are valid literals of the text: checked by Python's own parser.
TEST(QuotedForms, ReadBackByPython) {
    // Texts for both quoting forms: empty, tab, quote and backslash, CR and LF, UTF-8 with quotes,
    // control characters ending in NUL, and shell and format characters.
    const QStringList texts{
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("tab\there"),
        QStringLiteral("q\"uote and back\\slash"),
        QStringLiteral("cr\rlf\n"),
        QString::fromUtf8(unicode + " \"x\""),
        QStringLiteral("ctl \x01\x1f\x7f and \"") + QChar(0),
        QStringLiteral("single ' $(x) `y` {z} %s"),
    };
    QJsonArray jsonLiterals;
    QJsonArray pythonLiterals;
    // Element i of each array is the quoted form of texts[i].
    for (const QString& text : texts) {
        jsonLiterals.append(quotedForm(text));
        pythonLiterals.append(pythonQuoted(text));
    }
    // Python reads both arrays from stdin, evaluates each literal with ast.literal_eval and prints
    // the two lists of strings as JSON; a literal it can't parse makes the script exit non-zero.
    const QString check =
        QStringLiteral("import ast, json, sys\n"
                       "data = json.load(sys.stdin)\n"
                       "print(json.dumps([[ast.literal_eval(s) for s in data[0]], "
                       "[ast.literal_eval(s) for s in data[1]]]))\n");
    QProcess python;
    python.start(test::debianPython(), {QStringLiteral("-c"), check});
    // The channel is closed after writing so json.load sees the end of input.
    python.write(QJsonDocument(QJsonArray{jsonLiterals, pythonLiterals}).toJson());
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonArray decoded = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        // A text without the five special characters is only put in quotes (its NUL or other
        // control characters are not escaped by jsonQuoted); the others read back exactly.
        if (jsonQuoted(texts[i]) || !texts[i].contains(QChar(0))) {
            EXPECT_EQ(decoded[0][i].toString(), texts[i]);
        }
        // The Python form must read back exactly for every text.
        EXPECT_EQ(decoded[1][i].toString(), texts[i]);
    }
}

namespace {

// The proxy inflates a request body only when its one coding is gzip or deflate and the bytes
// inflate, and a response body only when its one coding is gzip or deflate; every other body
// is relayed and recorded as received. Code and raw texts of a body still coded must send its
// bytes with the Content-Encoding recorded, framed by their own length; only a body the proxy
// decoded goes decoded, without the header, as the notice says.
class CodedBodies : public GeneratedCodeReplay {
protected:
    // One coded body sent through the proxy, and what its recording should look like.
    struct Case {
        const char* name;
        QByteArray coding; // the Content-Encoding sent
        QByteArray sent;   // the body as sent
        bool decoded;      // the proxy decodes it
        // A response whose one gzip or deflate coding does not decode fails the flow instead.
        bool response = true;
        // Only the gzip case decodes, and its sent bytes inflate to this same text, so body()
        // gives what the proxy should record in every case.
        QByteArray body() const { return decoded ? QByteArray("decoded by the proxy") : sent; }
    };

    static QList<Case> cases() {
        // A body coded twice, for the "gzip, gzip" header; with two codings the proxy keeps it as
        // sent.
        const QByteArray twice = test::deflated(test::deflated("stacked", 31), 31);
        return {
            {"br", "br", QByteArray::fromHex("8b0380636f646564206279206272206f6e6c7903"), false},
            {"x-custom", "x-custom", "custom-coded text, as sent", false},
            {"gzip twice", "gzip, gzip", twice, false},
            {"gzip label on plain bytes", "gzip", "plain bytes under a gzip label", false, false},
            {"gzip", "gzip", test::deflated("decoded by the proxy", 31), true},
        };
    }

    // Each test gets a fresh core and proxy in its own scratch home; the proxy must be listening
    // before record() sends through it.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        core = test::makeScratchCore(home, settings);
        core->startProxy();
        ASSERT_TRUE(core->proxyStatus().isListening());
    }
    // The core goes first, then HOME is restored to the value read when the fixture was built.
    void TearDown() override {
        core.reset();
        qputenv("HOME", savedHome);
    }

    // Sends `body` through the proxy with curl and gives the flow once it has ended.
    std::shared_ptr<Flow> record(const QString& path, const QByteArray& body,
                                 const QStringList& headers) {
        // The body goes to a file so curl's --data-binary sends it byte for byte.
        const QString file = home.filePath(QStringLiteral("sent"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return nullptr;
        out.write(body);
        out.close();
        // -x sends the request through the proxy to the echo server.
        QStringList arguments{
            QStringLiteral("-x"),
            QStringLiteral("http://127.0.0.1:%1").arg(core->proxyStatus().listeningState()->port),
            QStringLiteral("-o"),
            QStringLiteral("/dev/null"),
            QStringLiteral("--data-binary"),
            u'@' + file};
        for (const QString& header : headers)
            arguments << QStringLiteral("-H") << header;
        arguments << QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
        const auto result = test::runCurl(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        const auto& flows = core->store()->flows();
        // Looks for a flow whose URL ends with this path and has reached responseEnd; each case
        // uses its own path, so an earlier case's flow isn't picked.
        const auto ended = [&]() -> std::shared_ptr<Flow> {
            for (const auto& flow : flows)
                if (flow->request()->urlString().endsWith(path) &&
                    flow->status() == Flow::Status::responseEnd)
                    return flow;
            return nullptr;
        };
        // Waits up to 30 seconds for the proxy to end the flow; a null result then fails the
        // caller's ASSERT.
        EXPECT_TRUE(test::waitUntil([&] { return ended() != nullptr; }, 30000))
            << path.toStdString();
        return ended();
    }

    // The body saved to a file where the code needs it.
    void saveBody(Flow::HttpMessage& message) {
        // Always the same file in the scratch home, overwritten on each call.
        const QString path = home.filePath(QStringLiteral("saved body"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(message.body()->data());
        file.close();
        message.setBodySavedPath(path);
    }

    QTemporaryDir home;
    // Captured when the fixture is built, before SetUp runs, for TearDown to restore.
    QByteArray savedHome = qgetenv("HOME");
    std::unique_ptr<Settings> settings;
    std::unique_ptr<DorvaneCore> core;
};

// The value of the first header whose name matches case-insensitively, or nullopt.
std::optional<QByteArray> headerOf(const QList<Header>& headers, QByteArrayView name) {
    for (const auto& [field, value] : headers)
        if (headerNameEquals(field, name))
            return value;
    return std::nullopt;
}

} // namespace

TEST_F(CodedBodies, RequestsGoWithTheCodingTheirBodyStillHas) {
    int index = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Each case gets its own numbered path, which record() relies on to find its flow.
        const QString path = QStringLiteral("/coded-request/%1").arg(++index);
        const auto flow =
            record(path, c.sent,
                   {QStringLiteral("Content-Type: application/octet-stream"),
                    QStringLiteral("Content-Encoding: ") + QString::fromLatin1(c.coding)});
        ASSERT_TRUE(flow);
        auto& request = *flow->request();
        // Sets what the recording holds: the decoded text for gzip, the bytes as sent for every
        // other coding.
        ASSERT_EQ(request.body()->data(), c.body()) << "recorded";

        const auto check = [&](const char* writer, const std::optional<Received>& received,
                               const std::optional<QString>& notice) {
            SCOPED_TRACE(writer);
            ASSERT_TRUE(received);
            // Compared as spaced hex so a mismatch in these binary bodies prints readably.
            EXPECT_EQ(received->body.toHex(' '), c.body().toHex(' '));
            const auto coding = headerOf(received->headers, "content-encoding");
            // A decoded body must arrive without Content-Encoding; a still-coded one must carry
            // the coding as sent, "(none)" standing in the failure message for a missing header.
            if (c.decoded) {
                EXPECT_FALSE(coding) << coding->toStdString();
            } else {
                EXPECT_EQ(coding.value_or("(none)"), c.coding);
            }
            // The notice names a coding only where the code leaves it out.
            if (notice) {
                EXPECT_EQ(notice->contains(QStringLiteral("does not repeat")), c.decoded)
                    << notice->toStdString();
            }
        };

        // Generates once; if the code needs the body from a file, saves it and generates again, so
        // the run sends the real body.
        const auto generated = [&](const RequestCodeGenerator& generator) {
            auto result = generator.generate(request);
            if (result && result->isBodyPathRequired) {
                saveBody(request);
                result = generator.generate(request);
            }
            return result;
        };
        const auto curl = generated(CurlCodeGenerator());
        ASSERT_TRUE(curl && curl->code.asPlain());
        check("curl",
              run(QStringLiteral("bash"),
                  curl->code.asPlain()->text +
                      QStringLiteral(" --silent --show-error --output out\n")),
              curl->notice);
        const auto python = generated(PythonRequestsGenerator());
        ASSERT_TRUE(python && python->code.asPlain());
        check("python", run(test::debianPython(), python->code.asPlain()->text), python->notice);

        const auto exported = tcpRequestText(request);
        ASSERT_TRUE(exported);
        check("raw TCP text", sendRaw(*exported), std::nullopt);
        const auto shown = HTTPCodeGenerator().generate(request);
        ASSERT_TRUE(shown && shown->code.asAttributed());
        const QString text = shown->code.asAttributed()->text();
        // The view may show a placeholder in place of the body; it must then keep the recorded
        // coding but give no length, and it isn't sent.
        if (text.endsWith(binaryBodyPlaceholder())) {
            // No length is that of a body not shown.
            EXPECT_TRUE(text.contains(QStringLiteral("\r\nContent-Encoding: ") +
                                      QString::fromLatin1(c.coding) + QStringLiteral("\r\n")))
                << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("Content-Length")));
        } else {
            // Otherwise the shown text, in UTF-8, must read back as the same request.
            check("raw HTTP view", sendRaw(text.toUtf8()), std::nullopt);
        }
    }
}

TEST_F(CodedBodies, ResponsesKeepTheCodingTheirBodyStillHas) {
    int index = 0;
    for (const Case& c : cases()) {
        // Skips the case whose gzip label on plain bytes would fail a response flow.
        if (!c.response)
            continue;
        SCOPED_TRACE(c.name);
        // The echo server answers /replay with the request's body as it is: a response of
        // these bytes, which the proxy records.
        const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Encoding: " +
                                  c.coding +
                                  "\r\nContent-Length: " + QByteArray::number(c.sent.size()) +
                                  "\r\n\r\n" + c.sent;
        // The query index keeps each path distinct, as in the request test.
        const auto flow = record(QStringLiteral("/replay?%1").arg(++index), answer, {});
        ASSERT_TRUE(flow && flow->response());
        const auto& response = *flow->response();
        ASSERT_EQ(response.body()->data().toHex(' '), c.body().toHex(' ')) << "recorded";

        const auto exported = tcpResponseText(response);
        ASSERT_TRUE(exported);
        const auto read = readRawResponse(*exported);
        ASSERT_TRUE(read);
        // The curl run has no --compressed option, so a still-coded body is compared as the export
        // framed it.
        EXPECT_EQ(read->body.toHex(' '), c.body().toHex(' '));
        const auto coding = headerOf(read->headers, "content-encoding");
        if (c.decoded) {
            EXPECT_FALSE(coding);
        } else {
            EXPECT_EQ(coding.value_or("(none)"), c.coding);
        }
        const auto shown = HTTPCodeGenerator().generate(response);
        ASSERT_TRUE(shown && shown->code.asAttributed());
        const QString text = shown->code.asAttributed()->text();
        // The view keeps the Content-Encoding line exactly when the body is still coded.
        EXPECT_EQ(text.contains(QStringLiteral("\r\nContent-Encoding: ") +
                                QString::fromLatin1(c.coding) + QStringLiteral("\r\n")),
                  !c.decoded)
            << text.toStdString();
    }
}
