/*
 * Converts between live Flow objects and the plain records of a WendaxSession document, in both
 * directions. Saving walks the flow, request, response, message, headers, body and WebSocket,
 * copying each into its record. Loading rebuilds the request first, then the response and its
 * WebSocket. Each message gets its headers before its body, since a normal body is decoded by its
 * message's content type. Loading can fail only on WebSocket message content, and then the whole
 * flow is abandoned. A rebuilt flow has its recorded changes cleared before it is returned.
 */
#include "Core/SessionConversion.h"

#include "Core/ContentCoding.h"
#include "Core/TextEncoding.h"

namespace wendax {

namespace {

using Record = WendaxSession::Flow;
using MessageRecord = Record::HttpMessage;
using BodyRecord = MessageRecord::Body;
using HeaderRecord = MessageRecord::HeaderItem;
using WebSocketRecord = Record::HttpResponse::WebSocket;
using DecodingError = WendaxSession::DecodingError;

// Dates are stored as plain seconds since the reference date; an absent date stays absent both
// ways.
std::optional<double> sessionDate(const std::optional<Date>& date) {
    if (!date)
        return std::nullopt;
    return date->secondsSinceReferenceDate;
}

std::optional<Date> flowDate(const std::optional<double>& seconds) {
    if (!seconds)
        return std::nullopt;
    return Date{*seconds};
}

// Any sender other than server maps to client, in both directions.
WebSocketRecord::Sender sessionSender(Flow::WebSocket::Sender sender) {
    return sender == Flow::WebSocket::Sender::server ? WebSocketRecord::Sender::server
                                                     : WebSocketRecord::Sender::client;
}

Flow::WebSocket::Sender flowSender(WebSocketRecord::Sender sender) {
    return sender == WebSocketRecord::Sender::server ? Flow::WebSocket::Sender::server
                                                     : Flow::WebSocket::Sender::client;
}

QString headerText(const QByteArray& bytes) {
    // Example: the single byte 0xE9 is not valid UTF-8, so it is read as Latin-1 and becomes é
    // rather than a replacement character.
    if (auto text = decodeText(bytes, TextEncoding::UTF8))
        return std::move(*text);
    return QString::fromLatin1(bytes);
}

// The shared markers come back as themselves; a normal body is decoded by its message's
// content type, so the message's headers must be in place first.
std::shared_ptr<FlowBody> flowBody(const BodyRecord& record, const Flow::HttpMessage& message) {
    switch (record.type) {
    case BodyRecord::Type::streamed:
        return FlowBody::streamedBody();
    case BodyRecord::Type::upgraded:
        return FlowBody::upgradedBody();
    case BodyRecord::Type::normal:
        break;
    }
    // A normal body gets a pointer to its message so that FlowBody::make can use the headers
    // already set on it.
    return FlowBody::make(record.data, &message, record.keepsContentCoding);
}

void setTransmittedBytes(Flow::HttpMessage& message, const MessageRecord& record) {
    // Only a positive count is restored; a missing or zero count leaves the message's own value.
    if (record.countOfTransmittedBodyBytes && *record.countOfTransmittedBodyBytes > 0)
        message.setCountOfTransmittedBodyBytes(*record.countOfTransmittedBodyBytes);
}

Record::HttpRequest sessionRequest(const Flow::HttpRequest& request) {
    Record::HttpRequest record;
    record.message = sessionMessageFromMessage(request);
    record.method = request.method();
    // The path field holds the request's whole URL string as the flow reports it.
    record.path = request.urlString();
    record.startDate = sessionDate(request.startDate());
    record.endDate = sessionDate(request.endDate());
    return record;
}

Record::HttpResponse sessionResponse(const Flow::HttpResponse& response) {
    Record::HttpResponse record;
    record.message = sessionMessageFromMessage(response);
    // Only a response that carried a WebSocket gets one in its record.
    if (response.webSocket())
        record.webSocket = flowWebSocketToSessionWebSocket(*response.webSocket());
    record.status = response.statusCode();
    record.reason = response.reason();
    record.headDate = sessionDate(response.headDate());
    record.endDate = sessionDate(response.endDate());
    return record;
}

} // namespace

WendaxSession::Flow sessionFlowFromFlow(const Flow& flow) {
    Record record;
    // Only an imported origin is written, as its file name; any other origin leaves originFileName
    // empty.
    if (flow.origin()) {
        if (const auto* imported = std::get_if<Flow::Origin::Imported>(&flow.origin()->value))
            record.originFileName = imported->fileName;
    }
    // The request is dereferenced without a check, so every flow passed here must have one.
    record.request = sessionRequest(*flow.request());
    if (flow.response())
        record.response = sessionResponse(*flow.response());
    record.error = flow.error();
    return record;
}

WendaxSession::Flow::HttpMessage sessionMessageFromMessage(const Flow::HttpMessage& message) {
    MessageRecord record;
    record.httpVersion = message.httpVersion();
    record.headers = sessionHeadersFromHeaders(message.headers().items());
    // A message without a body object stores no body at all, which differs from a stored empty
    // normal body.
    if (const auto& body = message.body()) {
        // By identity only: an ordinary empty body stays normal.
        BodyRecord::Type type = BodyRecord::Type::normal;
        if (body == FlowBody::streamedBody())
            type = BodyRecord::Type::streamed;
        else if (body == FlowBody::upgradedBody())
            type = BodyRecord::Type::upgraded;
        // The data is copied for every type, marker bodies included.
        record.body = BodyRecord{type, body->data(), std::nullopt};
        // keepsContentCoding is written only for a normal body whose headers name a content
        // coding; otherwise it stays unset.
        if (type == BodyRecord::Type::normal && namesContentCoding(message.headers()))
            record.body->keepsContentCoding = body->keepsContentCoding();
        // A streamed body keeps no bytes; how many went through is all that is known of it.
        if (type == BodyRecord::Type::streamed && message.countOfTransmittedBodyBytes() > 0)
            record.countOfTransmittedBodyBytes = message.countOfTransmittedBodyBytes();
    }
    return record;
}

QList<HeaderRecord> sessionHeadersFromHeaders(const QList<HttpHeaderItem>& headers) {
    QList<HeaderRecord> records;
    records.reserve(headers.size());
    for (const HttpHeaderItem& item : headers)
        records.append(HeaderRecord{headerText(item.field), headerText(item.value)});
    return records;
}

QList<HttpHeaderItem> headersFromSessionHeaders(const QList<HeaderRecord>& headers) {
    QList<HttpHeaderItem> items;
    items.reserve(headers.size());
    for (const HeaderRecord& record : headers)
        items.append(HttpHeaderItem{record.field.toUtf8(), record.value.toUtf8()});
    return items;
}

WebSocketRecord flowWebSocketToSessionWebSocket(const Flow::WebSocket& webSocket) {
    WebSocketRecord record;
    record.messages.reserve(webSocket.messages().size());
    for (const Flow::WebSocket::Message& message : webSocket.messages()) {
        WebSocketRecord::Message stored;
        // Text content becomes a text record; anything else in the variant is taken as binary.
        if (const auto* text = std::get_if<QString>(&message.content)) {
            stored.type = WebSocketRecord::Message::Type::text;
            stored.text = *text;
        } else {
            stored.type = WebSocketRecord::Message::Type::binary;
            stored.binary = std::get<QByteArray>(message.content);
        }
        stored.sender = sessionSender(message.sender);
        stored.date = message.date.secondsSinceReferenceDate;
        record.messages.append(std::move(stored));
    }
    if (const auto& close = webSocket.closeMessage())
        record.closeMessage = WebSocketRecord::CloseMessage{
            close->content.code, close->content.reason, sessionSender(close->sender),
            close->date.secondsSinceReferenceDate};
    return record;
}

Expected<std::shared_ptr<Flow::WebSocket>, DecodingError>
sessionWebSocketToFlowWebSocket(const WebSocketRecord& record) {
    QList<Flow::WebSocket::Message> messages;
    messages.reserve(record.messages.size());
    for (const WebSocketRecord::Message& stored : record.messages) {
        Flow::WebSocket::Message message;
        if (stored.type == WebSocketRecord::Message::Type::binary) {
            // The record holds both text and binary as optional members. Only the one named by
            // type is needed, and the other is ignored. Example: type binary with text set but
            // binary missing fails.
            if (!stored.binary)
                return Unexpected{DecodingError::webSocketMessageContentMissed};
            message.content = *stored.binary;
        } else {
            if (!stored.text)
                return Unexpected{DecodingError::webSocketMessageContentMissed};
            message.content = *stored.text;
        }
        message.sender = flowSender(stored.sender);
        message.date = Date{stored.date};
        messages.append(std::move(message));
    }
    std::optional<Flow::WebSocket::CloseMessage> close;
    if (const auto& stored = record.closeMessage)
        close = Flow::WebSocket::CloseMessage{
            Date{stored->date}, {stored->code, stored->reason}, flowSender(stored->sender)};
    return std::make_shared<Flow::WebSocket>(std::move(messages), std::move(close));
}

Expected<std::shared_ptr<Flow::HttpResponse>, DecodingError>
sessionResponseToFlowResponse(const Record::HttpResponse& record) {
    std::shared_ptr<Flow::WebSocket> webSocket;
    // A WebSocket failure fails the whole response before anything is built.
    if (record.webSocket) {
        auto converted = sessionWebSocketToFlowWebSocket(*record.webSocket);
        if (!converted)
            return Unexpected{converted.error()};
        webSocket = std::move(converted).value();
    }
    // The response is built from head fields only; flowFromSessionFlow fills in the body, the
    // transmitted count and the dates.
    return Flow::HttpResponse::make(
        record.status, HttpHeaderCollection(headersFromSessionHeaders(record.message.headers)),
        record.reason, record.message.httpVersion, std::move(webSocket));
}

Expected<std::shared_ptr<Flow>, DecodingError> flowFromSessionFlow(const Record& record) {
    const Record::HttpRequest& storedRequest = record.request;
    // The request is built with its headers before setBody below, because flowBody decodes a
    // normal body by the request's headers.
    auto request = Flow::HttpRequest::make(
        storedRequest.path, storedRequest.method,
        HttpHeaderCollection(headersFromSessionHeaders(storedRequest.message.headers)),
        storedRequest.message.httpVersion);
    auto flow = Flow::make(-1, request);
    // The origin is set only when the record names a file; otherwise the flow keeps whatever
    // Flow::make gives it.
    if (record.originFileName)
        flow->setOrigin(Flow::Origin::imported(*record.originFileName));
    if (storedRequest.message.body)
        request->setBody(flowBody(*storedRequest.message.body, *request));
    setTransmittedBytes(*request, storedRequest.message);
    request->setStartDate(flowDate(storedRequest.startDate));
    request->setEndDate(flowDate(storedRequest.endDate));

    if (record.response) {
        auto converted = sessionResponseToFlowResponse(*record.response);
        if (!converted)
            return Unexpected{converted.error()};
        std::shared_ptr<Flow::HttpResponse> response = std::move(converted).value();
        // Attached before the body is built, so a MIME type guessed from the URL counts.
        flow->setResponse(response);
        const auto& storedBody = record.response->message.body;
        // A record without a body gives the response a null body rather than an empty one.
        response->setBody(storedBody ? flowBody(*storedBody, *response) : nullptr);
        setTransmittedBytes(*response, record.response->message);
        response->setHeadDate(flowDate(record.response->headDate));
        response->setEndDate(flowDate(record.response->endDate));
    }
    flow->setError(record.error);
    // Nobody has seen this flow yet: what was set while building it is no change to announce.
    flow->takeChanges();
    return flow;
}

Expected<QList<std::shared_ptr<Flow>>, DecodingError>
flowsFromSession(const WendaxSession& session) {
    QList<std::shared_ptr<Flow>> flows;
    // A document without a flows list is not an error: it yields an empty list.
    if (!session.flows)
        return flows;
    flows.reserve(session.flows->size());
    for (const Record& record : *session.flows) {
        auto flow = flowFromSessionFlow(record);
        // The first flow that fails ends the loop, and the flows already rebuilt are discarded
        // along with the list.
        if (!flow)
            return Unexpected{flow.error()};
        flows.append(std::move(flow).value());
    }
    return flows;
}

} // namespace wendax
