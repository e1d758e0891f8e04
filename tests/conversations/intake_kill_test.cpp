// The intake killed at random moments: a child process feeds 1,000 keyed
// messages and is killed (SIGKILL) part way, several times, each round
// starting again from the first message. Every stored buyer message then
// stands with all of its records (task, reply plan and quality row, the
// processed event, the outbox command exactly when its reply waits for the
// platform), and a message that did not get through left none of them.
// Feeding everything once more stores nothing new.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/application.h"
#include "conversations/incoming_message.h"
#include "conversations/running_store.h"
#include "platform/paths.h"
#include "support/db_probe.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace lumora::conversations {
namespace {

constexpr int kMessages = 1000;
constexpr int kConversations = 100;
constexpr int kKillRounds = 8;

// Beside the running store in reply mode "auto" (running_store.h), a rule
// that may send by itself, so platform messages that ask about shipping are
// queued for the platform.
constexpr std::string_view kFixture = R"sql(
INSERT INTO rules (id, name, match_type, pattern, response, auto_send, created_at, updated_at)
VALUES ('r1', '发货', 'contains', '发货', '48 小时内发货，请放心。', 1, 't', 't');
UPDATE settings SET default_mode = 'auto';
)sql";

SimulateIncomingInput message(int i) {
  SimulateIncomingInput input;
  input.store_id = "s1";
  input.conversation_id = fmt::format("conversation-kill-{}", i % kConversations);
  input.customer_name = fmt::format("买家{}", i % kConversations);
  input.text = i % 3 == 0 ? fmt::format("第{}单什么时候发货", i) : fmt::format("第{}个问题：能开发票吗", i);
  input.idempotency_key = fmt::format("kill-{}", i);
  if (i % 2 == 0) input.account_id = "a1";
  return input;
}

bool from_platform(int i) { return i % 2 == 0; }

// The feeding child: opens the home as the program does and feeds every
// message in order. Exit 0 when all went through, 1 on the first failure.
[[noreturn]] void feed_and_exit(const platform::AppPaths& paths) {
  auto opened = app::open_application(paths);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().c_str());
    _exit(1);
  }
  for (int i = 0; i < kMessages; ++i) {
    auto outcome = process_incoming_message(*opened->state, message(i), from_platform(i));
    if (!outcome) {
      std::fprintf(stderr, "message %d: %s\n", i, outcome.error().c_str());
      _exit(1);
    }
  }
  _exit(0);
}

