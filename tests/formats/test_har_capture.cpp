/*
 * Drives the real proxy with curl against loopback origins and checks that what it records
 * survives export and import. Before each test, the fixture builds a scratch core in a temporary
 * home, starts its proxy and a python3 origin, and routes every curl call through the proxy port.
 * recordMixedCapture sends seventeen requests in a fixed order and waits until the store holds
 * each one finished, so tests may address flows by index. The captured flows are written as HAR or
 * as a session file, validated, read back and compared field by field with expectSameFlow. Two
 * further tests cover a refused connection and a decrypted HTTPS exchange.
 */
#include "Core/SessionConversion.h"
#include "Core/SessionFile.h"
#include "app/DorvaneCore.h"
#include "app/Settings.h"
#include "formats/HARCoding.h"
#include "formats/HARExport.h"
#include "formats/HARImport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HarValidator.h"
#include "tests/support/Peers.h"
#include "tests/support/ScratchCore.h"
#include "tls/CertificateAuthority.h"
#include "tls/PrivateKey.h"
#include "tls/X509Certificate.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace wendax;
using Version = HTTPArchive::ExportOptions::Version;
using Binary = HTTPArchive::ExportOptions::BinaryOption;

namespace {

// Traffic recorded by the running proxy from curl and a real origin, all on loopback.
class HARCapture : public ::testing::Test {
protected:
    QTemporaryDir home;
    // HOME as it was when the fixture was constructed; TearDown writes it back so a value set
    // during one test does not carry into the next.
    QByteArray savedHome = qgetenv("HOME");
    std::unique_ptr<Settings> settings;
    std::unique_ptr<DorvaneCore> core;
    std::unique_ptr<test::Peer> origin;
    // Filled by startOrigin with the port the origin bound; a value still zero after SetUp means
    // the origin never reported one.
    quint16 originPort = 0;

    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // The scratch core keeps its state under the temporary home, and this call fills settings
        // with the object the core reads, which the HTTPS test changes later.
        core = test::makeScratchCore(home, settings);
        core->startProxy();
        // Every later curl call needs a listening proxy, so the test stops here if there is none.
        ASSERT_TRUE(core->proxyStatus().isListening());
        origin = std::make_unique<test::Peer>(test::startOrigin(&originPort));
        ASSERT_NE(originPort, 0) << "python3 origin did not start";
    }
    void TearDown() override {
        // The core is destroyed before the origin peer, and HOME is restored only after the core
        // that ran under the temporary home is gone.
        core.reset();
        origin.reset();
        qputenv("HOME", savedHome);
    }

    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(originPort).arg(QLatin1String(path));
    }
    void curl(QStringList arguments) {
        // listeningState() is read without a check because SetUp has already asserted that the
        // proxy listens.
        const quint16 proxy = core->proxyStatus().listeningState()->port;
        arguments.prepend(QStringLiteral("http://127.0.0.1:%1").arg(proxy));
        arguments.prepend(QStringLiteral("-x"));
        const auto result = test::runCurl(arguments);
        // A non-zero exit records a failure with curl's error output but does not stop the test. A
        // request that is meant to fail must therefore go through test::runCurl directly.
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    }
    QString writeFile(const char* name, const QByteArray& bytes) {
        QFile file(home.filePath(name));
        // The QFile closes when it leaves scope, so the bytes are on disk before the returned
        // absolute path is handed to curl.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // Every kind of body and exchange, recorded: 17 finished flows, in this order.
    QList<std::shared_ptr<Flow>> recordMixedCapture() {
        // All 256 byte values, 0 through 255, so the echoed body has no text form, which the first
        // test asserts.
        QByteArray binary;
        for (int i = 0; i < 256; ++i)
            binary += char(i);
        const QString binaryFile = writeFile("binary.bin", binary);
        const QByteArray png = QByteArray::fromHex(
            "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c494441"
            "5408d763f8cfc0000003010100c9fe92ef0000000049454e44ae426082");
        const QString pngFile = writeFile("logo.png", png);
        // Builds the curl arguments that set a single Content-Type header.
        const auto text = [](const char* type) {
            return QStringList{"-H", QStringLiteral("Content-Type: ") + QLatin1String(type)};
        };
        // Writes the bytes to a file and posts them to /echo with --data-binary @file. That option
        // sends the file's bytes unchanged, NUL bytes included.
        const auto post = [&](const char* type, const char* name, const QByteArray& bytes) {
            curl(text(type) +
                 QStringList{"--data-binary", "@" + writeFile(name, bytes), url("/echo")});
        };
        // Flow 0 of 17. The order of these calls is the order of the flows, and the tests address
        // flows[3], flows[16] and entries 1, 5 and 16 by that position.
        curl({url("/echo?x=1&y")});
        // Flow 1: a form body with three fields, one of them without a value, which the export
        // turns into three postData params.
        curl({"-d", "a=1&b=%20x&c", url("/echo")});
        curl(text("text/plain; charset=utf-8") +
             QStringList{"--data-binary", "Grüße, café", url("/echo")});
        // Flow 3: the all-bytes file, echoed back as a body with bytes but no string form.
        curl(text("application/octet-stream") +
             QStringList{"--data-binary", "@" + binaryFile, url("/echo")});
        curl({url("/cookies")});
        // Flow 5: its exported response carries redirectURL "/echo".
        curl({url("/redirect")});
        curl({url("/missing")});
        // Flow 7 asks for gzip and discards the output, since only the recorded flow matters.
        curl({"-H", "Accept-Encoding: gzip", "-o", "/dev/null", url("/gzip")});
        curl({url("/status/204")});
        // Flow 9: a multipart upload of the PNG file next to a UTF-8 text field.
        curl({"-F", "f=@" + pngFile + ";type=image/png", "-F", "n=café", url("/echo")});
        // Flows 10 to 12 carry bytes that are not UTF-8: one declared as ISO-8859-1, one with no
        // charset, one declared as GBK. Together with flows 3 and 9, these are the five that the
        // binary option decides on.
        post("text/plain; charset=iso-8859-1", "latin1.txt",
             "Gr\xFC\xDF"
             "e aus K\xF6ln");
        post("text/plain", "latin1-untyped.txt", "caf\xE9");
        post("text/plain; charset=gbk", "gbk.txt", "\xD6\xD0\xCE\xC4 ok");
        // Flow 13: the explicit length 10 keeps the NUL byte and everything after it, which a
        // plain C string would cut off.
        post("text/plain", "nul.txt", QByteArray("a\0b caf\xC3\xA9", 10));
        // Flow 14: the JSON number is above the signed 64-bit maximum, so only a byte-exact body
        // compares equal after the round trip.
        post("application/json", "item.json",
             "{\"name\":\"caf\xC3\xA9\",\"n\":12345678901234567890}");
        // Flow 15: a POST with an empty body.
        curl({"-X", "POST", "--data-binary", "", url("/echo")});
        curl({"-o", "/dev/null", url("/video?size=12582912")}); // streamed to the client
        // flows refers to the store's live list, which fills as the proxy records. It is polled
        // until all 17 are present and each has reached responseEnd, and the return then copies it
        // out.
        const auto& flows = core->store()->flows();
        EXPECT_TRUE(test::waitUntil(
            [&] {
                return flows.size() == 17 &&
                       std::all_of(flows.begin(), flows.end(), [](const auto& f) {
                           return f->status() == Flow::Status::responseEnd;
                       });
            },
            30000))
            << flows.size();
        return flows;
    }
};

