/*
 * Exercises the flow model: requests and responses built from URL, method, headers and version,
 * their head sizes, host and path split, MIME choice, body decoding, and the status and change
 * flags their setters produce. A response joins its flow through setResponse, which also sets the
 * flow's HTTP version and can guess a MIME type from the URL. Bodies take their decoding rules
 * from the message they are built with and decode lazily. The key-path tests read the same model
 * by dotted names and check which change flags each result depends on.
 */
#include "Core/Flow.h"
#include "Core/FlowKeyPath.h"
#include "tests/support/Fixtures.h"
#include "tests/support/JsonText.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace wendax;

namespace {

QByteArray fixture(const char* name) {
    return test::fixture("core", name);
}

// Appends each pair in order, so repeated names are kept; the key-path test later expects header
// lines in this same order.
HttpHeaderCollection headers(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    HttpHeaderCollection collection;
    for (const auto& [name, value] : pairs)
        collection.append(name, value);
    return collection;
}

// Every flow built here has id 1 and HTTP/1.1; tests that need another id or version call
// Flow::make directly.
std::shared_ptr<Flow> makeFlow(const QString& url, HttpHeaderCollection requestHeaders = {},
                               const QString& method = "GET") {
    return Flow::make(1, Flow::HttpRequest::make(url, method, requestHeaders, "HTTP/1.1"));
}

std::shared_ptr<Flow::HttpResponse> makeResponse(HttpHeaderCollection responseHeaders = {},
                                                 quint32 code = 200, const QString& reason = "OK") {
    return Flow::HttpResponse::make(code, responseHeaders, reason, "HTTP/1.1");
}

} // namespace

TEST(FlowModel, HeadSize) {
    struct Case {
        QString method;
        QString url;
        HttpHeaderCollection headers;
        qint64 headSize;
    };
    // The request line and each header line are counted with their CRLF, plus one closing CRLF.
    // "GET /a HTTP/1.1\r\n" is 3+1+2+1+10 = 17, "Host: h\r\n" is 9 and the blank line is 2, giving
    // 28. The path is counted decoded and without its query, so "/%41" and "/a?x=1&y=2" also give
    // 28.
    const Case cases[] = {
        {"GET", "http://h/a", headers({{"Host", "h"}}), 28},
        // The query is not counted; the decoded path is.
        {"GET", "http://h/a?x=1&y=2", headers({{"Host", "h"}}), 28},
        {"GET", "http://h/%41", headers({{"Host", "h"}}), 28},
        {"POST", "http://h/", headers({{"A", "1"}, {"B", "22"}}), 4 + 1 + 1 + 1 + 10 + 6 + 7 + 2},
        // A method that is not ASCII counts nothing; header bytes count as sent.
        {"GÉT", "http://h/a", headers({{"X", "\xc3\xa9"}}), 0 + 1 + 2 + 1 + 10 + 7 + 2},
        {"GET", "/a/b&c", {}, 3 + 1 + 4 + 1 + 10 + 2},
    };
    for (const Case& c : cases) {
        const auto request = Flow::HttpRequest::make(c.url, c.method, c.headers, "HTTP/1.1");
        EXPECT_EQ(request->headSize(), c.headSize) << c.url.toStdString();
    }
    // With no headers, "HTTP/1.1 200 OK" with CRLF is 17 bytes plus the closing 2, giving 19. The
    // next case counts 9 for the version and space, 15 for "404 Not Found" with CRLF, and 11 for
    // "Server: s" with CRLF.
    EXPECT_EQ(makeResponse()->headSize(), 19);
    EXPECT_EQ(makeResponse(headers({{"Server", "s"}}), 404, "Not Found")->headSize(),
              9 + 15 + 11 + 2);
    // A non-ASCII reason adds nothing, leaving the version, code and line end (15) plus the
    // closing CRLF (2).
    EXPECT_EQ(makeResponse({}, 200, QString::fromUtf8("Bien reçu"))->headSize(), 15 + 2);
}