int thread_count() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class IntakeKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    auto paths = platform::resolve_app_paths_for_home(home_.path());
    ASSERT_TRUE(paths) << paths.error();
    paths_ = *paths;
    db::DbConnection connection = testing::open_file(paths_.database_path);
    testing::exec(connection, kRunningStore);
    testing::exec(connection, kFixture);
  }

  // Starts a feeding child; the test process holds no connection meanwhile
  // and runs no other thread, so the child starts from a clean copy.
  pid_t start_feeding() {
    EXPECT_EQ(thread_count(), 1) << "forking with other threads running";
    const pid_t child = fork();
    if (child == 0) feed_and_exit(paths_);
    EXPECT_GT(child, 0);
    return child;
  }

  // Waits for the child; its exit code, or 128 + the signal that ended it.
  static int wait_for(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string query(std::string_view sql) {
    db::DbConnection connection = testing::open_file(paths_.database_path);
    return testing::dump_joined_rows(connection, sql);
  }

  // Every stored buyer message lacking one of its records, with the checks
  // it fails; empty when every message is whole.
  std::string incomplete_messages() {
    return query(R"sql(
WITH inbound AS (
  SELECT m.id, m.conversation_id, 'task-customer-' || m.id AS task_id, 'task-reply-' || m.id AS plan_task_id,
         (SELECT r.direction || ':' || r.status FROM messages r
          WHERE r.conversation_id = m.conversation_id AND r.rowid > m.rowid ORDER BY r.rowid LIMIT 1) AS next_row
  FROM messages m WHERE m.direction = 'INBOUND'),
checked AS (
  SELECT id,
         EXISTS (SELECT 1 FROM conversations c WHERE c.id = conversation_id) AS conversation,
         EXISTS (SELECT 1 FROM tasks t WHERE t.id = task_id AND t.task_type = 'customer_message') AS task,
         EXISTS (SELECT 1 FROM reply_plans p WHERE p.task_id = plan_task_id) AS plan,
         EXISTS (SELECT 1 FROM customer_reply_quality q WHERE q.task_id = plan_task_id) AS quality,
         EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'message.incoming_processed'
                 AND a.entity_type = 'conversation' AND a.entity_id = conversation_id
                 AND json_extract(a.detail_json, '$.messageId') = inbound.id) AS processed,
         EXISTS (SELECT 1 FROM outbox_commands o WHERE o.task_id = inbound.task_id)
           = (next_row IS 'OUTBOUND:QUEUED_PLATFORM') AS outbox
  FROM inbound)
SELECT id, conversation, task, plan, quality, processed, outbox FROM checked
WHERE NOT (conversation AND task AND plan AND quality AND processed AND outbox)
LIMIT 5)sql");
  }

  // Follow-up records of the intake whose buyer message is not stored.
  std::string orphan_records() {
    return query(R"sql(
SELECT 'task', id FROM tasks WHERE task_type = 'customer_message'
  AND NOT EXISTS (SELECT 1 FROM messages m WHERE 'task-customer-' || m.id = tasks.id)
UNION ALL
SELECT 'plan', id FROM reply_plans
  WHERE NOT EXISTS (SELECT 1 FROM messages m WHERE 'task-reply-' || m.id = reply_plans.task_id)
UNION ALL
SELECT 'quality', id FROM customer_reply_quality
  WHERE NOT EXISTS (SELECT 1 FROM messages m WHERE 'task-reply-' || m.id = customer_reply_quality.task_id)
UNION ALL
SELECT 'outbox', id FROM outbox_commands
  WHERE NOT EXISTS (SELECT 1 FROM messages m WHERE 'task-customer-' || m.id = outbox_commands.task_id)
UNION ALL
SELECT 'processed', id FROM audit_events WHERE action = 'message.incoming_processed'
  AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.id = json_extract(audit_events.detail_json, '$.messageId'))
UNION ALL
SELECT 'reply', id FROM messages WHERE direction = 'OUTBOUND'
  AND (SELECT p.direction FROM messages p WHERE p.conversation_id = messages.conversation_id
       AND p.rowid < messages.rowid ORDER BY p.rowid DESC LIMIT 1) IS NOT 'INBOUND'
LIMIT 5)sql");
  }

  std::string inbound_count() { return query("SELECT COUNT(*) FROM messages WHERE direction = 'INBOUND'"); }

  testing::TempDir home_;
  platform::AppPaths paths_;
};

TEST_F(IntakeKillTest, KilledFeedsLeaveWholeMessagesOrNone) {
  const unsigned seed = 20261217;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> kill_after_ms(5, 1500);
  for (int round = 0; round < kKillRounds; ++round) {
    const int wait_ms = kill_after_ms(random);
    SCOPED_TRACE(fmt::format("seed {}, round {}, killed after {} ms", seed, round, wait_ms));
    const pid_t child = start_feeding();
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    kill(child, SIGKILL);
    const int ended = wait_for(child);
    ASSERT_TRUE(ended == 128 + SIGKILL || ended == 0) << "the feeding child failed: " << ended;
    EXPECT_EQ(incomplete_messages(), "");
    EXPECT_EQ(orphan_records(), "");
  }

  // One feed left to finish stores what the killed rounds did not.
  ASSERT_EQ(wait_for(start_feeding()), 0);
  EXPECT_EQ(inbound_count(), fmt::format("{}\n", kMessages));
  EXPECT_EQ(incomplete_messages(), "");
  EXPECT_EQ(orphan_records(), "");
  EXPECT_NE(query("SELECT COUNT(*) FROM outbox_commands"), "0\n") << "some replies wait for the platform";
  EXPECT_NE(query("SELECT COUNT(*) FROM messages WHERE status <> 'QUEUED_PLATFORM' AND direction = 'OUTBOUND'"),
            "0\n");

  // Everything once more: only duplicates.
  auto opened = app::open_application(paths_);
  ASSERT_TRUE(opened) << opened.error();
  for (int i = 0; i < kMessages; ++i) {
    auto outcome = process_incoming_message(*opened->state, message(i), from_platform(i));
    ASSERT_TRUE(outcome) << i << ": " << outcome.error();
    ASSERT_EQ(outcome->result, IncomingMessageResult::kDuplicate) << i;
  }
  EXPECT_EQ(inbound_count(), fmt::format("{}\n", kMessages));
}

}  // namespace
}  // namespace lumora::conversations
