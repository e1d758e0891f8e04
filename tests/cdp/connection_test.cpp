// The protocol connection over a scripted transport: replies reach the
// caller that waits for them, late replies are dropped, events reach their
// subscribers, and the end of the link releases every waiter.
#include "cdp/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/json/text_reader.h"
#include "common/json/writer.h"

namespace lumora::cdp {
namespace {

using namespace std::chrono_literals;
using json::Value;

// Records what the connection sends; the test plays the browser.
class ScriptedTransport final : public Transport {
 public:
  // The connection owns the transport, so what the test must reach later lives here, held jointly
  // by the fixture, the transport and each reply thread. The mutex covers the handlers, the
  // recorded commands and the closed flag wherever start, send and end touch them.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // Parsed commands in the order they were sent. Nothing clears the list, so an index counts
    // from the start of the test: after one call that timed out, the next command is at [1].
    std::vector<Value> sent;
    MessageHandler on_message;
    CloseHandler on_closed;
    // Set once by end under the mutex; from then on send fails and records nothing.
    bool closed = false;
    // When set, answers each command as it is sent.
    std::function<std::optional<Value>(const Value&)> responder;
  };

  explicit ScriptedTransport(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Only stores the handlers. There is no reading thread: messages come in when deliver or a
  // responder's reply calls on_message.
  void start(MessageHandler on_message, CloseHandler on_closed) override {
    std::lock_guard lock(shared_->mutex);
    shared_->on_message = std::move(on_message);
    shared_->on_closed = std::move(on_closed);
  }

  Status send(std::string message) override {
    auto command = json::parse(message);
    if (!command) return fail("bad message");
    // Copied under the lock and run after it is released, so a responder may take its time or use
    // the shared state without blocking on the mutex that send holds.
    std::function<std::optional<Value>(const Value&)> responder;
    {
      std::lock_guard lock(shared_->mutex);
      // Checked under the same lock that records the command, so a command is either in the list
      // before the link ends or refused.
      if (shared_->closed) return fail("closed");
      shared_->sent.push_back(*command);
      responder = shared_->responder;
    }
    shared_->changed.notify_all();
    if (responder) {
      if (auto reply = responder(*command)) {
        // The reply comes from another thread, as a browser's would, so on_message never runs
        // inside the connection's own call to send. The thread is detached and keeps the shared
        // state alive through its own pointer, even if the transport goes first. A responder that
        // returns nullopt leaves the command unanswered.
        std::thread([shared = shared_, text = json::to_text(*reply)] { shared->on_message(text); }).detach();
      }
    }
    return {};
  }

  void close() override { end("closed by us"); }

  // Static and given the shared state, so a test can end the link from the browser's side although
  // the connection holds the transport. The closed flag lets just the first caller through,
  // whether that is the test or close().
  static void end(const std::shared_ptr<Shared>& shared, const std::string& reason) {
    CloseHandler handler;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->closed) return;
      shared->closed = true;
      // Taken under the lock but called after it, so the handler can call back into send or close
      // without a deadlock.
      handler = shared->on_closed;
    }
    if (handler) handler(reason);
  }

 private:
  void end(const std::string& reason) { end(shared_, reason); }
  std::shared_ptr<Shared> shared_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedTransport::Shared> link = std::make_shared<ScriptedTransport::Shared>();

  // A responder has to be set on the link before this, so that it is in place for the first
  // command. The connection is on the heap so that a test can destroy it before the test ends.
  std::unique_ptr<Connection> connect(CloseHandler on_closed = {}) {
    return std::make_unique<Connection>(std::make_unique<ScriptedTransport>(link), std::move(on_closed));
  }

  // Runs the connection's message handler on the calling thread, so two deliveries from one test
  // arrive in the order they are written.
  void deliver(const Value& message) { link->on_message(json::to_text(message)); }

  // Waits until `count` commands were sent and returns them.
  std::vector<Value> wait_sent(std::size_t count) {
    std::unique_lock lock(link->mutex);
    // The wait gives up after 5 s and the list is returned as it stands, possibly shorter than
    // asked, which is why callers check its size before relying on it. A count of 0 is met at once
    // and simply reads the list.
    link->changed.wait_for(lock, 5s, [&] { return link->sent.size() >= count; });
    return link->sent;
  }

  static Value reply(std::uint64_t id, Value result) { return Value::object({{"id", id}, {"result", std::move(result)}}); }
  static std::uint64_t id_of(const Value& command) { return command.find("id")->as_unsigned(); }
};

