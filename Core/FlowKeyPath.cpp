/*
 * Resolves dotted key paths such as "response.body.string" against a flow or a message. Alongside
 * the value, it collects the FlowChange bits the value depends on, so a caller knows which changes
 * call for evaluating the path again. parse turns the text into a list of Property values using
 * one shared name table. evaluateFrom then walks that list with a Stepper, which dispatches on the
 * kind of object the current node points at and ORs in change bits for each mutable property it
 * passes. The walk ends at the first empty node. valueForKeyPath parses and evaluates in one call
 * and discards the dependencies.
 */
#include "Core/FlowKeyPath.h"

#include <QHash>

namespace wendax {

using Property = FlowKeyPath::Property;
using Node = KeyPathValue::Node;

// Pointer nodes (a flow, body, URL and so on) and empty nodes both give an invalid QVariant; only
// leaf values come back.
QVariant KeyPathValue::value() const {
    const auto* v = std::get_if<QVariant>(&m_node);
    return v ? *v : QVariant();
}

namespace {

// One name maps to one Property whatever the context. "host", "path", "endDate" and "httpVersion"
// are each read from whichever object the walk has reached, so their meaning depends on the
// preceding step.
const QHash<QString, Property>& propertyNames() {
    static const QHash<QString, Property> names{
        {"id", Property::id},
        {"error", Property::error},
        {"request", Property::request},
        {"response", Property::response},
        {"httpVersion", Property::httpVersion},
        {"status", Property::status},
        {"isImportedBoolString", Property::isImportedBoolString},
        {"flow", Property::flow},
        {"headerLines", Property::headerLines},
        {"headSize", Property::headSize},
        {"countOfTransmittedBodyBytes", Property::countOfTransmittedBodyBytes},
        {"mime", Property::mime},
        {"streaming", Property::streaming},
        {"body", Property::body},
        {"url", Property::url},
        {"urlString", Property::urlString},
        {"method", Property::method},
        {"host", Property::host},
        {"path", Property::path},
        {"startDate", Property::startDate},
        {"endDate", Property::endDate},
        {"statusCode", Property::statusCode},
        {"reason", Property::reason},
        {"headDate", Property::headDate},
        {"webSocket", Property::webSocket},
        {"data", Property::data},
        {"string", Property::string},
        {"json", Property::json},
        {"form", Property::form},
        {"size", Property::size},
        {"savedPath", Property::savedPath},
        {"scheme", Property::scheme},
        {"user", Property::user},
        {"password", Property::password},
        {"port", Property::port},
        {"query", Property::query},
        {"fragment", Property::fragment},
        {"messages", Property::messages},
        {"closeMessage", Property::closeMessage},
    };
    return names;
}

// An absent optional becomes the empty node, which ends the walk in evaluateFrom.
template <typename T> Node optionalValue(const std::optional<T>& value) {
    if (!value)
        return std::monostate{};
    return QVariant::fromValue(*value);
}
// The node holds a non-owning pointer, so it stays valid only while the flow keeps that object
// alive.
template <typename T> Node object(const std::shared_ptr<T>& pointer) {
    if (!pointer)
        return std::monostate{};
    return static_cast<const T*>(pointer.get());
}

// One step along a path. `side` is the message the path went through, which decides
// whether a message property depends on request or response changes.
struct Stepper {
    // Set by the last request or response step. Evaluation from a flow starts it as Request.
    HttpMessageType side;
    FlowChanges dependsOn;

    FlowChange pick(FlowChange request, FlowChange response) const {
        return side == HttpMessageType::Request ? request : response;
    }

    // id, isImportedBoolString and request add no bits: the walk records no change that could
    // alter them.
    Node fromFlow(const Flow& flow, Property property) {
        switch (property) {
        case Property::id:
            return QVariant::fromValue(flow.id());
        case Property::error:
            dependsOn |= FlowChange::Error;
            return optionalValue(flow.error());
        case Property::request:
            side = HttpMessageType::Request;
            return object(flow.request());
        // The response can be attached or replaced after the path was evaluated, so anything read
        // through it depends on Response.
        case Property::response:
            side = HttpMessageType::Response;
            dependsOn |= FlowChange::Response;
            return object(flow.response());
        case Property::httpVersion:
            dependsOn |= FlowChange::HttpVersion;
            return QVariant(flow.httpVersion());
        // status is derived from which parts are present, so it depends on every change that can
        // add a part.
        case Property::status:
            dependsOn |= FlowChange::Response | FlowChange::RequestBody | FlowChange::ResponseBody |
                         FlowChange::WebSocketClose;
            return QVariant::fromValue(qint64(flow.status()));
        case Property::isImportedBoolString:
            return QVariant(flow.isImportedBoolString());
        default:
            return std::monostate{};
        }
    }

