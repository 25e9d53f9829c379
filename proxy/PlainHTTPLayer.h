#pragma once

#include "Core/HTTPHead.h"
#include "proxy/HTTPLayer.h"
#include "proxy/HTTPWriter.h"
#include "proxy/Inflate.h"
#include "proxy/LayerContext.h"
#include "proxy/upstream/HTTPRequestDelegate.h"

#include <QByteArray>

#include <memory>
#include <variant>

namespace wendax {

class HTTPRequest;

// One forwarded HTTP request, from its parsed head to the end of its response: offers it
// to the built-in pages, records it, sends it upstream and writes the answer, collected
// whole or streamed as the settings say. Every step is reported to the flow store.
class PlainHTTPLayer final : public HTTPLayerPlainHandler,
                             public HTTPRequestDelegate,
                             public std::enable_shared_from_this<PlainHTTPLayer> {
public:
    struct URLError {
        QString printed() const { return QStringLiteral("URLError()"); }
    };
    struct AbortedError {
        bool fromClient = true;
        QString printed() const {
            return QStringLiteral("AbortedError(fromClient: %1)")
                .arg(fromClient ? QStringLiteral("true") : QStringLiteral("false"));
        }
    };

    static std::shared_ptr<PlainHTTPLayer> make(const LayerContext& context,
                                                std::shared_ptr<HTTPWriter> writer,
                                                const HTTPRequestHead& head,
                                                const HTTPLayerPosition& position);

    void requestEnded() override;
    void requestBodyData(const QByteArray& data) override;
    void abort(const std::optional<LayerError>& error) override;

    void requestDidSendBody(HTTPRequest& request, qint64 sent, qint64 expected) override;
    void requestDidReceiveBytes(HTTPRequest& request, qint64 received, qint64 expected) override;
    void requestDidReceiveResponse(HTTPRequest& request, const HTTPResponseHead& head) override;
    void requestDidReceiveData(HTTPRequest& request, const QByteArray& data) override;
    void requestDidComplete(HTTPRequest& request,
                            const std::optional<HTTPRequestError>& error) override;

    PlainHTTPLayer(const LayerContext& context, std::shared_ptr<HTTPWriter> writer);

private:
    struct ReadingRequest {
        QByteArray body;
        HTTPRequestHead requestHead;
        std::unique_ptr<BodyInflater> inflater; // for a gzip or deflate body
    };
    // The request is complete; its body is still being inflated.
    struct InflatingRequest {
        QByteArray body;
        HTTPRequestHead requestHead;
        std::unique_ptr<BodyInflater> inflater;
    };
    // Until the answer begins to go to the client, the connection waits for its server.
    struct SendingRequest {
        std::shared_ptr<HTTPRequest> request;
        AnswerWait wait;
    };
    struct ReceivingResponse {
        std::shared_ptr<HTTPRequest> request;
        HTTPResponseHead head;
        QByteArray body;
        AnswerWait wait;
    };
    struct StreamingResponse {
        std::shared_ptr<HTTPRequest> request;
    };
    struct Done {};
    using State = std::variant<ReadingRequest, InflatingRequest, SendingRequest, ReceivingResponse,
                               StreamingResponse, Done>;

    void start(HTTPRequestHead head, const HTTPLayerPosition& position);
    // Inflation goes a bounded step per turn of the engine queue, in rotation with the other
    // inflating requests, so that other connections are served while a body inflates.
    void scheduleInflation();
    // Answers whether more of what has arrived waits to be inflated.
    bool inflateStep();
    struct Inflation {
        const QByteArray* body = nullptr;
        BodyInflater* inflater = nullptr; // none when no body is being inflated
    };
    Inflation inflation();
    // Reports the complete request and hands it upstream.
    void sendRequest(QByteArray body, HTTPRequestHead head, std::unique_ptr<BodyInflater> inflater);
    void startStreaming(const HTTPResponseHead& head, const QByteArray& collected);
    // Stops reading the server while the client has much left to receive.
    void holdBackIfCongested();
    void noteUpstreamActivity();
    void reportFailure(const QString& printedError);

    LayerContext m_context;
    std::shared_ptr<HTTPWriter> m_writer;
    qint64 m_id = 0;
    State m_state = Done{};
    bool m_isHeadMethod = false;
    qint64 m_expectedRequestSize = -1; // announced by the client
    qint64 m_expectedResponseSize = -1;
    // An HTTP/1.0 client cannot read chunks: its stream goes unframed, ended by the close.
    bool m_unframedStream = false;
    bool m_holdingBack = false; // the server is not read until the client has drained
    bool m_inflationScheduled = false;
};

} // namespace wendax
