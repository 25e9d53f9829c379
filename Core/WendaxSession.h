#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace wendax {

// The session document: recorded flows and saved filters as plain values, for ".wdss" files
// and the autosave file. Derived values of the live model (decoded text, header lines, sizes,
// status) are not kept; they are rebuilt when flows are made from these records.
//
// Dates are seconds since 2001-01-01 00:00:00 UTC, fractions allowed.
// Members are declared in the order in which they are written.
struct WendaxSession {
    // One saved predicate filter of the sidebar. The predicate bytes belong to the filtering
    // code; the document keeps them unchanged.
    struct Filter {
        QString name;
        QByteArray nspredicateData;

        bool operator==(const Filter&) const = default;
    };

    struct Flow {
        struct HttpMessage {
            struct HeaderItem {
                QString field;
                QString value;

                bool operator==(const HeaderItem&) const = default;
            };

            struct Body {
                // `streamed` and `upgraded` stand for the model's two shared marker bodies;
                // their bytes are written empty and ignored on reading.
                enum class Type { streamed = 0, upgraded = 1, normal = 2 };

                Type type = Type::normal;
                QByteArray data;
                // Whether "data" is still in the content coding the message's headers name;
                // written where they name one. Files without it are read as the proxy
                // records such a message.
                std::optional<bool> keepsContentCoding;

                bool operator==(const Body&) const = default;
            };

            QString httpVersion;
            QList<HeaderItem> headers;
            std::optional<Body> body;
            // How many bytes of a streamed body went through (the bytes are not kept); files
            // written before the count was kept have none.
            std::optional<std::int64_t> countOfTransmittedBodyBytes;

            bool operator==(const HttpMessage&) const = default;
        };

        struct HttpRequest {
            HttpMessage message;
            QString method;
            QString path; // the full URL text as recorded, not only its path
            std::optional<double> startDate;
            std::optional<double> endDate;

            bool operator==(const HttpRequest&) const = default;
        };

        struct HttpResponse {
            struct WebSocket {
                enum class Sender { client = 0, server = 1 };

                struct Message {
                    enum class Type { text = 0, binary = 1 };

                    Type type = Type::text;
                    // Only the member named by `type` is written; reading does not check it.
                    std::optional<QString> text;
                    std::optional<QByteArray> binary;
                    Sender sender = Sender::client;
                    double date = 0;

                    bool operator==(const Message&) const = default;
                };

                struct CloseMessage {
                    std::int64_t code = 0;
                    std::optional<QString> reason;
                    Sender sender = Sender::client;
                    double date = 0;

                    bool operator==(const CloseMessage&) const = default;
                };

                QList<Message> messages;
                std::optional<CloseMessage> closeMessage;

                bool operator==(const WebSocket&) const = default;
            };

            HttpMessage message;
            std::optional<WebSocket> webSocket;
            std::uint32_t status = 0;
            QString reason;
            std::optional<double> headDate;
            std::optional<double> endDate;

            bool operator==(const HttpResponse&) const = default;
        };

        std::optional<QString> originFileName;
        HttpRequest request;
        std::optional<HttpResponse> response;
        std::optional<QString> error;

        bool operator==(const Flow&) const = default;
    };

    // Raised while rebuilding live flows from records; the JSON reader never raises it.
    enum class DecodingError {
        webSocketMessageContentMissed, // a message lacks the member its "type" names
    };

    static inline const QString currentVersion = QStringLiteral("1.0");

    QString version = currentVersion;
    std::optional<QList<Flow>> flows;
    std::optional<QList<Filter>> filters;

    bool operator==(const WendaxSession&) const = default;
};

// The texts under which enumerations are written.
QString sessionEnumText(WendaxSession::Flow::HttpMessage::Body::Type type);
QString sessionEnumText(WendaxSession::Flow::HttpResponse::WebSocket::Message::Type type);
QString sessionEnumText(WendaxSession::Flow::HttpResponse::WebSocket::Sender sender);

QString describe(WendaxSession::DecodingError error);

} // namespace wendax
