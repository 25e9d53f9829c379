#pragma once

#include "Core/SerialQueue.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QTcpServer;

namespace wendax::test {

// A TCP origin on 127.0.0.1 with its own thread, plain or over TLS. It records every
// request exactly as it arrived (head and Content-Length body) and answers with scripted
// bytes.
class RawOrigin {
public:
    struct Request {
        int connection = 0; // 1-based, in order of acceptance
        QByteArray bytes;
        QByteArray requestLine() const { return bytes.left(bytes.indexOf("\r\n")); }
        QByteArray headerBlock() const; // the lines after the request line, with CR LF
    };
    struct Step {
        int delayMs = 0;
        QByteArray bytes;
    };
    struct Reply {
        std::vector<Step> steps; // sent in order, each after its delay
        bool close = false;      // close the connection after the last step
        static Reply of(QByteArray bytes, bool close = false) {
            return Reply{{Step{0, std::move(bytes)}}, close};
        }
    };
    using Handler = std::function<Reply(const Request&)>;
    // The origin's certificate and RSA key, in PEM.
    struct TLSIdentity {
        QByteArray certificatePem;
        QByteArray keyPem;
    };

    explicit RawOrigin(Handler handler, std::optional<TLSIdentity> tls = std::nullopt);
    ~RawOrigin();

    quint16 port() const { return m_port; }
    std::vector<Request> requests() const;
    int connectionsAccepted() const;
    int maxOpenConnections() const;
    int openConnections() const;

private:
    struct State;
    SerialQueue m_queue{QStringLiteral("origin")};
    std::shared_ptr<State> m_state;
    quint16 m_port = 0;
};

} // namespace wendax::test
