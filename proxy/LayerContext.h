#pragma once

#include "proxy/ClientProgress.h"

#include <memory>

namespace wendax {

class SerialQueue;
class ProxyServerCallbacks;
class HTTPRequestSession;
class SecIndentityPool;
class ProxyServerDelegate;
class TurnQueue;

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
    // Where long work takes its turns on `queue`; none outside a server, where such work is
    // done at once.
    std::shared_ptr<TurnQueue> turns;
};

} // namespace wendax
