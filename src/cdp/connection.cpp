/*
 * Matches DevTools replies to waiting callers and hands events to subscribers, with the shared
 * state held in one Impl. A command is entered in the pending table under a fresh id and then
 * written by the transport; the reader thread later takes the entry out and either fills the
 * caller's slot or queues its callback. Events, reply callbacks and the close handler pass through
 * one queue that the event thread empties. The pending table, the subscriptions and the queue have
 * a mutex each, and handlers are called with none of them held.
 */
#include "cdp/connection.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cdp/protocol_text.h"
#include "common/json/text_reader.h"
#include "common/json/writer.h"
#include "common/mutex.h"

namespace lumora::cdp {
namespace {

using Clock = std::chrono::steady_clock;

// One caller's wait for one reply.
struct Slot {
  std::mutex mutex;
  std::condition_variable ready;
  // Empty until a reply or the end of the link fills it, under the mutex. The wait tests this
  // value, so a reply that lands before the wait begins is not lost.
  std::optional<Result<json::Value>> outcome;
};

// A command that was sent and still awaits its reply. A post() without a callback is not entered,
// so its reply finds no entry and is dropped.
struct Pending {
  std::string method;
  std::shared_ptr<Slot> slot;  // a waiting call()
  ReplyHandler handler;        // or a post() with a callback
  // Used by the sweep of posted commands; call_all() keeps its own copy of the deadline and
  // removes its own entries.
  Clock::time_point deadline;
};

struct Subscription {
  std::string method;
  std::optional<std::string> session_id;
  std::shared_ptr<EventHandler> handler;
  // Shared with the copies dispatch() makes, so unsubscribe() also stops a copy that has not run
  // yet.
  std::shared_ptr<std::atomic<bool>> active;
};

std::string closed_text(const std::string& reason) { return "DevTools connection closed: " + reason; }

std::string timed_out_text(std::string_view method, std::chrono::milliseconds timeout) {
  return std::string(method) + " timed out after " + std::to_string(timeout.count()) + " ms";
}

// An "error" member wins over "result". An error without a message string is reported as its whole
// JSON text, and a reply with neither member counts as success with an empty object. For example,
// the error {"message":"No target"} to method M gives "M failed: No target".
Result<json::Value> reply_outcome(std::string_view method, const json::Value& reply) {
  if (const auto* error = reply.find("error")) {
    std::string message;
    if (const auto* text = error->find("message"); text && text->is_string()) message = text->as_string();
    else message = json::to_text(*error);
    return fail(std::string(method) + " failed: " + message);
  }
  if (const auto* result = reply.find("result")) return *result;
  return json::Value::object();
}

void report_handler_failure(const char* what) {
  std::fprintf(stderr, "lumora: a DevTools event handler failed: %s\n", what);
}

}  // namespace

struct Connection::Impl : std::enable_shared_from_this<Impl> {
  std::unique_ptr<Transport> transport;
  CloseHandler on_closed;
  std::atomic<std::uint64_t> next_id{1};

  mutable Mutex pending_mutex;
  std::unordered_map<std::uint64_t, Pending> pending GUARDED_BY(pending_mutex);
  // Equals the number of pending entries that have a handler, so each insertion or removal of such
  // an entry must adjust it under the same lock. While it is above zero the event loop wakes
  // regularly to look for expired ones.
  std::size_t posted_with_handler GUARDED_BY(pending_mutex) = 0;
  std::string closed_reason GUARDED_BY(pending_mutex);
  std::atomic<bool> closed{false};

  std::mutex subscriptions_mutex;
  // Ordered by id, and ids only grow, so walking the map visits handlers in the order they were
  // subscribed.
  std::map<SubscriptionId, Subscription> subscriptions;
  SubscriptionId next_subscription = 1;

  Mutex queue_mutex;
  CondVar queue_ready;
  std::deque<std::function<void()>> queue GUARDED_BY(queue_mutex);
  bool stopping GUARDED_BY(queue_mutex) = false;
  std::thread event_thread;

  // Once stopping is set the task is dropped silently, so a callback may never run when the
  // connection is being destroyed.
  void enqueue(std::function<void()> task) {
    {
      MutexLock lock(queue_mutex);
      if (stopping) return;
      queue.push_back(std::move(task));
    }
    queue_ready.notify_one();
  }