TEST_F(ConnectionTest, RepliesReachTheirCallersWhateverTheirOrder) {
  auto connection = connect();
  // A call blocks until its reply, so each runs on a thread of its own. Which of the two is sent
  // first is left open; the checks below go by method name, not by position.
  auto first = std::async(std::launch::async, [&] {
    return connection->call("Test.first", Value::object({{"n", 1}}), "session-1", 5s);
  });
  auto second = std::async(std::launch::async, [&] { return connection->call("Test.second", {}, {}, 5s); });
  auto sent = wait_sent(2);
  ASSERT_EQ(sent.size(), 2u);
  // Answers the last command first, and each reply names the method it answers. Matching replies
  // by arrival order instead of id would hand each caller the other's name.
  for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
    deliver(reply(id_of(*it), Value::object({{"method", it->find("method")->as_string()}})));
  }
  auto first_result = first.get();
  auto second_result = second.get();
  ASSERT_TRUE(first_result) << first_result.error();
  ASSERT_TRUE(second_result) << second_result.error();
  EXPECT_EQ(*first_result->find("method"), Value("Test.first"));
  EXPECT_EQ(*second_result->find("method"), Value("Test.second"));
  // The command carries its params and session; a browser-level one none.
  for (const auto& command : sent) {
    if (command.find("method")->as_string() == "Test.first") {
      EXPECT_EQ(*command.find("sessionId"), Value("session-1"));
      EXPECT_EQ(*command.find("params"), Value::object({{"n", 1}}));
    } else {
      EXPECT_EQ(command.find("sessionId"), nullptr);
      // Empty params still go out as an empty object, whereas an empty session leaves the
      // sessionId field out altogether.
      EXPECT_EQ(*command.find("params"), Value::object());
    }
  }
}

// The browser writes a page string cut inside a character with half a
// surrogate pair as a lone escape; the reply still reaches its caller, the
// half character read as U+FFFD and whole characters and escaped
// backslashes as they were.
TEST_F(ConnectionTest, AReplyWithHalfACharacterReachesItsCaller) {
  auto connection = connect();
  struct Case {
    std::string_view written;  // the string as the browser writes it, quotes included
    std::string_view read;
  };
  // In the third case the escaped pair D83D DE00 is one whole character, the second D83D has no
  // partner and becomes EF BF BD, and 0041 is a plain A. That A stands in a literal of its own
  // because a hex escape would otherwise swallow it as a further digit. In the fourth the
  // backslash itself is escaped, so six ordinary characters remain.
  const Case cases[] = {
      {R"("标题\ud83d")", "标题\xEF\xBF\xBD"},
      {R"("\ude00尾")", "\xEF\xBF\xBD尾"},
      {R"("\uD83D\uDE00\ud83d\u0041")", "\xF0\x9F\x98\x80\xEF\xBF\xBD" "A"},
      {R"("\\ud83d")", R"(\ud83d)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.written);
    // Earlier cases leave their commands in the list, so each case waits for one more than it
    // found: the second finds 1 and waits for 2. With one call in flight at a time, the last entry
    // is this case's.
    const std::size_t before = wait_sent(0).size();
    auto call = std::async(std::launch::async, [&] { return connection->call("Runtime.evaluate", {}, {}, 5s); });
    const auto sent = wait_sent(before + 1);
    ASSERT_FALSE(sent.empty());
    // The message is put together as text, not through deliver, since the escape has to reach the
    // connection's parser exactly as written.
    link->on_message(R"({"id":)" + std::to_string(id_of(sent.back())) + R"(,"result":{"value":)" +
                     std::string(test.written) + "}}");
    auto result = call.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result->find("value"), Value(std::string(test.read)));
  }
}

TEST_F(ConnectionTest, ALateReplyIsDroppedAndTheNextCallGetsItsOwn) {
  auto connection = connect();
  auto started = std::chrono::steady_clock::now();
  // No responder is set, so nothing answers and the call runs into its own limit.
  auto late = connection->call("Test.slow", {}, {}, 100ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Test.slow timed out after 100 ms");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  auto slow_id = id_of(wait_sent(1)[0]);

  auto next = std::async(std::launch::async, [&] { return connection->call("Test.next", {}, {}, 5s); });
  // Both commands are out before either answer is delivered, so the second call is already waiting
  // when the late reply comes in. A connection that gave any reply to whoever waits would return
  // "late answer" here.
  auto next_id = id_of(wait_sent(2)[1]);
  deliver(reply(slow_id, Value("late answer")));
  deliver(reply(next_id, Value("own answer")));
  auto result = next.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Value("own answer"));
}

