#pragma once

namespace wendax {

// Plugs TLS interception (each server's identity pool, the TLS layer for decrypted tunnels) and
// the proxy's own pages into the engine. Call once at start-up, before any proxy runs; later calls
// change nothing.
void installTLSInterception();

} // namespace wendax
