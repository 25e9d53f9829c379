#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace wendax {

class SerialQueue;
class ProxyServerCallbacks;
class HTTPRequestSession;
class SecIndentityPool;
class ProxyServerDelegate;

// How far a client connection has come and when it last moved, shared by its layers and
// its server, which lets go of the least useful connections when descriptors run short.
struct ClientProgress {
    // Set once the client has completed a request head. Until then the connection holds
    // nothing of value.
    bool requestHeadSeen = false;
    // A plain-text request whose answer has not begun: a connection let go now is answered
    // 503 with the reason. Never set inside decrypted TLS.
    bool plainAnswerPending = false;
    // Set by a layer whose work for this connection may wait its turn elsewhere (the TLS
    // queue): true while it does, so the connection is busy however long it has been quiet.
    std::function<bool()> busy;
    // When bytes last moved for this connection, either way or upstream, or were queued for
    // the client (engine clock).
    qint64 lastActivityMs = 0;

    void touch() { lastActivityMs = engineClockMs(); }
    static qint64 engineClockMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// What every layer of one connection shares. Each layer keeps its own copy; all copies
// refer to the same objects of the server that accepted the connection.
struct LayerContext {
    // The engine queue everything of this connection runs on (not owned).
    SerialQueue* queue = nullptr;
    std::shared_ptr<ProxyServerCallbacks> callbacks;
    std::shared_ptr<HTTPRequestSession> requestSession;
    std::shared_ptr<SecIndentityPool> certPool;
    // Where exchanges are reported; when it is gone reports are skipped.
    std::weak_ptr<ProxyServerDelegate> delegate;
    // This connection's own; none outside a server (tests driving a chain directly).
    std::shared_ptr<ClientProgress> progress;
};

} // namespace wendax
