/*
 * Maps tab names to factories for the request and response message views, and gives each view's
 * tab order. Each registry is built once, on the first call for its type, from a list of name and
 * factory pairs; a name listed twice stops the program. Each factory makes a new viewer for a
 * parent object, passing any fixed constructor arguments first. Every name in a tab order list is
 * also a registered name of the same type.
 */
#include "Controllers/Main/Single/MessageView/MessageTabRegistry.h"

#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/HexViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/ImageViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/BodyViewers/JSONViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/CodeViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/Code/TextViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/FormViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/HeadersViewController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/RequestCookieViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/ResponseCookieViewerController.h"
#include "Controllers/Main/Single/MessageView/ContentViewers/WebSocketViewerController.h"

#include <utility>
#include <vector>

namespace wendax {

namespace {

// The arguments are captured by value and passed before the parent, so
// `factory<FormViewerController>(FormType::url)` makes `new FormViewerController(FormType::url,
// parent)`.
template <typename Viewer, typename... Args> ContentViewerFactory factory(Args... args) {
    return [=](QObject* parent) -> ContentViewerController* { return new Viewer(args..., parent); };
}

QHash<QString, ContentViewerFactory>
registryOf(std::vector<std::pair<QString, ContentViewerFactory>> entries) {
    QHash<QString, ContentViewerFactory> registry;
    for (auto& [name, make] : entries) {
        // A duplicate name aborts through qFatal rather than replacing the first entry.
        if (registry.contains(name))
            qFatal("Tab %s is registered twice", qUtf8Printable(name));
        registry.insert(name, std::move(make));
    }
    return registry;
}

QHash<QString, ContentViewerFactory> requestRegistry() {
    return registryOf({
        {QStringLiteral("Form"), factory<FormViewerController>(FormType::body)},
        {QStringLiteral("Image"), factory<ImageViewController>()},
        {QStringLiteral("Text"), factory<TextViewerController>()},
        {QStringLiteral("Headers"), factory<HeadersViewController>()},
        {QStringLiteral("Hex"), factory<HexViewerController>()},
        {QStringLiteral("Cookie"), factory<RequestCookieViewerController>()},
        {QStringLiteral("Query"), factory<FormViewerController>(FormType::url)},
        {QStringLiteral("JSON"), factory<JSONViewerController>()},
        {QStringLiteral("Code"),
         factory<CodeViewController>(CodeViewControllerType::commonRequestCode)},
        {QStringLiteral("Raw"),
         factory<CodeViewController>(CodeViewControllerType::onlyRequestHTTP)},
    });
}

QHash<QString, ContentViewerFactory> responseRegistry() {
    return registryOf({
        {QStringLiteral("Form"), factory<FormViewerController>(FormType::body)},
        {QStringLiteral("Image"), factory<ImageViewController>()},
        {QStringLiteral("Text"), factory<TextViewerController>()},
        {QStringLiteral("Headers"), factory<HeadersViewController>()},
        {QStringLiteral("Hex"), factory<HexViewerController>()},
        {QStringLiteral("Cookie"), factory<ResponseCookieViewerController>()},
        {QStringLiteral("JSON"), factory<JSONViewerController>()},
        {QStringLiteral("Raw"),
         factory<CodeViewController>(CodeViewControllerType::onlyResponseHTTP)},
        {QStringLiteral("WebSocket"), factory<WebSocketViewerController>()},
    });
}

} // namespace

std::optional<MessageViewType> messageViewType(QStringView rawValue) {
    // Only the exact strings "request" and "response" are recognised; anything else gives no type.
    if (rawValue == u"request")
        return MessageViewType::request;
    if (rawValue == u"response")
        return MessageViewType::response;
    return std::nullopt;
}

QString rawValue(MessageViewType type) {
    // The inverse of `messageViewType`: each type maps back to the string that parses to it.
    return type == MessageViewType::request ? QStringLiteral("request")
                                            : QStringLiteral("response");
}

const QStringList& messageTabOrder(MessageViewType type) {
    static const QStringList request = {
        QStringLiteral("JSON"),    QStringLiteral("Image"),  QStringLiteral("Form"),
        QStringLiteral("Text"),    QStringLiteral("Hex"),    QStringLiteral("Query"),
        QStringLiteral("Headers"), QStringLiteral("Cookie"), QStringLiteral("Code"),
        QStringLiteral("Raw"),
    };
    static const QStringList response = {
        QStringLiteral("WebSocket"), QStringLiteral("JSON"),   QStringLiteral("Form"),
        QStringLiteral("Image"),     QStringLiteral("Text"),   QStringLiteral("Hex"),
        QStringLiteral("Headers"),   QStringLiteral("Cookie"), QStringLiteral("Raw"),
    };
    // Requests get "Query" and "Code" but no "WebSocket"; responses get "WebSocket" first.
    return type == MessageViewType::request ? request : response;
}

const QHash<QString, ContentViewerFactory>& messageTabRegistry(MessageViewType type) {
    if (type == MessageViewType::request) {
        // A function-local static is built once on the first call and shared afterwards; its
        // initialisation is thread-safe in C++.
        static const QHash<QString, ContentViewerFactory> request = requestRegistry();
        return request;
    }
    static const QHash<QString, ContentViewerFactory> response = responseRegistry();
    return response;
}

} // namespace wendax
