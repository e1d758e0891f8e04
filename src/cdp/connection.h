// A DevTools protocol connection over one transport (pipe or WebSocket).
//
// Commands carry an id; the reader routes each reply by id to the caller
// waiting for it (a one-slot wait with the caller's time-out) and drops
// replies nobody waits for any more. Events go to subscribers by method and
// session id. Flattened sessions (Target.attachToTarget with flatten:true)
// share the connection: a command for a target carries its sessionId.
//
// Threads: the transport's reader thread parses messages and completes
// waits; it never runs outside code. Event handlers, reply callbacks of
// post() and the close handler run on the connection's own event thread, one
// at a time, in arrival order. call() may be used from any thread, including
// an event handler (the reply is read by the reader thread, not the event
// thread); a handler that waits holds back later events meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cdp/transport.h"
#include "common/json/value.h"
#include "common/result.h"

namespace lumora::cdp {

inline constexpr std::chrono::milliseconds kDefaultCallTimeout{10'000};

struct Event {
  std::string method;
  std::string session_id;  // empty for browser-level events
  json::Value params;
};

using EventHandler = std::function<void(const Event&)>;
using ReplyHandler = std::function<void(Result<json::Value>)>;
using CloseHandler = std::function<void(const std::string& reason)>;
using SubscriptionId = std::uint64_t;

// One command of a batch (Connection::call_all).
struct Command {
  std::string method;
  json::Value params{};
  std::string session_id{};
};

class Connection {
 public:
  // Starts the transport and the event thread. `on_closed` runs once on the
  // event thread when the link ends, after every event received before it.
  explicit Connection(std::unique_ptr<Transport> transport, CloseHandler on_closed = {});
  // Closes the link and stops the threads. Waits for a running handler,
  // unless called from the event thread itself.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a command and waits for its reply: the reply's "result" object.
  // Fails with "<method> failed: <message>" for a protocol error reply,
  // "<method> timed out after N ms" when no reply came in time (a later
  // reply is dropped), and "DevTools connection closed: <reason>" when the
  // link is or becomes closed.
  Result<json::Value> call(std::string_view method, json::Value params = {}, std::string_view session_id = {},
                           std::chrono::milliseconds timeout = kDefaultCallTimeout);

  // Sends the commands one after another without waiting in between, then
  // waits for every reply: their outcomes in the same order, each as call()
  // gives it, all within `timeout` from now. The browser takes the
  // commands of one session in the order they were sent.
  std::vector<Result<json::Value>> call_all(std::vector<Command> commands,
                                            std::chrono::milliseconds timeout = kDefaultCallTimeout);

  // Sends a command without waiting. `on_reply`, when given, later runs on
  // the event thread with the outcome as call() would give it; without
  // one the reply is dropped.
  void post(std::string_view method, json::Value params = {}, std::string_view session_id = {},
            ReplyHandler on_reply = {}, std::chrono::milliseconds timeout = kDefaultCallTimeout);

  // Registers a handler for events of `method` ("" = every method) from
  // `session_id` (nullopt = any session, "" = browser-level only). Handlers
  // run in the order they were subscribed.
  SubscriptionId subscribe(std::string method, std::optional<std::string> session_id, EventHandler handler);
  // After this returns the handler is not started again (one already
  // running on the event thread may still finish).
  void unsubscribe(SubscriptionId id);

  bool is_open() const;
  // Why the link ended; empty while open.
  std::string closed_reason() const;

  // Ends the link now: waiting calls fail, the close handler runs.
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace lumora::cdp