TEST(FlowModel, RequestHostAndPath) {
    struct Case {
        QString url;
        QString host;
        QString path;
        bool hasURL;
    };
    // Host and path come from the parsed URL when there is one, with the path percent-decoded and
    // without its query. "example.com:443" parses with an empty host and keeps the whole text as
    // path. When the parser rejects the text, url() is empty and the plain split cuts the path at
    // the ampersand.
    const Case cases[] = {
        {"http://h:8080/a%20b?x=1", "h", "/a b", true},
        {"/a/b&c", "", "/a/b", true},
        {"http://[::1]:80/x", "::1", "/x", true},
        {"http://example.com", "example.com", "", true},
        {"example.com:443", "", "example.com:443", true},
        {"ws://host:8080/a/b?x=1&y=2", "host", "/a/b", true},
        // Structure the URL parser rejects falls back to the plain split.
        {"http://h:bad/p&q", "h:bad", "/p", false},
    };
    for (const Case& c : cases) {
        const auto flow = makeFlow(c.url);
        EXPECT_EQ(flow->request()->host(), c.host) << c.url.toStdString();
        EXPECT_EQ(flow->request()->path(), c.path) << c.url.toStdString();
        EXPECT_EQ(flow->request()->url().has_value(), c.hasURL) << c.url.toStdString();
    }
}

TEST(FlowModel, ResponseMimeFromContentTypeOrURL) {
    struct Case {
        QString url;
        HttpHeaderCollection headers;
        std::optional<QString> mime;
    };
    // A Content-Type header beats the URL suffix and is reduced to its lowercase type, and the
    // header name matches in any case. An unparsable header counts as absent, and a query after
    // the suffix stops the URL guess.
    const Case cases[] = {
        {"http://h/i.png", {}, "image/png"},
        {"http://h/i.png?v=1", {}, std::nullopt},
        {"http://h/i.png", headers({{"Content-Type", "text/plain"}}), "text/plain"},
        {"http://h/i.png", headers({{"content-type", "Text/HTML; charset=x"}}), "text/html"},
        // A header that does not parse gives no type, so the URL decides.
        {"http://h/i.png", headers({{"Content-Type", ""}}), "image/png"},
    };
    for (const Case& c : cases) {
        const auto flow = makeFlow(c.url);
        const auto response = makeResponse(c.headers);
        flow->setResponse(response);
        EXPECT_EQ(response->mime(), c.mime) << c.url.toStdString();
        EXPECT_EQ(response->flow(), flow);
    }
}