// Both messages of two flows, compared in every field the files keep (dates to the millisecond
// HAR keeps).
void expectSameFlow(const Flow& a, const Flow& b) {
    // Every failure below is labelled with the method and URL of the first flow.
    SCOPED_TRACE(a.request()->method().toStdString() + " " +
                 a.request()->urlString().toStdString());
    EXPECT_EQ(b.request()->method(), a.request()->method());
    EXPECT_EQ(b.request()->urlString(), a.request()->urlString());
    EXPECT_EQ(b.status(), a.status());
    // Requests are compared with requests and responses with responses. Both flows must have a
    // response, because response() is used here without a check.
    for (const auto& [x, y] : {std::pair<const FlowHttpMessage*, const FlowHttpMessage*>{
                                   a.request().get(), b.request().get()},
                               {a.response().get(), b.response().get()}}) {
        EXPECT_EQ(y->headers(), x->headers());
        // Bodies compare as space-separated hex so that a failure shows the differing bytes. The
        // string form is compared separately, because a body can have bytes but no text.
        EXPECT_EQ(y->body()->data().toHex(' '), x->body()->data().toHex(' '));
        EXPECT_EQ(y->body()->string(), x->body()->string());
        // streamedBody() is a shared marker: a streamed message points at it and keeps only the
        // count of bytes it passed on, so that count is the only body data left to compare.
        EXPECT_EQ(y->body() == FlowBody::streamedBody(), x->body() == FlowBody::streamedBody());
        if (x->body() == FlowBody::streamedBody()) {
            EXPECT_EQ(y->countOfTransmittedBodyBytes(), x->countOfTransmittedBodyBytes());
        }
    }
    EXPECT_EQ(b.response()->statusCode(), a.response()->statusCode());
    for (const auto& [x, y] : {std::pair{a.request()->startDate(), b.request()->startDate()},
                               std::pair{a.request()->endDate(), b.request()->endDate()},
                               std::pair{a.response()->headDate(), b.response()->headDate()},
                               std::pair{a.response()->endDate(), b.response()->endDate()}}) {
        // A date present on one side only fails at once, since the comparison below would
        // otherwise dereference an empty value.
        ASSERT_EQ(bool(x), bool(y));
        if (x) {
            EXPECT_NEAR(x->unixSeconds(), y->unixSeconds(), 0.001); // whole milliseconds
        }
    }
}