// A batch goes out whole before any answer, in order; each outcome is its
// own command's, whatever order the answers come in: a result, an error
// reply, and one never answered that times out with the batch's deadline.
TEST_F(ConnectionTest, ABatchIsSentWholeInOrderAndEachCommandGetsItsOwnOutcome) {
  auto connection = connect();
  auto batch = std::async(std::launch::async, [&] {
    std::vector<Command> commands;
    commands.push_back(Command{"Page.enable", {}, "page"});
    commands.push_back(Command{"Page.addScriptToEvaluateOnNewDocument", Value::object({{"source", "1"}}), "page"});
    commands.push_back(Command{"Target.setDiscoverTargets", Value::object({{"discover", true}}), {}});
    // The 300 ms hold for the batch as a whole. Two answers must come within it, while the third
    // command uses it up.
    return connection->call_all(std::move(commands), 300ms);
  });
  auto sent = wait_sent(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(*sent[0].find("method"), Value("Page.enable"));
  EXPECT_EQ(*sent[1].find("method"), Value("Page.addScriptToEvaluateOnNewDocument"));
  EXPECT_EQ(*sent[1].find("sessionId"), Value("page"));
  EXPECT_EQ(*sent[2].find("method"), Value("Target.setDiscoverTargets"));
  EXPECT_EQ(sent[2].find("sessionId"), nullptr);
  // The second command's error is delivered before the first one's result, so outcomes filled in
  // by arrival would come out swapped.
  deliver(Value::object({{"id", id_of(sent[1])},
                         {"error", Value::object({{"code", -32000}, {"message", "No target"}})}}));
  deliver(reply(id_of(sent[0]), Value::object({{"enabled", true}})));
  auto outcomes = batch.get();
  ASSERT_EQ(outcomes.size(), 3u);
  ASSERT_TRUE(outcomes[0]) << outcomes[0].error();
  EXPECT_EQ(*outcomes[0], Value::object({{"enabled", true}}));
  ASSERT_FALSE(outcomes[1]);
  EXPECT_EQ(outcomes[1].error(), "Page.addScriptToEvaluateOnNewDocument failed: No target");
  ASSERT_FALSE(outcomes[2]);
  EXPECT_EQ(outcomes[2].error(), "Target.setDiscoverTargets timed out after 300 ms");
  // The late answer is nobody's now.
  deliver(reply(id_of(sent[2]), Value::object()));
  auto next = std::async(std::launch::async, [&] { return connection->call("Test.next", {}, {}, 5s); });
  // Index 3 is the fourth command sent on this link, after the batch's three.
  deliver(reply(id_of(wait_sent(4)[3]), Value("own answer")));
  auto result = next.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Value("own answer"));
}

TEST_F(ConnectionTest, AnErrorReplyBecomesTheErrorText) {
  link->responder = [](const Value& command) -> std::optional<Value> {
    return Value::object({{"id", command.find("id")->as_unsigned()},
                          {"error", Value::object({{"code", -32000}, {"message", "Cannot find context"}})}});
  };
  auto connection = connect();
  auto result = connection->call("Runtime.evaluate", {}, "s", 5s);
  ASSERT_FALSE(result);
  // The text is made of the method and the reply's message; the code -32000 does not appear in it.
  EXPECT_EQ(result.error(), "Runtime.evaluate failed: Cannot find context");
}

