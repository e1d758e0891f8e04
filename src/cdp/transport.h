// A message link to a DevTools endpoint: whole protocol messages (JSON texts)
// in both directions. Two kinds exist: the pipe of a browser we started
// (pipe_transport.h) and a WebSocket to an outside browser's loopback
// address (websocket_transport.h).
//
// Thread-safety: send() may be called from any thread. Each transport runs
// one reader thread of its own, on which the message and close handlers run;
// those handlers must return quickly and must never call close().
#pragma once

#include <functional>
#include <string>

#include "common/result.h"

namespace lumora::cdp {

class Transport {
 public:
  using MessageHandler = std::function<void(std::string message)>;
  using CloseHandler = std::function<void(std::string reason)>;

  virtual ~Transport() = default;

  // Starts the reader thread. on_message receives every whole message in
  // arrival order; on_closed runs exactly once, after the last message,
  // when the link ends for any reason (end of stream, error, close()).
  virtual void start(MessageHandler on_message, CloseHandler on_closed) = 0;

  // Hands one message to the link. Fails when the link is closed; a write
  // failure also ends the link.
  virtual Status send(std::string message) = 0;

  // Ends the link and joins the reader thread; on_closed has run when this
  // returns. Idempotent. Not to be called from the reader thread.
  virtual void close() = 0;
};

}  // namespace lumora::cdp