TEST_F(HARCapture, RecordedTrafficExportsValidAndImportsEqual) {
    // Seventeen flows are exported under three options, and the fullest export is validated and
    // spot-checked. It is then written to a file, loaded and compared flow by flow.
    const auto flows = recordMixedCapture();
    ASSERT_EQ(flows.size(), 17);
    const auto binaryFlow = flows[3];
    // string() is empty because no charset decodes the all-bytes echo.
    ASSERT_FALSE(binaryFlow->response()->body()->string()) << "the echo holds every byte";
    const auto streamed = flows[16];
    ASSERT_EQ(streamed->response()->body(), FlowBody::streamedBody());
    // The streamed flow keeps no bytes, only the count it passed to the client.
    ASSERT_EQ(streamed->response()->countOfTransmittedBodyBytes(), 12582912);

    // Only the responses without a text form depend on the options: the echoes (typed
    // text/plain, no charset) of the binary body, the PNG upload and the three non-UTF-8 texts.
    for (const auto& [version, count] :
         {std::pair{Version::v1_1(), 12u}, std::pair{Version::v1_2(Binary::exclude), 12u},
          std::pair{Version::v1_2(Binary::include), 17u}})
        EXPECT_EQ(archiveFromFlows(flows, {version}).log.entries.size(), count);

    // Only this option keeps all 17 entries, so the entry indices below match the flow order of
    // recordMixedCapture.
    const HTTPArchive archive = archiveFromFlows(flows, {Version::v1_2(Binary::include)});
    const auto bytes = harJSONEncoder().encode(archive);
    ASSERT_TRUE(bytes) << bytes.error().message().toStdString();
    EXPECT_EQ(test::harValidatorVerdict(*bytes), "valid");
    for (const auto& entry : archive.log.entries) {
        // Every exported entry here must carry a start date and a non-negative time.
        ASSERT_TRUE(entry.startedDateTime->isSome());
        EXPECT_GE(entry.time->value(), 0);
    }
    EXPECT_EQ(archive.log.entries[5].response->redirectURL, "/echo");
    // Flow 1 posted "a=1&b=%20x&c", which splits into three params.
    EXPECT_EQ(archive.log.entries[1].request.postData->params->size(), 3u);
    // The streamed response holds no bytes, yet its bodySize reports all 12582912 it passed on.
    EXPECT_EQ(archive.log.entries[16].response->bodySize, 12582912);

    // Back in through a file, as a user would open it: every byte of every body.
    const QString harFile = writeFile("capture.har", *bytes);
    const auto loaded = loadHTTPArchive(harFile);
    ASSERT_TRUE(loaded) << describe(loaded.error()).toStdString();
    // Entries turn back into flows in the same order, which the index-by-index comparison relies
    // on.
    const auto imported = flowsFromHAREntries(loaded->log.entries);
    ASSERT_EQ(imported.size(), flows.size());
    for (qsizetype i = 0; i < flows.size(); ++i)
        expectSameFlow(*flows[i], *imported[i]);
}