  // Reader thread: one whole message.
  void on_message(std::string text) {
    auto parsed = parse_protocol_message(text);
    if (!parsed || !parsed->is_object()) return;  // not a protocol message
    json::Value message = std::move(*parsed);
    if (const auto* id_value = message.find("id")) {
      auto id = id_value->int_if();
      if (!id) return;
      Pending entry;
      {
        // Taking the entry out under the lock decides who completes it: a reply, an expiry sweep
        // and the end of the link cannot all get the same entry.
        MutexLock lock(pending_mutex);
        auto found = pending.find(static_cast<std::uint64_t>(*id));
        if (found == pending.end()) return;  // nobody waits any more
        entry = std::move(found->second);
        pending.erase(found);
        if (entry.handler) --posted_with_handler;
      }
      auto outcome = reply_outcome(entry.method, message);
      complete(std::move(entry), std::move(outcome));
      return;
    }
    const auto* method = message.find("method");
    if (!method || !method->is_string()) return;
    Event event;
    event.method = method->as_string();
    if (const auto* session = message.find("sessionId"); session && session->is_string())
      event.session_id = session->as_string();
    if (message.find("params") != nullptr) event.params = std::move(message["params"]);
    // A weak reference, because the queue belongs to Impl: a shared one would let a queued event
    // keep its own owner alive.
    enqueue([self = weak_from_this(), event = std::move(event)] {
      if (auto impl = self.lock()) impl->dispatch(event);
    });
  }

  void complete(Pending entry, Result<json::Value> outcome) {
    if (entry.slot) {
      {
        std::lock_guard lock(entry.slot->mutex);
        entry.slot->outcome = std::move(outcome);
      }
      entry.slot->ready.notify_all();
    } else if (entry.handler) {
      // Queued rather than called, since this may be the reader thread: a callback that waited for
      // another reply there would block the thread that has to read it.
      enqueue([handler = std::move(entry.handler), outcome = std::move(outcome)]() mutable {
        handler(std::move(outcome));
      });
    }
  }

  // Reader thread: the link ended.
  void on_link_closed(std::string reason) {
    std::unordered_map<std::uint64_t, Pending> orphans;
    {
      // Closing and taking the table are one step under the lock. A concurrent send() either
      // registers before it and is failed below, or sees closed and refuses; no entry can slip in
      // afterwards and wait for nothing.
      MutexLock lock(pending_mutex);
      closed_reason = reason;
      closed.store(true);
      orphans.swap(pending);
      posted_with_handler = 0;
    }
    for (auto& [id, entry] : orphans) complete(std::move(entry), fail(closed_text(reason)));
    // Queued last, so events and reply callbacks queued earlier by the reader run before the close
    // handler.
    if (on_closed) enqueue([handler = on_closed, reason] { handler(reason); });
  }

  // Copies the matching subscriptions and releases the lock before calling them, so a handler may
  // itself subscribe or unsubscribe. A subscription added by a handler first sees the next event.
  void dispatch(const Event& event) {
    std::vector<Subscription> matching;
    {
      std::lock_guard lock(subscriptions_mutex);
      for (const auto& [id, subscription] : subscriptions) {
        if (!subscription.method.empty() && subscription.method != event.method) continue;
        if (subscription.session_id && *subscription.session_id != event.session_id) continue;
        matching.push_back(subscription);
      }
    }
    for (const auto& subscription : matching) {
      // Checked right before each call, because an earlier handler of this same event may have
      // unsubscribed this one.
      if (!subscription.active->load()) continue;
      try {
        (*subscription.handler)(event);
      } catch (const std::exception& error) {
        report_handler_failure(error.what());
      } catch (...) {
        report_handler_failure("unknown exception");
      }
    }
  }

  // Fails posted commands whose time is up; their callbacks run here.
  void expire_posted() {
    std::vector<Pending> expired;
    auto now = Clock::now();
    {
      MutexLock lock(pending_mutex);
      for (auto it = pending.begin(); it != pending.end();) {
        // Entries with a slot are passed over, as their callers time out by themselves.
        if (it->second.handler && it->second.deadline <= now) {
          expired.push_back(std::move(it->second));
          it = pending.erase(it);
          --posted_with_handler;
        } else {
          ++it;
        }
      }
    }
    for (auto& entry : expired) {
      auto handler = std::move(entry.handler);
      // Runs after the lock is released, so the callback may post a new command, which needs the
      // same lock.
      run_guarded([&] { handler(fail(entry.method + " timed out")); });
    }
  }

  bool has_posted_waits() {
    MutexLock lock(pending_mutex);
    return posted_with_handler > 0;
  }

  template <class F>
  static void run_guarded(F&& task) {
    try {
      task();
    } catch (const std::exception& error) {
      report_handler_failure(error.what());
    } catch (...) {
      report_handler_failure("unknown exception");
    }
  }

