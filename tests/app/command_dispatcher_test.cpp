/*
 * Runs a CommandDispatcher over a private table of small commands and checks the JSON text of the
 * answers, the order of the checks made before a command runs, and how calls share threads. Most
 * tests use call, which parses the arguments and blocks for the answer; the tests of waiting calls
 * use invoke with a callback, so the locals those callbacks capture must live until the answers
 * are in. Commands and tests meet in globals: g_runs counts runs, while g_released and g_gate hold
 * commands back. A test using the gate sets g_gate before its first call and clears it after
 * wait_idle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "command/command_registration.h"
#include "domain/enumerations.h"
#include "platform/paths.h"

namespace lumora::app {
namespace {

// Atomic because commands run on the dispatcher's threads. Nothing resets it, so a test compares
// it with a value taken before its own calls.
std::atomic<int> g_runs{0};

// The string comes back as a JSON string, so storeId 7 gives the body "7" with its quotes.
Result<std::string> echo_store(command::CommandContext&, std::string store_id) {
  ++g_runs;
  return store_id;
}

// The mode goes from text to enum and back, so "HUMAN" in the answer shows that the argument was
// really converted.
Result<json::Value> two_arguments(command::CommandContext&, std::string first, ConversationMode mode) {
  ++g_runs;
  return json::Value::object({{"first", first}, {"mode", json::enum_text(mode)}});
}

// A success without a value is answered as null.
Result<void> returns_nothing(command::CommandContext&) { return {}; }

// Covers both kinds of exception: one with a message, whose quotes test the escaping, and a plain
// int that carries no message.
Result<void> throws(command::CommandContext&, bool with_message) {
  if (with_message) throw std::runtime_error("bad \"state\"");
  throw 42;
}

// The error text itself becomes the body, as a JSON string, with ok false.
Result<command::RawJson> fails(command::CommandContext&) { return fail("尚未配置 ERP 连接"); }

// Blocks until released, to show calls overlap.
std::promise<void> g_release;
// Shared, so that several calls can wait for the one release. A promise is set once, so after the
// release each later call of waits returns at once.
std::shared_future<void> g_released = g_release.get_future().share();
Result<std::string> waits(command::CommandContext&) {
  g_released.wait();
  return std::string("done");
}

// The suffix shows whether the context had a desktop handle when the command ran.
Result<std::string> needs_the_desktop(command::CommandContext& context, std::string label) {
  return label + (context.has_handle() ? " with a desktop" : "");
}

// Uses only the paths of the context, so it can run on a dispatcher that has no state.
Result<std::string> folder_only(command::CommandContext& context) { return context.paths().autostart_dir.string(); }

// A latch the slow commands wait on; opened once per test that uses it.
struct Gate {
  std::mutex mutex;  // guards open, waiting
  // Signals both ways: a command tells the test that waiting grew, and the test tells the commands
  // that open changed. Hence notify_all on both sides.
  std::condition_variable changed;
  bool open = false;
  // Counts arrivals and is not lowered when a command leaves.
  int waiting = 0;
};
// Points at a Gate on the running test's stack, so no command may still be using it when that test
// returns.
Gate* g_gate = nullptr;
// The wait gives up the mutex, so further commands can enter and be counted while earlier ones are
// held. A command that arrives after the gate opened finds the predicate true and passes straight
// through.
Result<std::string> waits_at_gate(command::CommandContext&) {
  std::unique_lock lock(g_gate->mutex);
  ++g_gate->waiting;
  g_gate->changed.notify_all();
  g_gate->changed.wait(lock, [] { return g_gate->open; });
  return std::string("done");
}

platform::AppPaths test_paths() {
  platform::AppPaths paths;
  paths.autostart_dir = "/nowhere/autostart";
  return paths;
}

// The rows pair command names with the small functions above; the options are what the tests vary.
// sync_erp is a prefix of sync_erp_connection, which lets the tests check that a lookup takes
// neither a shortened name nor the longer neighbour.
const std::vector<command::CommandEntry>& test_table() {
  static const std::vector<command::CommandEntry> table = {
      command::entry("toggle_store", command::CommandMode::kSync, &echo_store, command::arg<std::string>("storeId")),
      command::entry("set_conversation_mode", command::CommandMode::kSync, &two_arguments, command::arg<std::string>("conversationId"),
              command::arg<ConversationMode>("mode")),
      command::entry("sync_erp", command::CommandMode::kSync, &fails),
      command::entry("sync_erp_connection", command::CommandMode::kSync, command::CommandOptions{.needs_state = false}, &returns_nothing),
      command::entry("get_runtime_supervisor", command::CommandMode::kAsyncPool, command::CommandOptions{.needs_state = false}, &throws,
              command::arg<bool>("withMessage")),
      command::entry("configure_platform_approval_channel", command::CommandMode::kSync, command::CommandOptions{.needs_state = false},
              &waits),
      command::entry("open_platform_login", command::CommandMode::kAsyncTask,
              command::CommandOptions{.needs_state = true, .needs_app_handle = true}, &needs_the_desktop,
              command::arg<std::string>("label")),
      command::entry("get_startup_status", command::CommandMode::kSync, command::CommandOptions{.needs_state = false}, &folder_only),
      command::entry("test_ai_model_connection", command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &waits_at_gate),
      command::entry("get_runtime_supervisor_slow", command::CommandMode::kAsyncPool, &waits_at_gate),
  };
  return table;
}

// Each test gets a fresh dispatcher with state but no desktop. The two short-command threads and
// the cap of 24 outside calls are numbers that the waiting tests below depend on.
class CommandDispatcherTest : public ::testing::Test {
 protected:
  // Any non-null pointer stands for registered state; these works never use it.
  CommandDispatcher dispatcher_{test_table(), test_paths(), reinterpret_cast<command::AppState*>(this),
                                LaneSizes{.interactive = 1, .short_commands = 2, .outside_cap = 24}};

  // The parse result is dereferenced unchecked, so arguments must be valid JSON.
  command::CommandAnswer call(std::string_view name, std::string_view arguments) {
    return dispatcher_.invoke_and_wait(name, *json::parse(arguments));
  }
};

TEST_F(CommandDispatcherTest, AnswersByExactName) {
  struct Case {
    std::string name;
    const char* arguments;
    bool ok;
    const char* body;
  };
  // Beyond exact names, the cases fix how arguments are read: an extra key such as other is
  // ignored, store_id does not stand in for storeId, and arguments are read in the row's order, so
  // the error for conversationId 1 is reported and mode "x" is not mentioned.
  const Case cases[] = {
      {"toggle_store", R"({"storeId":"7","other":1})", true, R"("7")"},
      {"Toggle_store", R"({"storeId":"7"})", false, R"("Command Toggle_store not found")"},
      {"toggle_store ", R"({})", false, R"("Command toggle_store  not found")"},
      {"", R"({})", false, R"("Command  not found")"},
      {"sync_er", R"({})", false, R"("Command sync_er not found")"},
      {"sync_erp", R"({})", false, R"("尚未配置 ERP 连接")"},
      {"sync_erp_connection", R"({})", true, "null"},
      {"sync_erp_connectio", R"({})", false, R"("Command sync_erp_connectio not found")"},
      {"toggle_store", R"({"store_id":"7"})", false,
       R"("invalid args `storeId` for command `toggle_store`: command toggle_store missing required key storeId")"},
      {"set_conversation_mode", R"({"conversationId":1,"mode":"x"})", false,
       R"("invalid args `conversationId` for command `set_conversation_mode`: invalid type: integer `1`, expected a string")"},
      {"set_conversation_mode", R"({"conversationId":"c","mode":"HUMAN"})", true,
       R"({"first":"c","mode":"HUMAN"})"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, c.arguments);
    EXPECT_EQ(answer.ok, c.ok) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
  }
}

TEST_F(CommandDispatcherTest, ArgumentFailureRunsNothing) {
  int before = g_runs;
  EXPECT_FALSE(call("toggle_store", "{}").ok);
  // The first argument is good and the second is missing: the work must not start until the whole
  // list has been read.
  EXPECT_FALSE(call("set_conversation_mode", R"({"conversationId":"c"})").ok);
  EXPECT_EQ(g_runs, before);
}

TEST_F(CommandDispatcherTest, FaultsAreAnsweredAndTheNextCallWorks) {
  auto with_message = call("get_runtime_supervisor", R"({"withMessage":true})");
  EXPECT_FALSE(with_message.ok);
  EXPECT_TRUE(with_message.body.starts_with("\"task ")) << with_message.body;
  // The message is escaped twice: first quoted as text, giving "bad \"state\"", then again when
  // the whole answer becomes a JSON string. The text after "task " is left unchecked.
  EXPECT_NE(with_message.body.find("panicked with message \\\"bad \\\\\\\"state\\\\\\\"\\\""), std::string::npos)
      << with_message.body;
  auto without = call("get_runtime_supervisor", R"({"withMessage":false})");
  EXPECT_FALSE(without.ok);
  // An int has no message, so the answer ends right after the word panicked.
  EXPECT_TRUE(without.body.ends_with(" panicked\"")) << without.body;
  EXPECT_EQ(call("toggle_store", R"({"storeId":"1"})").body, R"("1")");
}

TEST_F(CommandDispatcherTest, ArgumentsAreReadBeforeTheStateAndTheDesktop) {
  // No state registered and no desktop attached, as under lumora-invoke.
  CommandDispatcher bare(test_table(), test_paths(), nullptr);
  struct Case {
    const char* name;
    const char* arguments;
    bool ok;
    const char* body;
  };
  // Each failing case shows which check comes first. With label 1 the argument error wins although
  // the state is missing too; with label "x" the state error wins although there is no desktop
  // either.
  const Case cases[] = {
      {"toggle_store", R"({})", false,
       R"("invalid args `storeId` for command `toggle_store`: command toggle_store missing required key storeId")"},
      {"toggle_store", R"({"storeId":"1"})", false,
       R"("state not managed for field `state` on command `toggle_store`. You must call `.manage()` before using this command")"},
      {"open_platform_login", R"({"label":1})", false,
       R"("invalid args `label` for command `open_platform_login`: invalid type: integer `1`, expected a string")"},
      {"open_platform_login", R"({"label":"x"})", false,
       R"("state not managed for field `state` on command `open_platform_login`. You must call `.manage()` before using this command")"},
      // Commands without the state reach the folders all the same.
      {"get_startup_status", R"({})", true, R"("/nowhere/autostart")"},
  };
  for (const auto& c : cases) {
    auto answer = bare.invoke_and_wait(c.name, *json::parse(c.arguments));
    EXPECT_EQ(answer.ok, c.ok) << c.name << " " << c.arguments;
    EXPECT_EQ(answer.body, c.body) << c.name << " " << c.arguments;
  }
  // With the state, a command that needs the desktop's windows says so
  // where there are none; with them, it runs.
  EXPECT_EQ(call("open_platform_login", R"({"label":"x"})").body,
            R"("此命令需要桌面程序窗口，当前环境不可用")");
  dispatcher_.attach(reinterpret_cast<desktop::DesktopAccess*>(this));
  EXPECT_EQ(call("open_platform_login", R"({"label":"x"})").body, R"("x with a desktop")");
}

TEST_F(CommandDispatcherTest, CallsBeforeTheStateWaitForItWhenHeld) {
  // The program's window starts while it opens its data: its calls wait.
  CommandDispatcher opening(test_table(), test_paths(), nullptr);
  // Without this, a call that needs the state would be answered at once with the "state not
  // managed" error, as in the test above.
  opening.hold_until_managed();
  const int before = g_runs;
  std::vector<std::future<command::CommandAnswer>> answers;
  auto call_early = [&](std::string_view name, std::string_view arguments) {
    // A promise cannot be copied; the shared pointer lets the callback be copied and keeps the
    // promise alive after call_early returns.
    auto answered = std::make_shared<std::promise<command::CommandAnswer>>();
    answers.push_back(answered->get_future());
    return opening.invoke(name, *json::parse(arguments),
                          [answered](command::CommandAnswer answer) { answered->set_value(std::move(answer)); });
  };
  EXPECT_TRUE(call_early("toggle_store", R"({"storeId":"1"})"));
  // Held like the others: invoke accepts it, and its argument error arrives only after manage.
  EXPECT_TRUE(call_early("toggle_store", R"({})"));
  EXPECT_TRUE(call_early("toggle_store", R"({"storeId":"2"})"));
  // A name that is no command is refused at once, as ever.
  EXPECT_FALSE(opening.invoke("no_such_command", json::Value::object(), [](command::CommandAnswer) {}));
  // Gives a call that wrongly started early the time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto& answer : answers) EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(g_runs, before);

  opening.manage(reinterpret_cast<command::AppState*>(this));
  const char* expected[] = {
      R"("1")",
      R"("invalid args `storeId` for command `toggle_store`: command toggle_store missing required key storeId")",
      R"("2")"};
  // Answers are matched to calls by index, so this does not check the order in which the held
  // calls ran.
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].get().body, expected[i]);
  EXPECT_EQ(opening.invoke_and_wait("toggle_store", *json::parse(R"({"storeId":"3"})")).body, R"("3")");
}

TEST(CommandLanes, FollowTheModeAndTheOutsideFlag) {
  const std::pair<const char*, command::Lane> cases[] = {
      {"bootstrap", command::Lane::kShort},
      {"save_settings", command::Lane::kShort},
      {"get_runtime_supervisor", command::Lane::kOutside},
      {"poll_platform_sessions", command::Lane::kOutside},
      {"test_ai_model_connection", command::Lane::kOutside},
      {"test_ai_provider_connection", command::Lane::kOutside},
      {"auto_configure_ai_key", command::Lane::kOutside},
  };
  // Uses the real table, but only for lookups: no command is run, so one thread per lane and a
  // null state are enough.
  CommandDispatcher dispatcher(command_table(), test_paths(), nullptr, LaneSizes{1, 1, 1});
  for (const auto& [name, lane] : cases) {
    const command::CommandEntry* spec = dispatcher.find(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(command::lane_of(*spec), lane) << name;
  }
  for (const char* stateless : {"get_startup_status", "set_startup_enabled", "open_user_manual",
                                "open_recommended_provider_url"}) {
    EXPECT_FALSE(dispatcher.find(stateless)->needs_state) << stateless;
  }
}

// Many calls that wait on the outside at once: short commands and answers
// keep flowing, and every waiting call is answered once released.
TEST_F(CommandDispatcherTest, WaitingCallsDoNotStarveShortOnesOrAnswers) {
  Gate gate;
  g_gate = &gate;
  // More than the two short-command threads and less than the outside cap of 24, so all sixteen
  // can wait together only if they are on the outside lane.
  constexpr int kWaiting = 16;
  std::mutex answers_mutex;  // guards answers
  std::condition_variable answered;
  std::vector<std::string> answers;
  for (int i = 0; i < kWaiting; ++i) {
    // Alternates the two ways onto the outside lane: a kSync row with waits_outside and a
    // kAsyncPool row without it.
    const char* name = i % 2 == 0 ? "test_ai_model_connection" : "get_runtime_supervisor_slow";
    ASSERT_TRUE(dispatcher_.invoke(name, json::Value::object(), [&](command::CommandAnswer answer) {
      std::lock_guard lock(answers_mutex);
      answers.push_back(answer.body);
      answered.notify_all();
    }));
  }
  {
    // All of them are waiting at once: each got a thread of its own.
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.waiting == kWaiting; }))
        << gate.waiting;
  }
  // Hang checks only: these must not queue behind the waiting calls.
  std::promise<void> delivered;
  // The interactive lane has a single thread here, so one waiting call on it would already keep
  // this from running.
  dispatcher_.post(command::Lane::kInteractive, [&] { delivered.set_value(); });
  EXPECT_EQ(delivered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(call("toggle_store", R"({"storeId":"3"})").body, R"("3")");
  {
    std::lock_guard lock(answers_mutex);
    // Shows that the checks above passed while the gate was still holding all the calls.
    EXPECT_TRUE(answers.empty());
  }
  {
    std::lock_guard lock(gate.mutex);
    // Set under the mutex, so a command between testing open and going to sleep cannot miss the
    // notification.
    gate.open = true;
  }
  gate.changed.notify_all();
  // Must come before answers is read without its lock and before the locals captured by the
  // callbacks go away.
  dispatcher_.wait_idle();
  EXPECT_EQ(answers, std::vector<std::string>(kWaiting, R"("done")"));
  g_gate = nullptr;
}

TEST(CommandLanes, OutsideWorkBeyondTheCapQueuesAndStillRuns) {
  Gate gate;
  g_gate = &gate;
  // Any non-null pointer stands for registered state.
  CommandDispatcher dispatcher(test_table(), test_paths(), reinterpret_cast<command::AppState*>(&gate), LaneSizes{1, 1, 2});
  // Atomic because callbacks may run on different threads; only answers with ok true are counted.
  std::atomic<int> answered{0};
  // Five calls against a cap of two: two reach the gate and three stay queued.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(dispatcher.invoke("test_ai_model_connection", json::Value::object(),
                                  [&](command::CommandAnswer answer) { answered += answer.ok ? 1 : 0; }));
  }
  {
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.waiting == 2; }));
  }
  // Leaves time for a third call to reach the gate if the cap did not hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.waiting, 2);  // the cap holds the other three in the queue
    gate.open = true;
  }
  gate.changed.notify_all();
  dispatcher.wait_idle();
  EXPECT_EQ(answered, 5);
  g_gate = nullptr;
}

TEST_F(CommandDispatcherTest, SlowCommandsDoNotHoldUpOthers) {
  std::promise<command::CommandAnswer> slow_answer;
  // This row has the same mode and outside flag as toggle_store, so both share the two
  // short-command threads: the blocked call takes one and toggle_store runs on the other.
  ASSERT_TRUE(dispatcher_.invoke("configure_platform_approval_channel", json::Value::object(),
                                 [&](command::CommandAnswer answer) { slow_answer.set_value(std::move(answer)); }));
  // While the slow call waits, other calls are served, the same command included.
  EXPECT_EQ(call("toggle_store", R"({"storeId":"2"})").body, R"("2")");
  std::promise<command::CommandAnswer> second_slow;
  // Now both short-command threads can be taken, so waiting for another short command before the
  // release would hang.
  ASSERT_TRUE(dispatcher_.invoke("configure_platform_approval_channel", json::Value::object(),
                                 [&](command::CommandAnswer answer) { second_slow.set_value(std::move(answer)); }));
  // One release frees both calls, since both wait on the same shared future.
  g_release.set_value();
  EXPECT_EQ(slow_answer.get_future().get().body, R"("done")");
  EXPECT_EQ(second_slow.get_future().get().body, R"("done")");
  EXPECT_FALSE(dispatcher_.invoke("no_such_command", json::Value::object(), [](command::CommandAnswer) {}));
}

}  // namespace
}  // namespace lumora::app
