// The outbox worker of the real program on a home whose leases were taken
// under another clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "db/connection.h"
#include "db/execute.h"
#include "db/row_readers.h"
#include "support/desktop_program.h"
#include "support/eventually.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProgram;

std::string one_text(const std::filesystem::path& database, const std::string& sql) {
  auto connection = db::open_database(database);
  if (!connection) return "cannot open: " + connection.error();
  auto value = db::query_single_row(*connection, sql, {}, db::text_column0);
  return value ? *value : std::string("no row");
}

// The computer's clock ran a day ahead while the program executed a reply
// for account a1, and was set right afterwards. The next reply for a1 is
// executed at the next pass, instead of waiting behind the account's lease
// until the wrong day comes round; a lease taken under the right clock (task
// t-busy's, another worker's) is left to run out.
TEST(OutboxProgram, AReplyIsNotHeldBackByALeaseTakenBeforeTheClockWasSetRight) {
  testing::TempDir home;
  ASSERT_EQ(testing::run_process({LUMORA_INVOKE_PATH, "--home", home.path().string()}).exit_code, 0);
  const auto database = home / "data" / "app.lumora.workstation" / "kestrelon.sqlite3";
  {
    auto connection = db::open_database(database);
    ASSERT_TRUE(connection);
    for (const char* sql : {
             "INSERT INTO tasks (id, tenant_id, device_id, account_id, task_type, source, status, created_at, "
             "updated_at) VALUES ('t-2', 'local', 'local-device', 'a1', 'customer_reply', 'test', 'pending', "
             "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now'), strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now'))",
             "INSERT INTO outbox_commands (id, task_id, command_type, payload_json, status, created_at, updated_at) "
             "VALUES ('c-2', 't-2', 'platform_reply', '{\"account_id\":\"a1\"}', 'pending', "
             "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now'), strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now'))",
             // The day-ahead worker's leases on the first reply's task and account.
             "INSERT INTO execution_locks VALUES "
             "('task:t-1', 'outbox-worker-1', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '+1 day', '+120 seconds'), "
             "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '+1 day'), strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '+1 day')), "
             "('account:a1', 'outbox-worker-1', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '+1 day', '+120 seconds'), "
             "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '+1 day'), strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '+1 day')), "
             "('task:t-busy', 'outbox-worker-2', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '+1 hour'), "
             "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now'), strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now'))",
         }) {
      ASSERT_TRUE(db::execute_sql(*connection, sql, {})) << sql;
    }
  }
  DesktopProgram program(home.path());
  EXPECT_TRUE(testing::eventually(
      [&] { return one_text(database, "SELECT status FROM outbox_commands WHERE id = 'c-2'") == "executing"; }, 30s))
      << one_text(database, "SELECT group_concat(lock_key || ' ' || expires_at, '; ') FROM execution_locks");
  EXPECT_EQ(one_text(database, "SELECT group_concat(lock_key || ' ' || owner, '; ') FROM "
                               "(SELECT * FROM execution_locks ORDER BY lock_key)"),
            "account:a1 outbox-worker-" + std::to_string(program.pid()) + "; task:t-2 outbox-worker-" +
                std::to_string(program.pid()) + "; task:t-busy outbox-worker-2");
}

}  // namespace
}  // namespace lumora
