/*
 * Tests for converting between live Flow objects and session records, through the JSON text and
 * session files, and for importing session files into a FlowStore. Helpers build a sample POST
 * flow whose response body a test chooses. throughJSON takes a flow to a record, to JSON text and
 * back, checking each step on the way. Rebuilt flows carry id -1. Import gives each flow a fresh
 * positive id from the store, and when any part of a file fails it adds no flow and leaves
 * lastFlowId unchanged.
 */
#include "Core/ContentCoding.h"
#include "Core/FlowStore.h"
#include "Core/SessionConversion.h"
#include "Core/SessionFile.h"
#include "Core/SessionImport.h"
#include "Core/SessionJSONDecoder.h"
#include "Core/SessionJSONEncoder.h"
#include "tests/support/JsonText.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace wendax;

namespace {

using Session = WendaxSession;
using Record = Session::Flow;
using BodyRecord = Record::HttpMessage::Body;
using WebSocketRecord = Record::HttpResponse::WebSocket;

// Fixture directory in the source tree; the valid and invalid subfolders hold the hand-written
// session files.
const QString fixtures = QStringLiteral(WENDAX_SOURCE_DIR "/tests/data/session/");

// append keeps the pairs in order and keeps repeated names, which the Cookie pair in
// flowWithResponse relies on.
HttpHeaderCollection headers(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    HttpHeaderCollection collection;
    for (const auto& [name, value] : pairs)
        collection.append(name, value);
    return collection;
}

// ADD_FAILURE does not stop the test, so a failed conversion returns null and each caller asserts
// on the result before using it.
std::shared_ptr<Flow> rebuild(const Record& record) {
    auto flow = flowFromSessionFlow(record);
    if (!flow) {
        ADD_FAILURE() << describe(flow.error()).toStdString();
        return nullptr;
    }
    return std::move(flow).value();
}

// Live flow to record, through the JSON text, and back to a live flow.
std::shared_ptr<Flow> throughJSON(const Flow& flow) {
    // The decoded session must equal the one encoded, so the JSON step loses nothing before the
    // record is rebuilt.
    Session session;
    session.flows = QList<Record>{sessionFlowFromFlow(flow)};
    const auto written = sessionJSONEncoder().encode(session);
    EXPECT_TRUE(written.hasValue());
    const auto read = sessionJSONDecoder().decode(written.value());
    EXPECT_TRUE(read.hasValue());
    EXPECT_EQ(read.value(), session);
    return rebuild(read.value().flows->at(0));
}

// The request has a query, two Cookie headers and a JSON body. Its dates use fractions such as
// .125 and .25, which a double holds exactly. The body factory receives the response so that a
// normal body can be made with it as owner.
std::shared_ptr<Flow> flowWithResponse(std::shared_ptr<FlowBody> (*body)(Flow::HttpResponse&)) {
    auto request = Flow::HttpRequest::make("https://api.test/v1/items?page=2", "POST",
                                           headers({{"Host", "api.test"},
                                                    {"Content-Type", "application/json"},
                                                    {"Cookie", "a=1"},
                                                    {"Cookie", "b=2"}}),
                                           "HTTP/1.1");
    // The original gets id 7; copies come back with -1.
    auto flow = Flow::make(7, request);
    request->setBody(FlowBody::make(R"({"name":"x"})", request.get()));
    request->setStartDate(Date{786000000.125});
    request->setEndDate(Date{786000000.25});
    auto response = Flow::HttpResponse::make(
        201, headers({{"Content-Type", "application/json; charset=utf-8"}}), "Created", "HTTP/1.1");
    flow->setResponse(response);
    response->setBody(body(*response));
    response->setHeadDate(Date{786000001.5});
    response->setEndDate(Date{786000002});
    return flow;
}

} // namespace

