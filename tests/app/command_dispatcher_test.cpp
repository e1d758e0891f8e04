#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/command_dispatcher.h"
#include "app/command_registration.h"
#include "domain/enumerations.h"

namespace lumora::app {
namespace {

std::atomic<int> g_runs{0};

Result<std::string> echo_store(CommandContext&, std::string store_id) {
  ++g_runs;
  return store_id;
}

Result<json::Value> two_arguments(CommandContext&, std::string first, ConversationMode mode) {
  ++g_runs;
  return json::Value::object({{"first", first}, {"mode", json::enum_text(mode)}});
}

Result<void> returns_nothing(CommandContext&) { return {}; }

Result<void> throws(CommandContext&, bool with_message) {
  if (with_message) throw std::runtime_error("bad \"state\"");
  throw 42;
}

Result<RawJson> fails(CommandContext&) { return fail("尚未配置 ERP 连接"); }

// Blocks until released, to show calls overlap.
std::promise<void> g_release;
std::shared_future<void> g_released = g_release.get_future().share();
Result<std::string> waits(CommandContext&) {
  g_released.wait();
  return std::string("done");
}

const std::vector<CommandSpec>& test_table() {
  static const std::vector<CommandSpec> table = {
      command("toggle_store", CommandMode::kSync, &echo_store, arg<std::string>("storeId")),
      command("set_conversation_mode", CommandMode::kSync, &two_arguments, arg<std::string>("conversationId"),
              arg<ConversationMode>("mode")),
      command("sync_erp", CommandMode::kSync, &fails),
      command("sync_erp_connection", CommandMode::kSync, CommandOptions{.needs_state = false}, &returns_nothing),
      command("get_runtime_supervisor", CommandMode::kAsyncPool, CommandOptions{.needs_state = false}, &throws,
              arg<bool>("withMessage")),
      command("configure_platform_approval_channel", CommandMode::kSync, CommandOptions{.needs_state = false},
              &waits),
  };
  return table;
}

class CommandDispatcherTest : public ::testing::Test {
 protected:
  // Any non-null pointer stands for registered state; these works never use it.
  CommandDispatcher dispatcher_{test_table(), reinterpret_cast<AppState*>(this), nullptr, 4};

  CommandAnswer call(std::string_view name, std::string_view arguments) {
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
  EXPECT_FALSE(call("set_conversation_mode", R"({"conversationId":"c"})").ok);
  EXPECT_EQ(g_runs, before);
}

TEST_F(CommandDispatcherTest, FaultsAreAnsweredAndTheNextCallWorks) {
  auto with_message = call("get_runtime_supervisor", R"({"withMessage":true})");
  EXPECT_FALSE(with_message.ok);
  EXPECT_TRUE(with_message.body.starts_with("\"task ")) << with_message.body;
  EXPECT_NE(with_message.body.find("panicked with message \\\"bad \\\\\\\"state\\\\\\\"\\\""), std::string::npos)
      << with_message.body;
  auto without = call("get_runtime_supervisor", R"({"withMessage":false})");
  EXPECT_FALSE(without.ok);
  EXPECT_TRUE(without.body.ends_with(" panicked\"")) << without.body;
  EXPECT_EQ(call("toggle_store", R"({"storeId":"1"})").body, R"("1")");
}

TEST_F(CommandDispatcherTest, MissingStateIsAnswered) {
  CommandDispatcher without_state(test_table(), nullptr, nullptr, 1);
  EXPECT_EQ(without_state.invoke_and_wait("toggle_store", *json::parse(R"({"storeId":"1"})")).body,
            R"("state not managed for field `state` on command `toggle_store`. You must call `.manage()` before using this command")");
}

TEST_F(CommandDispatcherTest, SlowCommandsDoNotHoldUpOthers) {
  std::promise<CommandAnswer> slow_answer;
  ASSERT_TRUE(dispatcher_.invoke("configure_platform_approval_channel", json::Value::object(),
                                 [&](CommandAnswer answer) { slow_answer.set_value(std::move(answer)); }));
  // While the slow call waits, other calls are served, the same command included.
  EXPECT_EQ(call("toggle_store", R"({"storeId":"2"})").body, R"("2")");
  std::promise<CommandAnswer> second_slow;
  ASSERT_TRUE(dispatcher_.invoke("configure_platform_approval_channel", json::Value::object(),
                                 [&](CommandAnswer answer) { second_slow.set_value(std::move(answer)); }));
  g_release.set_value();
  EXPECT_EQ(slow_answer.get_future().get().body, R"("done")");
  EXPECT_EQ(second_slow.get_future().get().body, R"("done")");
  EXPECT_FALSE(dispatcher_.invoke("no_such_command", json::Value::object(), [](CommandAnswer) {}));
}

}  // namespace
}  // namespace lumora::app
