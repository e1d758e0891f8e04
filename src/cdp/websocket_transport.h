// The DevTools WebSocket of a browser reached by its loopback debugging
// address ("ws://127.0.0.1:PORT/devtools/browser/…" or ".../page/…").
// Only loopback hosts are ever connected to: an outside address is refused
// before any connection is made. The connection speaks plain ws:// with the
// standard handshake headers only (no Origin, no subprotocol).
//
// Thread-safety: as Transport. Writes are queued and sent in order by the
// transport's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "cdp/transport.h"
#include "common/result.h"

namespace lumora::cdp {

struct WebSocketAddress {
  std::string host;  // as written in the address ("127.0.0.1", "::1", "localhost")
  std::uint16_t port = 0;
  std::string target;  // path and query, starting with "/"
};

// Splits a "ws://host:port/path" address. Fails for another scheme, a
// missing or invalid port, or a host that is not loopback ("127.0.0.1",
// "[::1]" or "localhost", written exactly so).
Result<WebSocketAddress> parse_websocket_address(std::string_view url);

// Why opening a WebSocket failed: `connected` tells a failed handshake (the
// TCP connection was made) from a failed connection.
struct WebSocketOpenError {
  bool connected = false;
  std::string message;
};

// Connects to the address's host and port within connect_timeout, then
// completes the handshake for its target within handshake_timeout; the
// transport is not started yet. A host that is not loopback is refused
// before any connection is made.
std::expected<std::unique_ptr<Transport>, WebSocketOpenError> open_websocket(
    const WebSocketAddress& address, std::chrono::milliseconds connect_timeout,
    std::chrono::milliseconds handshake_timeout);

// Connects and completes the WebSocket handshake within `timeout`; the
// transport is not started yet.
Result<std::unique_ptr<Transport>> connect_websocket(std::string_view url, std::chrono::milliseconds timeout);

}  // namespace lumora::cdp