// The same capture saved as a session file and opened again.
TEST_F(HARCapture, RecordedTrafficSurvivesASessionFile) {
    const auto flows = recordMixedCapture();
    ASSERT_EQ(flows.size(), 17);
    WendaxSession session;
    // The flow list of a session is optional and must be made present before anything is appended.
    session.flows.emplace();
    for (const auto& flow : flows)
        session.flows->append(sessionFlowFromFlow(*flow));
    const QString file = home.filePath("capture.wdss");
    ASSERT_TRUE(saveSession(session, file));
    const auto loaded = loadSession(file);
    ASSERT_TRUE(loaded) << describe(loaded.error()).toStdString();
    const auto reopened = flowsFromSession(*loaded);
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->size(), flows.size());
    for (qsizetype i = 0; i < flows.size(); ++i) {
        expectSameFlow(*flows[i], *reopened->at(i));
        // Beyond the millisecond check in expectSameFlow, the session file must keep the dates
        // exactly.
        EXPECT_EQ(reopened->at(i)->request()->startDate(), flows[i]->request()->startDate());
        EXPECT_EQ(reopened->at(i)->response()->endDate(), flows[i]->response()->endDate());
    }
    // Exported from the reopened flows, the streamed response still has its size.
    const auto entries = archiveFromFlows(*reopened, {Version::v1_2(Binary::include)}).log.entries;
    // Index 16 is the streamed flow: its byte count travels through the session and still reaches
    // the HAR bodySize.
    EXPECT_EQ(entries.at(16).response->bodySize, 12582912);
}

// A connection the origin refuses leaves a flow with an error and no response; the file
// holding it must still validate.
TEST_F(HARCapture, RefusedConnectionExportsValid) {
    quint16 closedPort = 0;
    {
        // Listening on port 0 lets the system pick a free port. Closing the probe at the end of
        // the block leaves that port with no listener, so the proxy's connection to it is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const quint16 proxy = core->proxyStatus().listeningState()->port;
    // Called directly rather than through curl(), whose exit-code check would fail for this
    // request.
    test::runCurl({QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(proxy),
                   QStringLiteral("http://127.0.0.1:%1/refused").arg(closedPort)});
    // A normal second flow, so the export holds one failed entry and one finished entry.
    curl({url("/echo")});
    const auto& flows = core->store()->flows();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The first flow counts only once it carries an error; the second must have finished.
            return flows.size() == 2 && flows[0]->error() &&
                   flows[1]->status() == Flow::Status::responseEnd;
        },
        30000));
    ASSERT_FALSE(flows[0]->response());

    // Both versions keep both entries, the error flow included, and each file must pass the
    // validator although one entry has no response to write.
    for (const Version version : {Version::v1_1(), Version::v1_2(Binary::include)}) {
        const HTTPArchive archive = archiveFromFlows(flows, {version});
        ASSERT_EQ(archive.log.entries.size(), 2u);
        const auto bytes = harJSONEncoder().encode(archive);
        ASSERT_TRUE(bytes) << bytes.error().message().toStdString();
        EXPECT_EQ(test::harValidatorVerdict(*bytes), "valid");
    }
}