    Node fromMessage(const FlowHttpMessage& message, Property property) {
        // Setting the side here means a path that starts at a message also picks the right request
        // or response bits.
        side = message.type();
        switch (property) {
        case Property::flow: {
            dependsOn |= FlowChange::Response; // a response is linked when it is attached
            const auto flow = message.flow();
            return flow ? Node(static_cast<const Flow*>(flow.get())) : Node(std::monostate{});
        }
        case Property::headerLines:
            return QVariant(message.headerLines());
        case Property::headSize:
            return QVariant::fromValue(message.headSize());
        // For example, "response.countOfTransmittedBodyBytes" adds ResponseTransmittedBytes, while
        // "request.countOfTransmittedBodyBytes" adds RequestTransmittedBytes.
        case Property::countOfTransmittedBodyBytes:
            dependsOn |=
                pick(FlowChange::RequestTransmittedBytes, FlowChange::ResponseTransmittedBytes);
            return QVariant::fromValue(message.countOfTransmittedBodyBytes());
        case Property::mime:
            return optionalValue(message.mime());
        case Property::httpVersion:
            return QVariant(message.httpVersion());
        case Property::streaming:
            // Only the response bit is added, whichever side the walk is on.
            dependsOn |= FlowChange::ResponseStreaming;
            return QVariant(message.streaming());
        case Property::body:
            dependsOn |= pick(FlowChange::RequestBody, FlowChange::ResponseBody);
            return object(message.body());
        default:
            break;
        }
        // Properties that the two message kinds do not share go to the concrete class. The cast
        // relies on type() naming that class.
        if (message.type() == HttpMessageType::Request)
            return fromRequest(static_cast<const FlowHttpRequest&>(message), property);
        return fromResponse(static_cast<const FlowHttpResponse&>(message), property);
    }

    Node fromRequest(const FlowHttpRequest& request, Property property) {
        switch (property) {
        case Property::url:
            // Points into the optional stored in the request itself.
            return request.url() ? Node(&*request.url()) : Node(std::monostate{});
        case Property::urlString:
            return QVariant(request.urlString());
        case Property::method:
            return QVariant(request.method());
        case Property::host:
            return QVariant(request.host());
        case Property::path:
            return QVariant(request.path());
        case Property::startDate:
            dependsOn |= FlowChange::RequestStartDate;
            return optionalValue(request.startDate());
        case Property::endDate:
            dependsOn |= FlowChange::RequestEndDate;
            return optionalValue(request.endDate());
        default:
            return std::monostate{};
        }
    }

    Node fromResponse(const FlowHttpResponse& response, Property property) {
        switch (property) {
        case Property::statusCode:
            return QVariant::fromValue(qint64(response.statusCode()));
        case Property::reason:
            return QVariant(response.reason());
        case Property::headDate:
            dependsOn |= FlowChange::ResponseHeadDate;
            return optionalValue(response.headDate());
        case Property::endDate:
            dependsOn |= FlowChange::ResponseEndDate;
            return optionalValue(response.endDate());
        case Property::webSocket:
            return object(response.webSocket());
        default:
            return std::monostate{};
        }
    }

    // The body step already added the body-replaced bit. Of the body's own properties, only
    // savedPath adds another, since it can change on a body that stays in place.
    Node fromBody(const FlowBody& body, Property property) {
        switch (property) {
        case Property::data:
            return QVariant(body.data());
        case Property::string:
            return optionalValue(body.string());
        // The QVariant keeps the shared document alive while the value is held. The parse runs
        // without a stop check.
        case Property::json:
            if (auto document = body.json())
                return QVariant::fromValue(std::move(document));
            return std::monostate{};
        case Property::form:
            return body.form() ? Node(&*body.form()) : Node(std::monostate{});
        case Property::size:
            return QVariant::fromValue(body.size());
        case Property::savedPath:
            // Uses the side left by the message step: "request.body.savedPath" gives
            // RequestSavedPath.
            dependsOn |= pick(FlowChange::RequestSavedPath, FlowChange::ResponseSavedPath);
            return optionalValue(body.savedPath());
        default:
            return std::monostate{};
        }
    }