TEST(FlowModel, BodyDecoding) {
    struct Case {
        const char* name;
        const char* contentType; // nullptr: no header
        QByteArray data;
        std::optional<QString> string;
        std::optional<QByteArray> json; // as compactJSON writes it
        std::optional<QList<QueryItem>> form;
    };
    const QByteArray gbk = fixture("hello.gbk");
    const QByteArray gbForm = fixture("form.gb18030");
    // json() needs a JSON media type (a +json suffix counts) and a single value, with spaces
    // around it allowed. string() decodes by the charset, falls back to UTF-8 for unknown
    // charsets, and gives nothing when the bytes fail. form() needs the exact form type and a
    // decodable string, and a name without "=" gets no value.
    const Case cases[] = {
        {"json object", "Application/JSON", "{\"a\":1}", "{\"a\":1}", "{\"a\":1}", {}},
        {"vendor json", "application/vnd.api+json", "[]", "[]", "[]", {}},
        {"bare number", "application/json", "42", "42", "42", {}},
        {"bare string", "application/json", "\"x\"", "\"x\"", "\"x\"", {}},
        {"bare null", "application/json", " null ", " null ", "null", {}},
        {"two values", "application/json", "1, 2", "1, 2", std::nullopt, {}},
        {"bracket trick", "application/json", "1],[2", "1],[2", std::nullopt, {}},
        {"empty json", "application/json", "", "", std::nullopt, {}},
        {"json as text", "text/plain", "{\"a\":1}", "{\"a\":1}", std::nullopt, {}},
        {"gbk with charset",
         "text/html; charset=gbk",
         gbk,
         QString::fromUtf8("你好，世界"),
         {},
         {}},
        {"gbk without charset", "text/html", gbk, std::nullopt, {}, {}},
        {"gbk form without charset",
         "application/x-www-form-urlencoded",
         gbk,
         std::nullopt,
         {},
         std::nullopt},
        {"form",
         "application/x-www-form-urlencoded",
         "a=1&b=%20x&c",
         "a=1&b=%20x&c",
         {},
         QList<QueryItem>{{"a", "1"}, {"b", " x"}, {"c", std::nullopt}}},
        {"gb18030 form",
         "application/x-www-form-urlencoded; charset=GB18030",
         gbForm,
         QString::fromUtf8("name=张三&city=北京"),
         {},
         QList<QueryItem>{{"name", QString::fromUtf8("张三")},
                          {"city", QString::fromUtf8("北京")}}},
        {"form type is exact", "application/x-www-form-urlencoded-x", "a=1", "a=1", {}, {}},
        {"ascii charset", "text/plain; charset=us-ascii", "caf\xc3\xa9", std::nullopt, {}, {}},
        {"unknown charset falls back to utf-8",
         "text/plain; charset=latin1",
         "caf\xc3\xa9",
         QString::fromUtf8("café"),
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpHeaderCollection h;
        if (c.contentType)
            h.append("Content-Type", c.contentType);
        const auto request = Flow::HttpRequest::make("http://h/", "POST", h, "HTTP/1.1");
        // The body takes its decoding rules from the message given here; a nullptr message leaves
        // only UTF-8 text, as checked after the loop.
        const auto body = Flow::HttpMessage::Body::make(c.data, request.get());
        EXPECT_EQ(body->size(), c.data.size());
        EXPECT_EQ(body->string(), c.string);
        const auto json = body->json();
        // compactJSON rewrites the parsed value, so " null " compares as "null" and a missing
        // value as nullopt.
        EXPECT_EQ(json ? std::optional(test::compactJSON(*json)) : std::nullopt, c.json);
        // hasJSON() must agree with whether json() gives a value in every case.
        EXPECT_EQ(body->hasJSON(), c.json.has_value());
        EXPECT_EQ(body->form(), c.form);
    }
    // Without a message, only UTF-8 text.
    const auto plain = Flow::HttpMessage::Body::make("{\"a\":1}", nullptr);
    EXPECT_EQ(plain->string(), "{\"a\":1}");
    EXPECT_FALSE(plain->json());
}

TEST(FlowModel, GuessedMimeGovernsABodyBuiltAfterTheGuess) {
    // After setResponse the URL suffix alone makes the response JSON, so a body built afterwards
    // parses "7" as JSON with no Content-Type header.
    const auto flow = makeFlow("http://h/data.json");
    const auto response = makeResponse();
    flow->setResponse(response);
    const auto body = Flow::HttpMessage::Body::make("7", response.get());
    ASSERT_TRUE(body->json());
    EXPECT_EQ(test::compactJSON(*body->json()), "7");
}

// The decoded forms are worked out when first read, but by the rules in force when the body
// was built: a guess made later, or another thread reading at the same time, changes nothing.
TEST(FlowModel, LazyBodyFormsFollowTheRulesOfTheirBuild) {
    const auto flow = makeFlow("http://h/data.json");
    const auto response = makeResponse();
    // Built before setResponse, this body keeps the rules of an untyped response, so even after
    // the guess it gives text but no JSON.
    const auto builtBeforeGuess = Flow::HttpMessage::Body::make("7", response.get());
    flow->setResponse(response); // guesses application/json now
    ASSERT_EQ(response->mime(), QStringLiteral("application/json"));
    EXPECT_FALSE(builtBeforeGuess->json());
    EXPECT_EQ(builtBeforeGuess->string(), QStringLiteral("7"));

    const auto form = Flow::HttpMessage::Body::make(
        "a=1&b=2", Flow::HttpRequest::make(
                       "http://h/", "POST",
                       headers({{"Content-Type", "application/x-www-form-urlencoded"}}), "HTTP/1.1")
                       .get());
    // Four threads read string() and form() at once, and each stores the address of the decoded
    // text it saw.
    std::vector<std::thread> readers;
    std::vector<const QString*> seen(4, nullptr);
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&, i] {
            seen[i] = form->string() ? &*form->string() : nullptr;
            (void)form->form();
        });
    for (auto& reader : readers)
        reader.join();
    // Every reader must see the same QString object as a later call, so the lazy decode ends in
    // one stored result, not one per caller.
    for (const QString* text : seen)
        EXPECT_EQ(text, &*form->string()) << "one decoded text, shared by every reader";
    EXPECT_EQ(form->form(), (QList<QueryItem>{{"a", "1"}, {"b", "2"}}));
}

