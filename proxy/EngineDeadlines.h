#pragma once

namespace wendax {

// How long the engine waits on a peer before it gives up, in milliseconds. Read when a
// connection or transfer starts; tests shorten them.
struct EngineDeadlines {
    // From acceptance until the client has sent its first bytes.
    int idleMs = 60 * 1000;
    // From the first bytes of a request until its head is complete.
    int requestHeadMs = 60 * 1000;
    // A request body that makes no progress this long.
    int requestBodyMs = 60 * 1000;
    // Inside a tunnel: a client that sends nothing this long waits for a server that
    // speaks first, so the tunnel is relayed raw.
    int clientFirstBytesMs = 1000;
    // From opening an upstream WebSocket until its handshake answer.
    int webSocketHandshakeMs = 60 * 1000;
    // An upstream transfer with no progress once its request is on its way.
    int upstreamInactivityMs = 60 * 1000;
    // From the first byte of a response head until the whole head is there.
    int upstreamHeadMs = 60 * 1000;
    // A request waiting for a free connection to its origin.
    int upstreamQueueMs = 5 * 60 * 1000;
};

EngineDeadlines engineDeadlines();
void setEngineDeadlines(const EngineDeadlines& deadlines);

} // namespace wendax
