// A second process on one home: another process (forked here) writes the
// same database while this one opens the home and runs a command through the
// command layer. This one waits its turn for the write lock: between the
// other's back-to-back transactions, until a held transaction ends, and for
// at most the busy time-out, after which it says so in Chinese and has
// changed nothing.
#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "common/json/json.h"
#include "common/json/text_reader.h"
#include "db/connection.h"
#include "db/disk_error_texts.h"
#include "support/busy_wait_probe.h"
#include "support/db_probe.h"
#include "support/forked_holder.h"
#include "support/temp_dir.h"

namespace lumora::app {
namespace {

class SecondProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto first = open_application(paths_);
    ASSERT_TRUE(first) << first.error();
  }

  // Opens the home as the program does and runs one command; the answer's
  // body, or the error text.
  command::CommandAnswer open_and_run(std::string_view command, std::string_view arguments) {
    auto opened = open_application(paths_);
    if (!opened) return {.ok = false, .body = opened.error()};
    CommandDispatcher dispatcher(command_table(), paths_, opened->state.get(),
                                 {.interactive = 1, .short_commands = 2, .outside_cap = 4});
    auto answer = dispatcher.invoke_and_wait(command, *json::parse(arguments));
    dispatcher.wait_idle();
    if (!answer.ok) {
      auto text = json::parse(answer.body);
      if (text && text->is_string()) answer.body = text->as_string();
    }
    return answer;
  }

  // Saves the rule "r-1" with `priority`.
  command::CommandAnswer save_rule(int priority) {
    return open_and_run("upsert_rule", R"({"input":{"id":"r-1","name":"发票","match_kind":"contains",)"
                                       R"("pattern":"发票","response":"可以开发票。","priority":)" +
                                           std::to_string(priority) + R"(,"enabled":true,"auto_send":true}})");
  }

  // Another process that holds the write lock (an open write transaction)
  // until end().
  std::unique_ptr<testing::ForkedHolder> hold_write_lock() {
    const std::filesystem::path database = paths_.database_path;
    return std::make_unique<testing::ForkedHolder>([database](const std::function<void()>& keep) {
      auto connection = db::open_database(database);
      if (!connection || !db::run_sql_batch(*connection, "BEGIN IMMEDIATE;")) return false;
      keep();
      return true;
    });
  }

  // Saving the rule while `holder` keeps the lock: refused in Chinese, and
  // nothing written once the holder has let go.
  void expect_save_refused(testing::ForkedHolder& holder, int priority) {
    const auto answer = save_rule(priority);
    holder.end();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, db::kDatabaseBusyText);
    EXPECT_EQ(rule_priority(), "");
  }

  std::string rule_priority() {
    auto connection = db::open_database(paths_.database_path);
    return testing::dump_joined_rows(*connection, "SELECT priority FROM rules WHERE id = 'r-1'");
  }

  testing::TempDir home_;
  platform::AppPaths paths_ = *platform::resolve_app_paths_for_home(home_.path());
};

// The other process commits one small transaction after another, with no
// pause between them, for as long as this one runs.
TEST_F(SecondProcessTest, WaitsItsTurnBetweenTheOtherProcesssTransactions) {
  const std::filesystem::path database = paths_.database_path;
  testing::ForkedHolder busy_program([database](const std::function<void()>& keep) {
    auto connection = db::open_database(database);
    if (!connection) return false;
    if (!db::run_sql_batch(*connection, "CREATE TABLE IF NOT EXISTS busy_probe (n INTEGER)")) return false;
    std::atomic<bool> ended = false;
    std::thread writer([&] {
      for (std::int64_t n = 0; !ended.load(); ++n) {
        (void)db::run_sql_batch(*connection, "BEGIN IMMEDIATE; INSERT INTO busy_probe (n) VALUES (1); COMMIT;");
      }
    });
    keep();
    ended = true;
    writer.join();
    return true;
  });
  ASSERT_TRUE(busy_program.held());

  for (int priority : {10, 20, 30}) {
    const auto answer = save_rule(priority);
    EXPECT_TRUE(answer.ok) << answer.body;
  }
  busy_program.end();
  EXPECT_EQ(rule_priority(), "30\n");
}

// The other process holds a write transaction; it ends it once this one is
// seen waiting for the lock, and this one's command then goes through.
TEST_F(SecondProcessTest, WaitsForAHeldTransactionToEnd) {
  const std::filesystem::path database = paths_.database_path;
  testing::ForkedHolder holder([database](const std::function<void()>& keep) {
    auto connection = db::open_database(database);
    if (!connection || !db::run_sql_batch(*connection, "BEGIN IMMEDIATE; DELETE FROM rules WHERE id = 'r-1';")) {
      return false;
    }
    keep();
    return db::run_sql_batch(*connection, "COMMIT;").has_value();
  });
  ASSERT_TRUE(holder.held());

  const testing::BusyWaitProbe probe;
  auto answer = std::async(std::launch::async, [&] { return save_rule(40); });
  ASSERT_TRUE(probe.wait_for_a_sleep()) << "this process never waited for the other's lock";
  holder.end();
  const auto answered = answer.get();
  EXPECT_TRUE(answered.ok) << answered.body;
  EXPECT_EQ(rule_priority(), "40\n");
}

// A transaction held past the busy time-out: the start or the command says in
// Chinese that another process holds the data, and nothing was written.
TEST_F(SecondProcessTest, SaysInChineseWhenTheLockStaysTakenPastTheTimeOut) {
  const auto holder = hold_write_lock();
  ASSERT_TRUE(holder->held());
  expect_save_refused(*holder, 50);
}

// Commands that only read answer at once while the other process holds the
// write lock, a start on the current home included; one that must write
// says in Chinese that it could not and has written nothing.
TEST_F(SecondProcessTest, CommandsThatOnlyReadAnswerWhileTheOtherProcessWrites) {
  const auto holder = hold_write_lock();
  ASSERT_TRUE(holder->held());
  for (const std::string_view command :
       {"get_startup_status", "list_approval_policies", "get_ai_model_center", "get_product_knowledge"}) {
    SCOPED_TRACE(command);
    const auto answer = open_and_run(command, "{}");
    EXPECT_TRUE(answer.ok) << answer.body;
  }
  expect_save_refused(*holder, 60);
}

}  // namespace
}  // namespace lumora::app