  // Holds a shared reference for its whole run, so Impl outlives a Connection destroyed from
  // inside a handler. Each round runs at most one task and then sweeps if posted commands were
  // waiting when the round began.
  static void event_loop(std::shared_ptr<Impl> self) {
    pthread_setname_np(pthread_self(), "cdp-events");
    Impl& impl = *self;
    while (true) {
      std::function<void()> task;
      bool sweep = impl.has_posted_waits();
      {
        MutexLock lock(impl.queue_mutex);
        if (sweep) {
          // Bounds the idle wait while callbacks are outstanding. On an idle queue, a command with
          // a 250 ms time-out is thus reported up to about 100 ms late; a long-running handler
          // delays it further.
          const auto deadline = Clock::now() + std::chrono::milliseconds(100);
          while (!impl.stopping && impl.queue.empty()) {
            if (!impl.queue_ready.wait_until(impl.queue_mutex, deadline)) break;
          }
        } else {
          while (!impl.stopping && impl.queue.empty()) impl.queue_ready.wait(impl.queue_mutex);
        }
        if (impl.stopping) return;
        if (!impl.queue.empty()) {
          task = std::move(impl.queue.front());
          impl.queue.pop_front();
        }
      }
      if (task) run_guarded(task);
      if (sweep) impl.expire_posted();
    }
  }

  std::string message_text(std::uint64_t id, std::string_view method, const json::Value& params,
                           std::string_view session_id) {
    std::string text = "{\"id\":" + std::to_string(id) + ",\"method\":";
    json::write_string(text, method);
    text += ",\"params\":";
    // Null parameters are sent as an empty object: id 7, method M and no session give
    // {"id":7,"method":"M","params":{}}.
    if (params.is_null()) text += "{}";
    else json::write_value(text, params);
    if (!session_id.empty()) {
      text += ",\"sessionId\":";
      json::write_string(text, session_id);
    }
    text += '}';
    return text;
  }

  // Registers the command and sends it; returns its id or the error.
  Result<std::uint64_t> send(std::string_view method, const json::Value& params, std::string_view session_id,
                             Pending entry) {
    std::uint64_t id = next_id.fetch_add(1);
    // Both flags are read now because the entry is moved into the table before they are needed.
    bool registered = entry.slot || entry.handler;
    bool with_handler = static_cast<bool>(entry.handler);
    {
      // Registered before the write, since the reply can reach the reader thread before the
      // transport's send returns. The lock is not held during the write, so a slow write does not
      // stop replies from being matched.
      MutexLock lock(pending_mutex);
      if (closed.load()) return fail(closed_text(closed_reason));
      if (registered) {
        if (entry.handler) ++posted_with_handler;
        pending.emplace(id, std::move(entry));
      }
    }
    if (auto sent = transport->send(message_text(id, method, params, session_id)); !sent) {
      MutexLock lock(pending_mutex);
      // The entry may already be gone if the link ended meanwhile, so the count is lowered only
      // when it is still found.
      if (auto found = pending.find(id); found != pending.end()) {
        if (found->second.handler) --posted_with_handler;
        pending.erase(found);
      }
      return fail(std::string(method) + " could not be sent: " + sent.error());
    }
    if (with_handler) enqueue([] {});  // wakes the event loop so that it starts sweeping
    return id;
  }
};

Connection::Connection(std::unique_ptr<Transport> transport, CloseHandler on_closed)
    : impl_(std::make_shared<Impl>()) {
  impl_->transport = std::move(transport);
  impl_->on_closed = std::move(on_closed);
  impl_->event_thread = std::thread(&Impl::event_loop, impl_);
  // The transport gets a plain pointer, because Impl owns the transport and a shared reference
  // would form a cycle. The destructor must therefore close the transport before it lets go of
  // Impl.
  impl_->transport->start([impl = impl_.get()](std::string message) { impl->on_message(std::move(message)); },
                          [impl = impl_.get()](std::string reason) { impl->on_link_closed(std::move(reason)); });
}

Connection::~Connection() {
  // Queued events and the close handler are dropped: the owner is going away.
  {
    MutexLock lock(impl_->queue_mutex);
    // Set before the transport is closed, so what the reader reports while the link goes down is
    // no longer queued.
    impl_->stopping = true;
    impl_->queue.clear();
  }
  impl_->queue_ready.notify_all();
  impl_->transport->close();
  {
    MutexLock lock(impl_->queue_mutex);
    impl_->queue.clear();
  }
  // A thread cannot join itself. When a handler destroys the connection, the thread is detached
  // and ends at its next look at stopping, kept valid by its own reference to Impl.
  if (impl_->event_thread.get_id() == std::this_thread::get_id()) impl_->event_thread.detach();
  else impl_->event_thread.join();
}

Result<json::Value> Connection::call(std::string_view method, json::Value params, std::string_view session_id,
                                     std::chrono::milliseconds timeout) {
  // A batch of one, so single calls and batches share the same time-out and error handling.
  std::vector<Command> one;
  one.push_back(Command{std::string(method), std::move(params), std::string(session_id)});
  return std::move(call_all(std::move(one), timeout).front());
}

std::vector<Result<json::Value>> Connection::call_all(std::vector<Command> commands,
                                                      std::chrono::milliseconds timeout) {
  // One fixed point in time for the whole batch: with 10 s given and the first reply taking 4 s,
  // the rest have 6 s left. Time spent sending counts too.
  const auto deadline = Clock::now() + timeout;
  struct Sent {
    // Shared with the pending entry, so the reader can still fill it after this function has given
    // up and returned.
    std::shared_ptr<Slot> slot;
    std::uint64_t id = 0;
    std::optional<Result<json::Value>> outcome;  // set when it was never sent
  };
  std::vector<Sent> sent(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto& command = commands[i];
    sent[i].slot = std::make_shared<Slot>();
    Pending entry{command.method, sent[i].slot, {}, deadline};
    auto id = impl_->send(command.method, command.params, command.session_id, std::move(entry));
    if (id) sent[i].id = *id;
    else sent[i].outcome = fail(id.error());
  }
  std::vector<Result<json::Value>> outcomes;
  outcomes.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    auto& entry = sent[i];
    // A command that failed to send has its outcome already; the others in the batch are still
    // awaited.
    if (entry.outcome) {
      outcomes.push_back(std::move(*entry.outcome));
      continue;
    }
    auto& slot = *entry.slot;
    std::unique_lock lock(slot.mutex);
    if (slot.ready.wait_until(lock, deadline, [&] { return slot.outcome.has_value(); })) {
      outcomes.push_back(std::move(*slot.outcome));
      continue;
    }
    // Released before pending_mutex is taken, so the two locks are never held together here. The
    // erase keeps an unanswered command from staying in the table.
    lock.unlock();
    {
      MutexLock pending_lock(impl_->pending_mutex);
      impl_->pending.erase(entry.id);
    }
    lock.lock();  // the reply may have landed between the wait and the erase
    if (slot.outcome) outcomes.push_back(std::move(*slot.outcome));
    else outcomes.push_back(fail(timed_out_text(commands[i].method, timeout)));
  }
  return outcomes;
}