    Node fromURL(const URLComponents& url, Property property) {
        switch (property) {
        case Property::scheme:
            return optionalValue(url.scheme());
        case Property::user:
            return optionalValue(url.user());
        case Property::password:
            return optionalValue(url.password());
        case Property::host:
            return optionalValue(url.host());
        case Property::port:
            // Widened to qint64, as statusCode and status are.
            return url.port() ? Node(QVariant::fromValue(qint64(*url.port())))
                              : Node(std::monostate{});
        case Property::path:
            return QVariant(url.path());
        case Property::query:
            return optionalValue(url.query());
        case Property::fragment:
            return optionalValue(url.fragment());
        default:
            return std::monostate{};
        }
    }

    Node fromWebSocket(const FlowWebSocket& webSocket, Property property) {
        switch (property) {
        case Property::messages:
            dependsOn |= FlowChange::WebSocketMessagesAppended;
            // A pointer to the list itself; WebSocketMessagesAppended covers its growth at the
            // end.
            return &webSocket.messages();
        case Property::closeMessage:
            dependsOn |= FlowChange::WebSocketClose;
            return webSocket.closeMessage() ? Node(&*webSocket.closeMessage())
                                            : Node(std::monostate{});
        default:
            return std::monostate{};
        }
    }

    // Leaf QVariant nodes and empty nodes match no alternative and give the empty node. For
    // example, "request.method.host" ends empty after method.
    Node step(const Node& node, Property property) {
        if (const auto* flow = std::get_if<const Flow*>(&node))
            return fromFlow(**flow, property);
        if (const auto* request = std::get_if<const FlowHttpRequest*>(&node))
            return fromMessage(**request, property);
        if (const auto* response = std::get_if<const FlowHttpResponse*>(&node))
            return fromMessage(**response, property);
        if (const auto* body = std::get_if<const FlowBody*>(&node))
            return fromBody(**body, property);
        if (const auto* url = std::get_if<const URLComponents*>(&node))
            return fromURL(**url, property);
        if (const auto* webSocket = std::get_if<const FlowWebSocket*>(&node))
            return fromWebSocket(**webSocket, property);
        return std::monostate{};
    }
};

} // namespace

// Each dot-separated name must be in the table; one unknown name rejects the whole path. The order
// of names is not checked here: "request.statusCode" parses but evaluates to an empty value,
// because fromRequest has no statusCode.
std::optional<FlowKeyPath> FlowKeyPath::parse(QStringView keyPath) {
    FlowKeyPath path;
    path.m_text = keyPath.toString();
    const auto& names = propertyNames();
    for (const QStringView name : keyPath.tokenize(u'.')) {
        const auto it = names.constFind(name.toString());
        if (it == names.cend())
            return std::nullopt;
        path.m_properties.append(*it);
    }
    if (path.m_properties.isEmpty())
        return std::nullopt;
    return path;
}

// Dependencies gathered before an early stop are kept. For example, "response.body.string" on a
// flow without a response yields an empty value with the Response bit set, so the caller evaluates
// again once a response is attached.
FlowKeyPath::Result FlowKeyPath::evaluateFrom(Node node, HttpMessageType side) const {
    Stepper stepper{side, {}};
    for (const Property property : m_properties) {
        node = stepper.step(node, property);
        if (std::holds_alternative<std::monostate>(node))
            break;
    }
    return {KeyPathValue(std::move(node)), stepper.dependsOn};
}

FlowKeyPath::Result FlowKeyPath::evaluate(const Flow& flow) const {
    // The starting side matters only until a request or response step sets it.
    return evaluateFrom(&flow, HttpMessageType::Request);
}

// The cast to the concrete pointer type is needed because step matches nodes by their exact
// pointer type.
FlowKeyPath::Result FlowKeyPath::evaluate(const FlowHttpMessage& message) const {
    if (message.type() == HttpMessageType::Request)
        return evaluateFrom(static_cast<const FlowHttpRequest*>(&message), message.type());
    return evaluateFrom(static_cast<const FlowHttpResponse*>(&message), message.type());
}

// Parses the text on every call and drops the dependency bits; callers that evaluate repeatedly
// can keep a parsed FlowKeyPath instead.
KeyPathValue valueForKeyPath(const Flow& flow, QStringView keyPath) {
    const auto path = FlowKeyPath::parse(keyPath);
    return path ? path->evaluate(flow).value : KeyPathValue();
}

KeyPathValue valueForKeyPath(const FlowHttpMessage& message, QStringView keyPath) {
    const auto path = FlowKeyPath::parse(keyPath);
    return path ? path->evaluate(message).value : KeyPathValue();
}

} // namespace wendax