TEST_F(ConnectionTest, EventsReachSubscribersByMethodAndSession) {
  auto connection = connect();
  std::mutex mutex;
  std::vector<std::string> seen;
  // Makes a handler that notes its own name with the event. The name is copied because the
  // parameter is gone when the handler runs; the list is shared with the event thread, hence the
  // lock.
  auto record = [&](std::string name) {
    return [&, name](const Event& event) {
      std::lock_guard lock(mutex);
      seen.push_back(name + ":" + event.method + "@" + event.session_id);
    };
  };
  // The session argument has three meanings: a name takes that session's events, nullopt takes
  // events of any session or none, and an empty string takes only events without a session. An
  // empty method, as in the last subscription, takes every method.
  connection->subscribe("Page.loaded", std::string("s1"), record("s1-only"));
  connection->subscribe("Page.loaded", std::nullopt, record("any-session"));
  connection->subscribe("Page.loaded", std::string(), record("browser-only"));
  auto everything = connection->subscribe("", std::nullopt, record("all"));

  // A round trip through the event thread: everything before it was handled.
  std::atomic<int> drains = 0;
  connection->subscribe("Test.drain", std::nullopt, [&](const Event&) { ++drains; });
  auto drain = [&](int count) {
    deliver(Value::object({{"method", "Test.drain"}}));
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (drains.load() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // A fatal assertion leaves only this lambda, not the test around it.
    ASSERT_EQ(drains.load(), count);
  };

  deliver(Value::object({{"method", "Page.loaded"}, {"sessionId", "s1"}, {"params", Value::object()}}));
  deliver(Value::object({{"method", "Page.loaded"}, {"sessionId", "s2"}}));
  deliver(Value::object({{"method", "Page.loaded"}}));
  deliver(Value::object({{"method", "Other.event"}, {"sessionId", "s1"}}));
  drain(1);
  // The drain before this matters: removed earlier, the catch-all handler could miss events still
  // waiting for the event thread.
  connection->unsubscribe(everything);
  deliver(Value::object({{"method", "Page.loaded"}, {"sessionId", "s3"}}));
  drain(2);

  std::lock_guard lock(mutex);
  // Handlers of one event run in the order they subscribed. The s1 event gives three entries, s2
  // two, the one without a session three, Other.event one and the first drain one. After the
  // unsubscribe, s3 reaches only any-session and the second drain leaves no entry, which makes 11.
  std::vector<std::string> expected = {
      "s1-only:Page.loaded@s1", "any-session:Page.loaded@s1",  "all:Page.loaded@s1",
      "any-session:Page.loaded@s2", "all:Page.loaded@s2",      "any-session:Page.loaded@",
      "browser-only:Page.loaded@",  "all:Page.loaded@",        "all:Other.event@s1",
      "all:Test.drain@",            "any-session:Page.loaded@s3"};
  EXPECT_EQ(seen, expected);
}

TEST_F(ConnectionTest, AHandlerMayCallAndGetItsReply) {
  link->responder = [](const Value& command) -> std::optional<Value> {
    return reply(command.find("id")->as_unsigned(), Value::object({{"answered", true}}));
  };
  auto connection = connect();
  std::promise<Result<Value>> outcome;
  // The handler blocks the event thread until its call is answered. Replies therefore have to be
  // taken in on another thread; handled on this one, the reply would wait behind the handler that
  // waits for it, and the call would time out.
  connection->subscribe("Fetch.requestPaused", std::nullopt, [&](const Event& event) {
    outcome.set_value(connection->call("Fetch.continueRequest", {}, event.session_id, 5s));
  });
  deliver(Value::object({{"method", "Fetch.requestPaused"}, {"sessionId", "s"}}));
  // The promise may already be set by now; its shared state keeps the value for a future taken
  // later.
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  auto result = future.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result->find("answered"), Value(true));
}

TEST_F(ConnectionTest, PostedCommandsReportTheirReplyOrTheirTimeOut) {
  auto connection = connect();
  std::promise<Result<Value>> answered;
  std::promise<Result<Value>> unanswered;
  connection->post("Test.answered", {}, {}, [&](Result<Value> result) { answered.set_value(std::move(result)); }, 5s);
  connection->post("Test.unanswered", {}, {}, [&](Result<Value> result) { unanswered.set_value(std::move(result)); },
                   150ms);
  // Posted without a callback, so nobody hears its outcome, yet it is sent like the others and
  // counts towards the three awaited below.
  connection->post("Test.ignored");
  auto sent = wait_sent(3);
  deliver(reply(id_of(sent[0]), Value(7)));
  auto first = answered.get_future();
  auto second = unanswered.get_future();
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  auto first_result = first.get();
  ASSERT_TRUE(first_result) << first_result.error();
  EXPECT_EQ(*first_result, Value(7));
  auto second_result = second.get();
  ASSERT_FALSE(second_result);
  // A posted command's timeout text leaves out the duration that a blocking call's text gives.
  EXPECT_EQ(second_result.error(), "Test.unanswered timed out");
}

TEST_F(ConnectionTest, TheEndOfTheLinkReleasesWaitersAndIsReportedOnce) {
  std::promise<std::string> closed;
  std::atomic<int> close_reports = 0;
  auto connection = connect([&](const std::string& reason) {
    // Setting a promise twice throws, so only the first report sets it; the counter still shows a
    // second one.
    if (++close_reports == 1) closed.set_value(reason);
  });
  auto waiting = std::async(std::launch::async, [&] { return connection->call("Test.never", {}, {}, 30s); });
  // Ensures the call was sent before the link ends; otherwise it might find the link closed and
  // never become a waiter. Its 30 s limit is far above the 5 s allowed below, so a prompt return
  // can only come from the closing.
  wait_sent(1);
  auto started = std::chrono::steady_clock::now();
  ScriptedTransport::end(link, "the browser closed the DevTools pipe");
  auto result = waiting.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "DevTools connection closed: the browser closed the DevTools pipe");
  auto reason = closed.get_future();
  ASSERT_EQ(reason.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reason.get(), "the browser closed the DevTools pipe");
  EXPECT_FALSE(connection->is_open());
  auto after = connection->call("Test.after", {}, {}, 5s);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "DevTools connection closed: the browser closed the DevTools pipe");
  // Destroying the connection after the link has ended must not report the close again, so the
  // counter is read after the reset.
  connection.reset();
  EXPECT_EQ(close_reports.load(), 1);
}

}  // namespace
}  // namespace lumora::cdp