// Each kind of body comes back as the same kind; the shared markers as the very same objects. A
// streamed body, whose bytes are not kept, keeps how many went through.
TEST(SessionConversion, EveryBodyKindSurvivesARoundTrip) {
    // Captureless lambdas convert to the plain function pointer the helper takes.
    struct Case {
        const char* name;
        std::shared_ptr<FlowBody> (*body)(Flow::HttpResponse&);
        BodyRecord::Type storedAs;
    };
    const Case cases[] = {
        {"normal", [](Flow::HttpResponse& r) { return FlowBody::make(R"({"id":3})", &r); },
         BodyRecord::Type::normal},
        {"empty normal", [](Flow::HttpResponse& r) { return FlowBody::make({}, &r); },
         BodyRecord::Type::normal},
        {"streamed", [](Flow::HttpResponse&) { return FlowBody::streamedBody(); },
         BodyRecord::Type::streamed},
        {"upgraded", [](Flow::HttpResponse&) { return FlowBody::upgradedBody(); },
         BodyRecord::Type::upgraded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto original = flowWithResponse(c.body);
        // 12582912 bytes is 12 MiB. Only the streamed body keeps this count through the round
        // trip; the other kinds come back with 0.
        original->response()->setCountOfTransmittedBodyBytes(12582912);
        const Record record = sessionFlowFromFlow(*original);
        ASSERT_TRUE(record.response && record.response->message.body);
        EXPECT_EQ(record.response->message.body->type, c.storedAs);
        const bool streamed = c.storedAs == BodyRecord::Type::streamed;

        const auto copy = throughJSON(*original);
        ASSERT_TRUE(copy && copy->response());
        EXPECT_EQ(copy->id(), -1);
        // The copy converts back to the very record the original gave.
        EXPECT_EQ(sessionFlowFromFlow(*copy), record);
        const auto& body = copy->response()->body();
        ASSERT_TRUE(body);
        // Streamed and upgraded bodies come back as the shared marker objects themselves, compared
        // by pointer; a normal body comes back as its own object holding the same bytes.
        switch (c.storedAs) {
        case BodyRecord::Type::streamed:
            EXPECT_EQ(body, FlowBody::streamedBody());
            break;
        case BodyRecord::Type::upgraded:
            EXPECT_EQ(body, FlowBody::upgradedBody());
            break;
        case BodyRecord::Type::normal:
            EXPECT_FALSE(body->isSharedMarker());
            EXPECT_EQ(body->data(), original->response()->body()->data());
            break;
        }
        EXPECT_EQ(copy->response()->countOfTransmittedBodyBytes(), streamed ? 12582912 : 0);
        // Every kind finishes as a completed response.
        EXPECT_EQ(copy->status(), Flow::Status::responseEnd);
    }
}

// Whether a body is still in the coding its headers name is kept with the body where they name
// one; a file without it is read as the proxy records such a body (only a gzip or deflate
// coding alone is undone).
TEST(SessionConversion, ABodyKeepsWhetherItIsStillCoded) {
    // recorded is handed to FlowBody::make as the body's own claim; when it is absent, the body is
    // taken as the proxy records it. kept is the keepsContentCoding the body is expected to
    // report.
    const struct {
        const char* name;
        const char* coding;           // none: no Content-Encoding
        std::optional<bool> recorded; // none: as the proxy records it
        bool kept;
    } cases[] = {
        {"gzip undone", "gzip", std::nullopt, false},
        {"gzip that did not inflate", "gzip", true, true},
        {"br", "br", std::nullopt, true},
        {"stacked", "gzip, gzip", std::nullopt, true},
        {"identity", "identity", std::nullopt, false},
        {"none", nullptr, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpHeaderCollection head = headers({{"Content-Type", "text/plain"}});
        if (c.coding)
            head.append("Content-Encoding", c.coding);
        auto request = Flow::HttpRequest::make("http://a.test/", "POST", head, "HTTP/1.1");
        auto flow = Flow::make(1, request);
        request->setBody(FlowBody::make("plain", request.get(), c.recorded));
        ASSERT_EQ(request->body()->keepsContentCoding(), c.kept);

        Record record = sessionFlowFromFlow(*flow);
        // The record stores the flag only where the headers name a coding; otherwise the member is
        // absent.
        EXPECT_EQ(record.request.message.body->keepsContentCoding,
                  namesContentCoding(head) ? std::optional(c.kept) : std::nullopt);
        const auto copy = throughJSON(*flow);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->request()->body()->keepsContentCoding(), c.kept);

        // With the flag removed, the rebuilt value is derived from the headers alone. The gzip
        // body that did not inflate therefore comes back as not coded, while br comes back as
        // coded.
        record.request.message.body->keepsContentCoding.reset(); // a file written before
        const auto older = rebuild(record);
        ASSERT_TRUE(older);
        EXPECT_EQ(older->request()->body()->keepsContentCoding(),
                  namesContentCoding(head) && !undoneContentCoding(HttpMessageType::Request, head));
    }
}

// What the model derives is derived again: URL parts, head sizes, decoded bodies, version.
TEST(SessionConversion, RebuiltFlowsDeriveWhatIsNotStored) {
    // None of the values checked below is stored in the record apart from the headers, bodies,
    // dates and version; the rest is worked out again when the flow is rebuilt.
    const auto original =
        flowWithResponse([](Flow::HttpResponse& r) { return FlowBody::make(R"({"id":3})", &r); });
    const auto copy = throughJSON(*original);
    ASSERT_TRUE(copy);
    const Flow::HttpRequest& request = *copy->request();
    EXPECT_EQ(request.urlString(), QStringLiteral("https://api.test/v1/items?page=2"));
    EXPECT_EQ(request.host(), QStringLiteral("api.test"));
    EXPECT_EQ(request.path(), QStringLiteral("/v1/items"));
    // The head size is counted again from the rebuilt head and matches the original's.
    EXPECT_EQ(request.headSize(), original->request()->headSize());
    EXPECT_EQ(request.headers(), original->request()->headers());
    EXPECT_EQ(request.headerLines(), original->request()->headerLines());
    EXPECT_EQ(request.startDate(), Date{786000000.125});
    ASSERT_TRUE(request.body()->json());
    EXPECT_EQ(test::compactJSON(*request.body()->json()), R"({"name":"x"})");

    const Flow::HttpResponse& response = *copy->response();
    EXPECT_EQ(response.statusCode(), 201u);
    EXPECT_EQ(response.reason(), QStringLiteral("Created"));
    EXPECT_EQ(response.headSize(), original->response()->headSize());
    EXPECT_EQ(response.body()->string(), QStringLiteral(R"({"id":3})"));
    EXPECT_TRUE(response.body()->json());
    EXPECT_EQ(response.headDate(), Date{786000001.5});
    EXPECT_EQ(response.endDate(), Date{786000002});
    // The rebuilt response points back at the rebuilt flow, not at the original.
    EXPECT_EQ(response.flow(), copy);
    EXPECT_EQ(copy->httpVersion(), QStringLiteral("HTTP/1.1"));
    EXPECT_EQ(response.countOfTransmittedBodyBytes(), 0);
    EXPECT_FALSE(response.streaming());
}

// The MIME type guessed from the URL governs how a stored body is decoded.
TEST(SessionConversion, ResponseBodiesAreDecodedAfterTheMimeGuess) {
    // A minimal record: no headers at all, the request path given as an absolute URL, and a body
    // stored as plain text.
    Record record;
    record.request.message.httpVersion = "HTTP/1.1";
    record.request.method = "GET";
    record.request.path = "http://h.test/data.json";
    record.response.emplace();
    record.response->message.httpVersion = "HTTP/1.0";
    record.response->message.body = BodyRecord{BodyRecord::Type::normal, "[1,2]", std::nullopt};
    record.response->status = 200;
    record.response->reason = "OK";
    const auto flow = rebuild(record);
    ASSERT_TRUE(flow);
    // With no Content-Type, the .json extension of the URL gives the MIME type, and the body is
    // then parsed as a JSON array.
    EXPECT_EQ(flow->response()->mime(), QStringLiteral("application/json"));
    ASSERT_TRUE(flow->response()->body()->json());
    EXPECT_EQ(flow->response()->body()->json()->kind(0), JsonDocument::Kind::array);
    // The request says HTTP/1.1, but the flow reports the response's HTTP/1.0.
    EXPECT_EQ(flow->httpVersion(), QStringLiteral("HTTP/1.0"));
    // No head date is stored, so none is derived.
    EXPECT_FALSE(flow->response()->headDate());
}

// Covers text and binary messages from each sender, an empty text message, and close messages with
// and without a reason.
TEST(SessionConversion, WebSocketRecordsAndBothSendersRoundTrip) {
    auto request = Flow::HttpRequest::make("wss://ws.test/chat", "GET",
                                           headers({{"Upgrade", "websocket"}}), "HTTP/1.1");
    auto flow = Flow::make(3, request);
    auto response =
        Flow::HttpResponse::make(101, headers({{"Upgrade", "websocket"}}), "Switching protocols",
                                 "HTTP/1.1", std::make_shared<Flow::WebSocket>());
    flow->setResponse(response);
    response->appendWebSocketMessage(
        {QStringLiteral("hello \u00e9"), Flow::WebSocket::Sender::client, Date{10.5}});
    // The explicit length of 3 keeps the NUL byte, which would otherwise end the literal.
    response->appendWebSocketMessage(
        {QByteArray("\x00\xff\x10", 3), Flow::WebSocket::Sender::server, Date{11}});
    response->appendWebSocketMessage({QString(), Flow::WebSocket::Sender::server, Date{12}});
    // Before a close message the rebuilt flow stops at the webSocket status.
    EXPECT_EQ(throughJSON(*flow)->status(), Flow::Status::webSocket);

    response->setWebSocketCloseMessage(Flow::WebSocket::CloseMessage{
        Date{13.25}, {1001, QStringLiteral("going away")}, Flow::WebSocket::Sender::client});
    const auto copy = throughJSON(*flow);
    ASSERT_TRUE(copy && copy->response() && copy->response()->webSocket());
    EXPECT_EQ(copy->status(), Flow::Status::webSocketClose);
    // An upgraded exchange gets the shared upgraded marker as its response body.
    EXPECT_EQ(copy->response()->body(), FlowBody::upgradedBody());
    const Flow::WebSocket& socket = *copy->response()->webSocket();
    EXPECT_EQ(socket.messages(), response->webSocket()->messages());
    EXPECT_EQ(socket.closeMessage(), response->webSocket()->closeMessage());

    // A close without a reason stays without one.
    response->setWebSocketCloseMessage(Flow::WebSocket::CloseMessage{
        Date{14}, {1006, std::nullopt}, Flow::WebSocket::Sender::server});
    EXPECT_EQ(throughJSON(*flow)->response()->webSocket()->closeMessage(),
              response->webSocket()->closeMessage());
}

TEST(SessionConversion, MissingWebSocketContentFailsTheWholeFlow) {
    // Builds a socket record with a valid first text message and a second message whose type and
    // content members the caller chooses.
    const auto stored = [](WebSocketRecord::Message::Type type, std::optional<QString> text,
                           std::optional<QByteArray> binary) {
        Record record;
        record.request.message.httpVersion = "HTTP/1.1";
        record.request.method = "GET";
        record.request.path = "ws://h.test/";
        record.response.emplace();
        record.response->status = 101;
        record.response->webSocket.emplace();
        record.response->webSocket->messages = {
            {WebSocketRecord::Message::Type::text, "first", {}, {}, 1},
            {type, text, binary, WebSocketRecord::Sender::server, 2}};
        return record;
    };
    using Type = WebSocketRecord::Message::Type;
    // The three failures are a binary message with only text, a text message with only bytes, and
    // a text message with neither.
    for (const Record& record :
         {stored(Type::binary, "text only", std::nullopt), stored(Type::text, std::nullopt, "AB"),
          stored(Type::text, std::nullopt, std::nullopt)}) {
        const auto flow = flowFromSessionFlow(record);
        ASSERT_FALSE(flow.hasValue());
        EXPECT_EQ(flow.error(), Session::DecodingError::webSocketMessageContentMissed);

        Session session;
        // The fine flow comes first, yet the whole session fails, so flowsFromSession returns no
        // partial list.
        session.flows = QList<Record>{stored(Type::text, "fine", {}), record};
        const auto all = flowsFromSession(session);
        ASSERT_FALSE(all.hasValue());
    }

    // With both members the type decides; a record without a body ends without one.
    const auto flow = rebuild(stored(Type::text, "words", QByteArray("bytes")));
    ASSERT_TRUE(flow);
    const auto& content = flow->response()->webSocket()->messages().at(1).content;
    EXPECT_EQ(std::get<QString>(content), QStringLiteral("words"));
    EXPECT_FALSE(flow->response()->body());
    EXPECT_EQ(flow->status(), Flow::Status::webSocket);
}

TEST(SessionConversion, OriginsAndErrors) {
    // A flow with only a request head and an error, no origin, no response and no body.
    auto live = Flow::make(1, Flow::HttpRequest::make("http://h.test/", "GET", {}, "HTTP/1.1"));
    live->setError(QStringLiteral("Timeout()"));
    const Record liveRecord = sessionFlowFromFlow(*live);
    EXPECT_FALSE(liveRecord.originFileName);
    EXPECT_FALSE(liveRecord.response);
    EXPECT_FALSE(liveRecord.request.message.body);
    const auto liveCopy = rebuild(liveRecord);
    EXPECT_FALSE(liveCopy->origin());
    EXPECT_FALSE(liveCopy->response());
    EXPECT_EQ(liveCopy->error(), QStringLiteral("Timeout()"));
    // The error text is kept, and the flow stays at requestHeaders.
    EXPECT_EQ(liveCopy->status(), Flow::Status::requestHeaders);

    live->setOrigin(Flow::Origin::imported(QStringLiteral("capture.har")));
    const auto imported = throughJSON(*live);
    EXPECT_EQ(imported->origin(), Flow::Origin::imported(QStringLiteral("capture.har")));
    // An imported origin keeps its file name through the file, and the flow then reports itself as
    // imported.
    EXPECT_EQ(imported->isImportedBoolString(), QStringLiteral("true"));

    // Restored flows get their origin from the caller again, not from the file.
    live->setOrigin(Flow::Origin::autosavedSession());
    // An autosaved-session origin is not written to the record, so the copy comes back with no
    // origin.
    EXPECT_FALSE(sessionFlowFromFlow(*live).originFileName);
    EXPECT_FALSE(throughJSON(*live)->origin());
}

// Header bytes are stored as text; bytes that are not UTF-8 are kept as Latin-1 characters
// rather than replaced.
TEST(SessionConversion, HeadersKeepOrderDuplicatesAndEveryByte) {
    // The items contain two Set-Cookie headers differing only in case, a UTF-8 value, a value
    // holding the byte 0xE9 that is not valid UTF-8, and an empty value.
    const QList<HttpHeaderItem> items = {
        {"Set-Cookie", "a=1"},
        {"set-cookie", "b=2"},
        {"X-Name", "caf\xc3\xa9"},
        {"Content-Disposition", "attachment; filename=\"r\xe9sum\xe9\""},
        {"Empty", ""}};
    const auto records = sessionHeadersFromHeaders(items);
    ASSERT_EQ(records.size(), items.size());
    // The case of a header name is kept as written.
    EXPECT_EQ(records[1].field, QStringLiteral("set-cookie"));
    EXPECT_EQ(records[2].value, QStringLiteral("caf\u00e9"));
    // Each 0xE9 byte is stored as the character U+00E9 instead of a replacement character.
    EXPECT_EQ(records[3].value, QStringLiteral("attachment; filename=\"r\u00e9sum\u00e9\""));
    const auto back = headersFromSessionHeaders(records);
    EXPECT_EQ(back[0], items[0]);
    EXPECT_EQ(back[1], items[1]);
    EXPECT_EQ(back[2], items[2]);
    EXPECT_EQ(back[4], items[4]);
}

// A hand-written document turns into live flows and back into the same records.
TEST(SessionConversion, CanonicalFixtureBecomesFlowsAndTheSameRecords) {
    // The fixture holds four flows; each converts to a live flow and back to the record it came
    // from.
    const auto loaded = loadSession(fixtures + QStringLiteral("valid/canonical.wdss"));
    ASSERT_TRUE(loaded.hasValue());
    const auto flows = flowsFromSession(loaded.value());
    ASSERT_TRUE(flows.hasValue());
    ASSERT_EQ(flows->size(), loaded->flows->size());
    for (qsizetype i = 0; i < flows->size(); ++i) {
        EXPECT_EQ(flows->at(i)->id(), -1);
        EXPECT_EQ(sessionFlowFromFlow(*flows->at(i)), loaded->flows->at(i)) << "flow " << i;
    }
    // Flow 1 has a streamed body and its own origin; flow 2 ends in a closed socket; flow 3 ends
    // at requestEnd.
    EXPECT_EQ(flows->at(1)->response()->body(), FlowBody::streamedBody());
    EXPECT_EQ(flows->at(1)->origin(), Flow::Origin::imported(QStringLiteral("capture.har")));
    EXPECT_EQ(flows->at(2)->status(), Flow::Status::webSocketClose);
    EXPECT_EQ(flows->at(3)->status(), Flow::Status::requestEnd);

    // The lenient fixture reads, but one of its messages lacks its content.
    const auto lenient = loadSession(fixtures + QStringLiteral("valid/lenient-members.wdss"));
    ASSERT_TRUE(lenient.hasValue());
    const auto refused = flowsFromSession(lenient.value());
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error(), Session::DecodingError::webSocketMessageContentMissed);
}