TEST(FlowModel, StatusFollowsParts) {
    using Status = Flow::Status;
    struct Case {
        const char* name;
        bool requestBody;
        int response;     // 0 none, 1 plain, 2 WebSocket
        int responseBody; // 0 none, 1 kept, 2 streamed marker, 3 empty non-marker
        bool close;
        bool error;
        Status status;
    };
    // Status is the furthest stage reached, and an error does not lower it. A request body gives
    // requestEnd and a response head gives responseHeaders. Any response body, marker or empty,
    // gives responseEnd. A WebSocket response gives webSocket, or webSocketClose once a close
    // message is set.
    const Case cases[] = {
        {"head only", false, 0, 0, false, false, Status::requestHeaders},
        {"failed early", false, 0, 0, false, true, Status::requestHeaders},
        {"request body", true, 0, 0, false, true, Status::requestEnd},
        {"response head", true, 1, 0, false, false, Status::responseHeaders},
        {"response head without request body", false, 1, 0, false, false, Status::responseHeaders},
        {"complete", true, 1, 1, false, false, Status::responseEnd},
        {"streamed", true, 1, 2, false, false, Status::responseEnd},
        {"empty body", true, 1, 3, false, true, Status::responseEnd},
        {"websocket open", true, 2, 0, false, false, Status::webSocket},
        {"websocket closed", true, 2, 0, true, false, Status::webSocketClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto flow = makeFlow("http://h/");
        if (c.requestBody)
            flow->request()->setBody(Flow::HttpMessage::Body::make("x", flow->request().get()));
        if (c.error)
            flow->setError("AbortedError(fromClient: true)");
        if (c.response) {
            // Code 101 with a WebSocket record makes the upgraded response; the other responses
            // carry no record.
            auto response = Flow::HttpResponse::make(
                c.response == 2 ? 101 : 200, {}, "OK", "HTTP/1.1",
                c.response == 2 ? std::make_shared<Flow::WebSocket>() : nullptr);
            flow->setResponse(response);
            if (c.responseBody == 1)
                response->setBody(Flow::HttpMessage::Body::make("y", response.get()));
            if (c.responseBody == 2)
                response->setBody(Flow::HttpMessage::Body::streamedBody());
            if (c.responseBody == 3)
                response->setBody(Flow::HttpMessage::Body::make({}, nullptr));
            if (c.close)
                response->setWebSocketCloseMessage(Flow::WebSocket::CloseMessage{
                    Date{1}, {1000, "bye"}, Flow::WebSocket::Sender::server});
        }
        EXPECT_EQ(flow->status(), c.status);
    }
    // statusFromInt accepts 0 to 5, mapping the ends to the first and last stages, and gives
    // nullopt outside that range.
    EXPECT_EQ(Flow::statusFromInt(5), Status::webSocketClose);
    EXPECT_EQ(Flow::statusFromInt(0), Status::requestHeaders);
    EXPECT_FALSE(Flow::statusFromInt(6));
    EXPECT_FALSE(Flow::statusFromInt(-1));
}

TEST(FlowModel, SharedBodiesAreKnownByIdentity) {
    using Body = Flow::HttpMessage::Body;
    // The markers are distinct objects compared by pointer, each call giving the same one; a
    // marker decodes to an empty string and no JSON.
    EXPECT_NE(Body::streamedBody(), Body::upgradedBody());
    EXPECT_EQ(Body::streamedBody(), Body::streamedBody());
    EXPECT_EQ(Body::streamedBody()->string(), "");
    EXPECT_FALSE(Body::streamedBody()->json());
    const auto empty = Body::make({}, nullptr);
    // An empty body from make is not a marker, even though it holds no bytes.
    EXPECT_FALSE(empty->isSharedMarker());
    EXPECT_TRUE(Body::upgradedBody()->isSharedMarker());

    const auto upgraded = Flow::HttpResponse::make(101, {}, "Switching Protocols", "HTTP/1.1",
                                                   std::make_shared<Flow::WebSocket>());
    // A 101 response with a WebSocket record gets the upgraded marker as its body without any
    // setBody call.
    EXPECT_EQ(upgraded->body(), Body::upgradedBody());
    // Saving is refused on a shared marker: it belongs to every streamed response.
    upgraded->setBodySavedPath("/tmp/x");
    EXPECT_FALSE(Body::upgradedBody()->savedPath());
}

TEST(FlowModel, AttachingAResponse) {
    const auto flow = Flow::make(7, Flow::HttpRequest::make("http://h/", "GET", {}, "HTTP/1.0"));
    EXPECT_EQ(flow->httpVersion(), "HTTP/1.0");
    EXPECT_EQ(flow->request()->flow(), flow);
    // Taking the flags first isolates the changes made by setResponse.
    flow->takeChanges();
    flow->setResponse(Flow::HttpResponse::make(200, {}, "OK", "HTTP/1.1"));
    EXPECT_EQ(flow->httpVersion(), "HTTP/1.1");
    EXPECT_EQ(flow->takeChanges(), FlowChange::Response | FlowChange::HttpVersion);
}

TEST(FlowModel, ChangesAreRecordedPerPart) {
    const auto flow = makeFlow("http://h/");
    // A new flow has no pending changes; takeChanges empties the set, so a second call gives none.
    EXPECT_EQ(flow->takeChanges(), FlowChanges());
    const auto& request = flow->request();
    request->setBody(Flow::HttpMessage::Body::make("a", request.get()));
    request->setStartDate(Date{1});
    request->setCountOfTransmittedBodyBytes(1);
    // Each setter records its own flag, and the flags of several setters add up until taken.
    EXPECT_EQ(flow->takeChanges(), FlowChange::RequestBody | FlowChange::RequestStartDate |
                                       FlowChange::RequestTransmittedBytes);
    EXPECT_EQ(flow->takeChanges(), FlowChanges());

    const auto response = Flow::HttpResponse::make(101, {}, "Switching Protocols", "HTTP/1.1",
                                                   std::make_shared<Flow::WebSocket>());
    flow->setResponse(response);
    flow->takeChanges();
    response->setHeadDate(Date{2});
    response->setStreaming(true);
    response->setCountOfTransmittedBodyBytes(3);
    // Setting the request body's saved path records RequestSavedPath alongside the response flags,
    // and the path is then readable through the body.
    request->setBodySavedPath("/tmp/a");
    EXPECT_EQ(flow->takeChanges(), FlowChange::ResponseHeadDate | FlowChange::ResponseStreaming |
                                       FlowChange::ResponseTransmittedBytes |
                                       FlowChange::RequestSavedPath);
    EXPECT_EQ(request->body()->savedPath(), "/tmp/a");

    // Messages are appended to the same record, not replaced by a longer copy.
    const Flow::WebSocket* record = response->webSocket().get();
    for (int i = 0; i < 1000; ++i)
        response->appendWebSocketMessage(
            {QString::number(i), Flow::WebSocket::Sender::client, Date{double(i)}});
    response->appendWebSocketMessage(
        {QByteArray("\x00\x01", 2), Flow::WebSocket::Sender::server, Date{2000}});
    EXPECT_EQ(response->webSocket().get(), record);
    ASSERT_EQ(record->messages().size(), 1001);
    EXPECT_EQ(std::get<QString>(record->messages()[999].content), "999");
    EXPECT_FALSE(record->messages().last().isText());
    EXPECT_EQ(flow->takeChanges(), FlowChange::WebSocketMessagesAppended);

    // Error and WebSocketClose are separate flags, both taken in one call.
    flow->setError("x");
    response->setWebSocketCloseMessage(Flow::WebSocket::CloseMessage{
        Date{3}, {1000, std::nullopt}, Flow::WebSocket::Sender::client});
    EXPECT_EQ(flow->takeChanges(), FlowChange::Error | FlowChange::WebSocketClose);

    // A plain response has no record: WebSocket changes do nothing.
    const auto plain = makeResponse();
    plain->appendWebSocketMessage({QString("x"), Flow::WebSocket::Sender::client, Date{}});
    EXPECT_FALSE(plain->webSocket());
}

TEST(FlowModel, OriginAndImportedText) {
    const auto flow = makeFlow("http://h/");
    // The text is "true" for any imported origin, even one with an empty name, and "false" for the
    // autosaved-session origin and a new flow.
    EXPECT_EQ(flow->isImportedBoolString(), "false");
    flow->setOrigin(Flow::Origin::imported("a.har"));
    EXPECT_EQ(flow->isImportedBoolString(), "true");
    flow->setOrigin(Flow::Origin::imported(""));
    EXPECT_EQ(flow->isImportedBoolString(), "true");
    flow->setOrigin(Flow::Origin::autosavedSession());
    EXPECT_EQ(flow->isImportedBoolString(), "false");
}

TEST(FlowModel, StatusText) {
    // With an empty reason, statusText gives the code alone, with no trailing space.
    EXPECT_EQ(statusText(*makeResponse({}, 404, "Not Found")), "404 Not Found");
    EXPECT_EQ(statusText(*makeResponse({}, 404, "")), "404");
}

TEST(FlowKeyPath, ResolvesTheNamedPaths) {
    const auto flow = makeFlow("https://example.com:8443/p/a?q=1",
                               headers({{"Host", "example.com"}, {"Accept", "*/*"}}), "POST");
    flow->request()->setBody(Flow::HttpMessage::Body::make("abc", flow->request().get()));
    flow->request()->setStartDate(Date{10});
    const auto response = makeResponse(headers({{"Content-Type", "text/plain"}}), 201, "Created");
    flow->setResponse(response);
    response->setBody(Flow::HttpMessage::Body::make("hello", response.get()));

    struct Case {
        const char* path;
        QVariant value;
        FlowChanges dependsOn;
    };
    // Response values depend on Response, and body values also on ResponseBody, so replacing
    // either changes them. Paths that read only fixed parts of the request, such as method and
    // headers, depend on nothing.
    const Case cases[] = {
        {"request.urlString", "https://example.com:8443/p/a?q=1", {}},
        {"request.url.scheme", "https", {}},
        {"request.url.host", "example.com", {}},
        {"request.url.path", "/p/a", {}},
        {"isImportedBoolString", "false", {}},
        {"request.method", "POST", {}},
        {"request.body.size", qint64(3), FlowChange::RequestBody},
        {"request.body.string", "abc", FlowChange::RequestBody},
        {"response.body.size", qint64(5), FlowChange::Response | FlowChange::ResponseBody},
        {"response.body.string", "hello", FlowChange::Response | FlowChange::ResponseBody},
        {"response.statusCode", qint64(201), FlowChange::Response},
        {"request.headerLines", QStringList{"Host: example.com", "Accept: */*"}, {}},
        {"response.headerLines", QStringList{"Content-Type: text/plain"}, FlowChange::Response},
        {"request.startDate", QVariant::fromValue(Date{10}), FlowChange::RequestStartDate},
        {"response.countOfTransmittedBodyBytes", qint64(0),
         FlowChange::Response | FlowChange::ResponseTransmittedBytes},
        {"response.reason", "Created", FlowChange::Response},
    };
    // Each name must parse, evaluate to the listed value, and report exactly the listed change
    // flags.
    for (const Case& c : cases) {
        const auto path = FlowKeyPath::parse(QString::fromLatin1(c.path));
        ASSERT_TRUE(path) << c.path;
        const auto result = path->evaluate(*flow);
        EXPECT_EQ(result.value.value(), c.value) << c.path;
        EXPECT_EQ(result.dependsOn, c.dependsOn) << c.path;
    }
    // Objects come back as well as plain values: "response" returns the attached response itself.
    EXPECT_EQ(valueForKeyPath(*flow, u"response").object<FlowHttpResponse>(), response.get());
    EXPECT_EQ(valueForKeyPath(*flow, u"request.headSize").value(),
              QVariant(flow->request()->headSize()));

    // From a message root, as views hold them.
    EXPECT_EQ(valueForKeyPath(*response, u"body.string").value(), "hello");
    EXPECT_EQ(valueForKeyPath(*response, u"flow").object<Flow>(), flow.get());
    EXPECT_EQ(valueForKeyPath(*response, u"streaming").value(), false);
    // A body without a saved path yields none but still depends on both the body and the saved
    // path, so a view updates when either arrives.
    const auto savedPath = FlowKeyPath::parse(u"body.savedPath")->evaluate(*response);
    EXPECT_TRUE(savedPath.value.isNone());
    EXPECT_EQ(savedPath.dependsOn, FlowChange::ResponseBody | FlowChange::ResponseSavedPath);
}

TEST(FlowKeyPath, AbsentPartsYieldNone) {
    const auto flow = makeFlow("/a/b&c");
    struct Case {
        const char* path;
        FlowChanges dependsOn;
    };
    // A missing part ends the path with none, and the flags stop at that part, so
    // "response.body.string" lists only Response. A response property read on a request is none
    // with no flags.
    const Case cases[] = {
        {"response.statusCode", FlowChange::Response},
        {"response.body.string", FlowChange::Response},
        {"request.body.size", FlowChange::RequestBody},
        {"request.url.host", {}},
        {"error", FlowChange::Error},
        {"response.webSocket.messages", FlowChange::Response},
        {"request.statusCode", {}}, // a response property on a request
    };
    for (const Case& c : cases) {
        const auto result = FlowKeyPath::parse(QString::fromLatin1(c.path))->evaluate(*flow);
        EXPECT_TRUE(result.value.isNone()) << c.path;
        EXPECT_EQ(result.dependsOn, c.dependsOn) << c.path;
    }
    // Parsing rejects an empty name, empty segments, unknown names and names in the wrong case.
    for (const char* bad : {"", "request.", "request..method", "request.nope", "Request.method"})
        EXPECT_FALSE(FlowKeyPath::parse(QString::fromLatin1(bad))) << bad;
    // valueForKeyPath gives none for an unknown name rather than failing.
    EXPECT_TRUE(valueForKeyPath(*flow, u"nope").isNone());
}

TEST(FlowKeyPath, WebSocketRecord) {
    const auto flow = makeFlow("ws://h/s");
    const auto response = Flow::HttpResponse::make(101, {}, "Switching Protocols", "HTTP/1.1",
                                                   std::make_shared<Flow::WebSocket>());
    flow->setResponse(response);
    response->appendWebSocketMessage({QString("hi"), Flow::WebSocket::Sender::client, Date{}});
    // From a response, the message list comes back as an object that depends only on
    // WebSocketMessagesAppended.
    const auto messages = FlowKeyPath::parse(u"webSocket.messages")->evaluate(*response);
    ASSERT_TRUE(messages.value.object<QList<Flow::WebSocket::Message>>());
    EXPECT_EQ(messages.value.object<QList<Flow::WebSocket::Message>>()->size(), 1);
    EXPECT_EQ(messages.dependsOn, FlowChange::WebSocketMessagesAppended);
    EXPECT_TRUE(valueForKeyPath(*response, u"webSocket.closeMessage").isNone());
    // The upgraded response's body is reached by path as the shared marker.
    EXPECT_TRUE(valueForKeyPath(*response, u"body").object<FlowBody>()->isSharedMarker());
}