// A decrypted HTTPS exchange is exported with its absolute https URL and reads back the same.
TEST_F(HARCapture, DecryptedHttpsExportsWithItsURL) {
    // The proxy is stopped, the setting changed, and the proxy started again, so the listening
    // proxy runs with upstream verification off.
    core->stopProxy();
    settings->setValue(SettingsKeys::proxyVerifyUpstreamCert, false); // the origin's CA is ours
    core->startProxy();
    ASSERT_TRUE(core->proxyStatus().isListening());

    // A separate CA signs a leaf for localhost that the HTTPS origin presents to the proxy.
    const auto originCA = makeCACertificate(QStringLiteral("Origin CA"), QStringLiteral("Origin"));
    ASSERT_TRUE(originCA);
    const auto leaf = makeLeafCertificate(QStringLiteral("localhost"), *originCA);
    ASSERT_TRUE(leaf);
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(home.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString cert = write("origin-cert.pem", leaf->cert->pemData().value());
    const QString key = write("origin-key.pem", leaf->key->pemData().value());
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(QStringLiteral(WENDAX_SOURCE_DIR));
    // The node origin serves TLS with the leaf and key and prints its port as its first line of
    // output.
    process->start("node", {WENDAX_SOURCE_DIR "/tests/data/tls/https_origin.js", cert, key});
    ASSERT_TRUE(process->waitForStarted(10000) && process->waitForReadyRead(10000));
    // toUInt gives 0 for text that is not a number, which the check below catches after the
    // process has been moved into a Peer.
    const quint16 port = quint16(process->readLine().trimmed().toUInt());
    test::Peer httpsOrigin(std::move(process));
    ASSERT_NE(port, 0);

    // curl checks the certificate the proxy shows for localhost against the proxy's own CA, whose
    // certificate is written out here as curl's trust file.
    const auto loaded = loadCA();
    ASSERT_TRUE(loaded && *loaded);
    const QString trust = write("wendax-ca.pem", (*loaded)->pair.cert->pemData().value());
    const QString target = QStringLiteral("https://localhost:%1/secret?q=1&r").arg(port);
    curl({"--cacert", trust, target});
    const auto& flows = core->store()->flows();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Only the last flow is taken, and only once it has exactly this URL and has finished.
            return !flows.isEmpty() && flows.back()->request()->urlString() == target &&
                   flows.back()->status() == Flow::Status::responseEnd;
        },
        30000));

    const HTTPArchive archive = archiveFromFlows({flows.back()}, {Version::v1_1()});
    ASSERT_EQ(archive.log.entries.size(), 1u);
    const auto& request = archive.log.entries[0].request;
    EXPECT_EQ(request.url, target);
    // The "r" item has no "=", so it becomes a name with an empty value.
    EXPECT_EQ(request.queryString, (std::vector<HTTPArchive::Log::Entry::Request::QueryStringItem>{
                                       {"q", "1"}, {"r", ""}}));
    EXPECT_EQ(archive.log.entries[0].response->content->text, "origin GET /secret?q=1&r");
    const auto bytes = harJSONEncoder().encode(archive);
    ASSERT_TRUE(bytes);
    // Decoded from memory rather than from a file. The imported request's host is then checked to
    // come from the absolute URL.
    const auto decoded = harJSONDecoder().decode(*bytes);
    ASSERT_TRUE(decoded);
    const auto imported = flowsFromHAREntries(decoded->log.entries);
    ASSERT_EQ(imported.size(), 1);
    EXPECT_EQ(imported[0]->request()->urlString(), target);
    EXPECT_EQ(imported[0]->request()->host(), "localhost");
    EXPECT_EQ(imported[0]->response()->body()->data(), "origin GET /secret?q=1&r");
}

} // namespace