// Opening files: fresh ids from the store, the file's name as origin unless a flow has its
// own, and nothing added (or changed) by a file that fails.
TEST(SessionImport, AddsAllFlowsWithFreshIdsOrNone) {
    const auto store = std::make_shared<FlowStore>();
    const QString canonical = fixtures + QStringLiteral("valid/canonical.wdss");
    // The same file is imported twice; each time it adds its four flows, and every id is new.
    for (int round = 0; round < 2; ++round) {
        const auto added = importSessionFile(*store, canonical);
        ASSERT_TRUE(added.hasValue()) << describe(added.error()).toStdString();
        EXPECT_EQ(added.value(), 4);
    }
    ASSERT_EQ(store->flows().size(), 8);
    QSet<qint64> ids;
    for (const auto& flow : store->flows()) {
        EXPECT_GT(flow->id(), 0);
        ids.insert(flow->id());
    }
    EXPECT_EQ(ids.size(), 8);
    // The first flow has no origin in the file, so it gets the file's name; the second keeps the
    // capture.har origin stored with it.
    EXPECT_EQ(store->flows()[0]->origin(),
              Flow::Origin::imported(QStringLiteral("canonical.wdss")));
    EXPECT_EQ(store->flows()[1]->origin(), Flow::Origin::imported(QStringLiteral("capture.har")));

    // Snapshot taken so the test can check afterwards that the failed imports changed nothing.
    const FlowStore::FlowList before = store->flows();
    const qint64 lastId = store->lastFlowId();
    struct Bad {
        const char* file;
        std::size_t alternative;
    };
    // alternative is the index expected in the error variant: 0 for the missing file, 1 for the
    // two files that do not decode, 2 for the session that loads but whose flows cannot be built.
    const Bad bad[] = {{"absent.wdss", 0},
                       {"invalid/body-without-data.wdss", 1},
                       {"invalid/truncated.wdss", 1},
                       {"valid/lenient-members.wdss", 2}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.file);
        const auto refused = importSessionFile(*store, fixtures + QLatin1StringView(b.file));
        ASSERT_FALSE(refused.hasValue());
        EXPECT_EQ(refused.error().index(), b.alternative);
        EXPECT_FALSE(describe(refused.error()).isEmpty());
    }
    // The failed imports added no flows and used up no ids.
    EXPECT_EQ(store->flows(), before);
    EXPECT_EQ(store->lastFlowId(), lastId);
}
