#pragma once

#include "Core/Flow.h"

#include <QList>
#include <QStringView>
#include <QVariant>

#include <optional>
#include <variant>

namespace wendax {

// What a key path reaches: none (a path through an absent part), a value (QString, qint64,
// bool, wendax::Date, QByteArray, a body's JsonDocument, QStringList), or one of the model's
// objects.
// Object pointers are valid while the root the path was evaluated from is alive.
class KeyPathValue {
public:
    using Node = std::variant<std::monostate, QVariant, const Flow*, const FlowHttpRequest*,
                              const FlowHttpResponse*, const FlowBody*, const FlowWebSocket*,
                              const URLComponents*, const QList<FlowWebSocket::Message>*,
                              const FlowWebSocket::CloseMessage*, const QList<QueryItem>*>;

    KeyPathValue() = default;
    KeyPathValue(Node node) : m_node(std::move(node)) {}

    bool isNone() const { return std::holds_alternative<std::monostate>(m_node); }
    // The value, or an invalid QVariant for none and for objects.
    QVariant value() const;
    template <typename T> const T* object() const {
        const auto* p = std::get_if<const T*>(&m_node);
        return p ? *p : nullptr;
    }
    const Node& node() const { return m_node; }

private:
    Node m_node;
};

// A key path compiled once ("response.body.string"), evaluated from a flow or a message.
// Evaluation also reports which flow changes the result depends on along the way, so a
// view or filter knows whether a change mask concerns it.
class FlowKeyPath {
public:
    enum class Property : quint8 {
        // Flow
        id,
        error,
        request,
        response,
        httpVersion,
        status,
        isImportedBoolString,
        // message
        flow,
        headerLines,
        headSize,
        countOfTransmittedBodyBytes,
        mime,
        streaming,
        body,
        // request
        url,
        urlString,
        method,
        host,
        path,
        startDate,
        endDate,
        // response
        statusCode,
        reason,
        headDate,
        webSocket,
        // body
        data,
        string,
        json,
        form,
        size,
        savedPath,
        // URL
        scheme,
        user,
        password,
        port,
        query,
        fragment,
        // WebSocket record
        messages,
        closeMessage,
    };

    // None when a name is not a property of the model.
    static std::optional<FlowKeyPath> parse(QStringView keyPath);

    const QList<Property>& properties() const { return m_properties; }
    const QString& text() const { return m_text; }

    struct Result {
        KeyPathValue value;
        FlowChanges dependsOn;
    };
    Result evaluate(const Flow& flow) const;
    Result evaluate(const FlowHttpMessage& message) const;

private:
    Result evaluateFrom(KeyPathValue::Node node, HttpMessageType side) const;

    QString m_text;
    QList<Property> m_properties;
};

// Parses and evaluates in one go; none for an unknown path.
KeyPathValue valueForKeyPath(const Flow& flow, QStringView keyPath);
KeyPathValue valueForKeyPath(const FlowHttpMessage& message, QStringView keyPath);

} // namespace wendax

Q_DECLARE_METATYPE(wendax::Date)
