/*
 * Checks that ProtocolHeadDetector, fed a stream piece by piece, answers after each piece whether
 * the bytes so far are still undecided, do begin, or cannot begin one of its table's heads, and
 * that it keeps every fed byte. The TCPLayer tests drive a layer with a recording client: an
 * opening the detector rejects disconnects the client once without writing anything. After that,
 * or after a close while still undecided, further input and closes change nothing.
 */
#include "proxy/LayerContext.h"
#include "proxy/ProtocolHeadDetector.h"
#include "proxy/TCPLayer.h"
#include "tests/support/EngineDoubles.h"

#include <gtest/gtest.h>

using namespace wendax;
using Result = ProtocolHeadDetector::DetectionResult;

namespace {

// heads points to a table that outlives the case; results must have one entry for each piece,
// since both are read by the same index.
struct DetectionCase {
    const char* name;
    const ProtocolHeadDetector::Heads* heads;
    QList<QByteArray> pieces;
    QList<Result> results; // one per piece
};

// With no heads every answer is no, even for empty input.
const ProtocolHeadDetector::Heads emptyTable;
// A single empty head is a prefix of anything, so even empty input is yes.
const ProtocolHeadDetector::Heads tableWithEmptyHead{QByteArray()};

} // namespace

TEST(ProtocolHeadDetector, AnswersForEverythingFedSoFar) {
    const auto& http = ProtocolHeadDetector::httpMethodHeads();
    const auto& tls = ProtocolHeadDetector::tlsRecordHeads();
    // The expected answers show that heads end with the space after the method, so a tab, a
    // further letter or lower case means no, while a prefix of some head stays undecided.
    const QList<DetectionCase> cases{
        {"method split after two bytes",
         &http,
         {"GE", "T / HTTP/1.1\r\n"},
         {Result::undecided, Result::yes}},
        {"every method", &http, {"CONNECT h:1 HTTP/1.1"}, {Result::yes}},
        {"longest head byte by byte",
         &http,
         {"O", "P", "T", "I", "O", "N", "S", " "},
         {Result::undecided, Result::undecided, Result::undecided, Result::undecided,
          Result::undecided, Result::undecided, Result::undecided, Result::yes}},
        {"lower-case method", &http, {"get / HTTP/1.1"}, {Result::no}},
        {"tab after method", &http, {"GET\t/"}, {Result::no}},
        {"further letter", &http, {"GETS /"}, {Result::no}},
        {"method outside the table", &http, {"PROPFIND / HTTP/1.1"}, {Result::no}},
        {"empty first piece", &http, {"", "P"}, {Result::undecided, Result::undecided}},
        {"TLS 1.0 record", &tls, {QByteArray("\x16\x03\x01\x02\x00", 5)}, {Result::yes}},
        {"TLS 1.3 record version", &tls, {QByteArray("\x16\x03\x04", 3)}, {Result::no}},
        {"TLS record split",
         &tls,
         {QByteArray("\x16", 1), QByteArray("\x03", 1), QByteArray("\x03\x00", 2)},
         {Result::undecided, Result::undecided, Result::yes}},
        {"HTTP in TLS table", &tls, {"GET /"}, {Result::no}},
        {"empty table", &emptyTable, {"", "GET "}, {Result::no, Result::no}},
        {"empty head", &tableWithEmptyHead, {"", "x"}, {Result::yes, Result::yes}},
    };
    for (const auto& c : cases) {
        // A fresh detector per case, since its answers cover everything fed to that one detector.
        ProtocolHeadDetector detector(*c.heads);
        for (qsizetype i = 0; i < c.pieces.size(); ++i)
            EXPECT_EQ(detector.feed(c.pieces[i]), c.results[i]) << c.name << " piece " << i;
        // fedData keeps every piece in order, also those fed after the answer was settled.
        EXPECT_EQ(detector.fedData(), c.pieces.join()) << c.name;
    }
}

TEST(TCPLayer, DirectStreamThatIsNotHttpIsClosedWithoutReply) {
    const QList<QByteArray> openings{
        "PROPFIND / HTTP/1.1\r\n\r\n",
        QByteArray("\x16\x03\x01\x00\x10", 5),
        "get / HTTP/1.1\r\n",
    };
    for (const QByteArray& opening : openings) {
        auto client = std::make_shared<test::RecordingIODelegate>();
        auto layer = TCPLayer::make(LayerContext{}, std::nullopt, false, client);
        layer->input(opening);
        // Each opening is rejected at once: one disconnect and no bytes written back.
        EXPECT_EQ(client->disconnects, 1) << opening.toHex().toStdString();
        EXPECT_TRUE(client->writes.isEmpty());
        // Finished: later bytes and the close are ignored.
        layer->input("GET / HTTP/1.1\r\n\r\n");
        layer->close(std::nullopt);
        EXPECT_EQ(client->disconnects, 1);
        EXPECT_TRUE(client->writes.isEmpty());
    }
}

TEST(TCPLayer, CloseWhileUndecidedTellsNobody) {
    auto client = std::make_shared<test::RecordingIODelegate>();
    auto layer = TCPLayer::make(LayerContext{}, std::nullopt, false, client);
    layer->input("GE");
    // Closing with an error before any answer, then finishing a valid head, must neither
    // disconnect nor write to the client.
    layer->close(LayerError(QStringLiteral("reset")));
    layer->input("T / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client->disconnects, 0);
    EXPECT_TRUE(client->writes.isEmpty());
}

TEST(TCPLayer, ReleasedWriteBackDelegateIsSkipped) {
    auto client = std::make_shared<test::RecordingIODelegate>();
    auto layer = TCPLayer::make(LayerContext{}, std::nullopt, false, client);
    // The test's only reference to the client goes before the layer rejects the opening, so the
    // rejection and the close run with no delegate left; the test passes by finishing.
    client.reset();
    layer->input("PROPFIND ");
    layer->close(std::nullopt);
}