void Connection::post(std::string_view method, json::Value params, std::string_view session_id,
                      ReplyHandler on_reply, std::chrono::milliseconds timeout) {
  bool has_handler = static_cast<bool>(on_reply);
  // A copy is kept because the original moves into the pending entry, which send() discards when
  // the write fails.
  ReplyHandler keep = has_handler ? on_reply : ReplyHandler{};
  Pending entry{std::string(method), nullptr, std::move(on_reply), Clock::now() + timeout};
  auto sent = impl_->send(method, params, session_id, std::move(entry));
  if (!sent && has_handler) {
    // A failed send is reported through the queue too, so the callback runs on the event thread
    // and not inside post().
    impl_->enqueue([keep = std::move(keep), error = sent.error()] { keep(fail(error)); });
  }
}

SubscriptionId Connection::subscribe(std::string method, std::optional<std::string> session_id,
                                     EventHandler handler) {
  std::lock_guard lock(impl_->subscriptions_mutex);
  SubscriptionId id = impl_->next_subscription++;
  impl_->subscriptions.emplace(
      id, Subscription{std::move(method), std::move(session_id), std::make_shared<EventHandler>(std::move(handler)),
                       std::make_shared<std::atomic<bool>>(true)});
  return id;
}

void Connection::unsubscribe(SubscriptionId id) {
  std::lock_guard lock(impl_->subscriptions_mutex);
  auto found = impl_->subscriptions.find(id);
  if (found == impl_->subscriptions.end()) return;
  // Clears the flag under the lock before erasing, as erasing alone would not reach copies already
  // taken by dispatch().
  found->second.active->store(false);
  impl_->subscriptions.erase(found);
}

bool Connection::is_open() const { return !impl_->closed.load(); }

std::string Connection::closed_reason() const {
  MutexLock lock(impl_->pending_mutex);
  return impl_->closed_reason;
}

// Only asks the transport to end; the pending commands are failed when its reader reports the
// closed link.
void Connection::close() { impl_->transport->close(); }

}  // namespace lumora::cdp
