#pragma once

#include "Core/HTTPHead.h"
#include "proxy/Deadline.h"
#include "proxy/HTTPLayerPosition.h"
#include "proxy/HTTPParser.h"
#include "proxy/HTTPWriter.h"
#include "proxy/Layer.h"
#include "proxy/LayerContext.h"
#include "proxy/LayerIODelegate.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <memory>
#include <variant>

namespace wendax {

// The per-request handler a plain request is given to.
class HTTPLayerPlainHandler {
public:
    virtual ~HTTPLayerPlainHandler() = default;
    virtual void requestEnded() = 0;
    // A piece of request body, chunked framing removed.
    virtual void requestBodyData(const QByteArray& data) = 0;
    // The request cannot go on: unparsable client bytes, or the client went away.
    virtual void abort(const std::optional<LayerError>& error) = 0;
};

// The error the HTTP layer makes itself.
enum class HTTPLayerError {
    // The parser stopped short of the bytes given while no tunnel or upgrade took over.
    clientDataNotFullyParsed,
};
LayerError toLayerError(HTTPLayerError error);
LayerError toLayerError(const HttpParserExecuteError& error);

// Reads HTTP/1.x requests from a client stream and dispatches each head: CONNECT to a
// tunnel, WebSocket upgrades to the relay, everything else (other upgrade offers such as
// h2c included) to a plain exchange with its response writer. A connection carries one
// exchange: it closes once the response has been written. A request the parser refuses
// is answered 400 with the reason; a head not complete within its deadline, and a body
// that stops arriving, 408.
class HTTPLayer final : public Layer,
                        public HttpRequestParserDelegate,
                        public HTTPWriterDelegate,
                        public std::enable_shared_from_this<HTTPLayer> {
public:
    using Position = HTTPLayerPosition;

    static std::shared_ptr<HTTPLayer> make(const LayerContext& context, Position position,
                                           WeakLayerIODelegate delegate);

    void input(const QByteArray& data) override;
    void close(const std::optional<LayerError>& error) override;

    void onMessageBegin() override;
    HeadersCompleteIndicator onRequestHeadersComplete(const HTTPRequestHead& head,
                                                      bool upgrade) override;
    void onBody(const QByteArray& data) override;
    void onMessageComplete() override;

    void writerOutput(const QByteArray& data) override;
    void writerFinished(const std::optional<QString>& error) override;
    qint64 unsentOutputBytes() const override;
    void whenOutputDrained(std::function<void()> handler) override;

    HTTPLayer(const LayerContext& context, Position position, WeakLayerIODelegate delegate);

private:
    struct ReadingBody {
        std::shared_ptr<HTTPLayerPlainHandler> handler;
    };
    struct Idle {
        std::shared_ptr<HTTPLayerPlainHandler> handler;
    };
    struct UpgradeOrTunnel {
        std::shared_ptr<Layer> next;
    };
    struct ReadingHeaders {};
    struct Done {};
    using RequestState = std::variant<ReadingBody, Idle, UpgradeOrTunnel, ReadingHeaders, Done>;

    void fail(const LayerError& error, const QString& reason);
    void headDeadlineExpired();
    void startBodyDeadline(int remainingMs);
    void bodyDeadlineExpired();
    bool exchangeRunning() const;

    WeakLayerIODelegate m_ioDelegate;
    RequestState m_requestState = Idle{};
    LayerContext m_context;
    std::unique_ptr<HTTPParser> m_requestParser;
    Position m_position;
    // The head's deadline, then the body's, which runs from the last piece of body.
    Deadline m_clientDeadline;
    QElapsedTimer m_sinceBodyPiece;
    bool m_answerBegun = false; // the writer has written something
};

} // namespace wendax
