// Removing a store in two stages: the short transaction that marks it
// removed, from whose commit every reader and command takes the store for
// gone although its conversations, messages and tasks are still stored; and
// the purge that deletes those in small batches. The purge leaves no row of
// the store behind, finds rows written late, lets intake on another store go
// on meanwhile, and after a kill at any point the next opening of the home
// finishes it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/command_dispatcher.h"
#include "app/command_table.h"
#include "common/json/json.h"
#include "common/json/writer.h"
#include "conversations/conversation_state_commands.h"
#include "conversations/incoming_message.h"
#include "db/run_marks.h"
#include "db/seed/store_id_sequence.h"
#include "image_studio/reference_sources.h"
#include "image_studio/studio_task_table.h"
#include "listing/review_reasons.h"
#include "platform/detached_work.h"
#include "platform/paths.h"
#include "stores/account_removal.h"
#include "stores/store_purge.h"
#include "stores/store_purge_job.h"
#include "stores/store_removal_fixture.h"
#include "support/child_run.h"
#include "support/db_probe.h"
#include "support/opened_home.h"
#include "support/run_process.h"
#include "support/stopped_invoke.h"
#include "support/temp_dir.h"

namespace lumora::stores {
namespace {

namespace fs = std::filesystem;

// Rows that still name store 102 or its accounts, or hang on a row that is
// gone, and store 101's conversation mark if it was lost; one line each,
// empty when there are none.
constexpr std::string_view kOrphanRowsSql = R"sql(
SELECT 'conversation', id FROM conversations WHERE store_id NOT IN (SELECT id FROM stores)
UNION ALL SELECT 'message', id FROM messages WHERE conversation_id NOT IN (SELECT id FROM conversations)
UNION ALL SELECT 'task', id FROM tasks WHERE store_id = '102' OR account_id IN ('acct-a', 'acct-b', 'acct-c')
UNION ALL SELECT 'inbox', id FROM inbox_messages WHERE account_id IN ('acct-a', 'acct-b', 'acct-c')
UNION ALL SELECT 'event', id FROM task_events WHERE task_id NOT IN (SELECT id FROM tasks)
UNION ALL SELECT 'outbox', id FROM outbox_commands WHERE task_id NOT IN (SELECT id FROM tasks)
UNION ALL SELECT 'plan', id FROM reply_plans WHERE task_id NOT IN (SELECT id FROM tasks)
UNION ALL SELECT 'approval', id FROM workflow_tasks WHERE store_id = '102' OR account_id LIKE 'acct-_'
UNION ALL SELECT 'knowledge', id FROM knowledge WHERE store_id = '102'
UNION ALL SELECT 'product', id FROM products WHERE store_id NOT IN (SELECT id FROM stores)
UNION ALL SELECT 'draft', id FROM listing_drafts WHERE store_id NOT IN (SELECT id FROM stores)
UNION ALL SELECT 'channel', id FROM platform_approval_channels WHERE store_id NOT IN (SELECT id FROM stores)
UNION ALL SELECT 'profile', id FROM account_profiles WHERE store_id = '102'
UNION ALL SELECT 'buyer mark', conversation_id FROM platform_buyer_conversations
  WHERE conversation_id NOT IN (SELECT id FROM conversations)
UNION ALL SELECT 'buyer mark lost', 'kept-conv'
  WHERE NOT EXISTS (SELECT 1 FROM platform_buyer_conversations WHERE conversation_id = 'kept-conv')
UNION ALL SELECT 'purge', store_id FROM store_purges
UNION ALL SELECT 'purge account', account_id FROM store_purge_accounts
UNION ALL SELECT 'foreign key', "table" || ' ' || rowid FROM pragma_foreign_key_check
)sql";

// History of store 102 for the batches to work through: a conversation
// longer than a batch, more tasks and inbox rows of its accounts, each task
// with an event, an outbox command and a reply plan.
constexpr std::string_view kHistorySql = R"sql(
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0})
INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at, platform_account_id)
  SELECT 'gone-history-conv-' || i, '102', 'buyer ' || i, 't', 't', 'acct-' || char(97 + i % 3) FROM k;
WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {0} * {1} - 1)
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at)
  SELECT 'gone-history-msg-' || i, 'gone-history-conv-' || (1 + i / {1}), 'INBOUND', 'buyer', '包裹什么时候发',
         'RECEIVED', 'PLATFORM', 't' FROM k;
INSERT INTO platform_buyer_conversations (conversation_id)
  SELECT id FROM conversations WHERE id LIKE 'gone-history-conv-%';
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at)
  SELECT 'gone-long-msg-' || id, 'gone-history-conv-1', 'INBOUND', 'buyer', 'x', 'RECEIVED', 'PLATFORM', 't'
  FROM messages WHERE conversation_id = 'gone-history-conv-2';
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {2})
INSERT INTO tasks (id, tenant_id, device_id, store_id, account_id, task_type, source, created_at, updated_at)
  SELECT 'gone-history-task-' || i, 'l', 'd', CASE WHEN i % 4 = 0 THEN NULL ELSE '102' END,
         'acct-' || char(97 + i % 3), 'reply', 'platform', 't', 't' FROM k;
INSERT INTO task_events (id, task_id, event_type, created_at)
  SELECT id || '-event', id, 'created', 't' FROM tasks WHERE id LIKE 'gone-history-task-%';
INSERT INTO outbox_commands (id, task_id, command_type, created_at, updated_at)
  SELECT id || '-send', id, 'send_reply', 't', 't' FROM tasks WHERE id LIKE 'gone-history-task-%';
INSERT INTO reply_plans (id, task_id, customer_intent, risk_level, created_at)
  SELECT id || '-plan', id, 'ask', 'LOW', 't' FROM tasks WHERE id LIKE 'gone-history-task-%';
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {2})
INSERT INTO inbox_messages (id, platform, external_message_id, account_id, payload_hash, created_at)
  SELECT 'gone-history-inbox-' || i, 'p', 'e-' || i, 'acct-' || char(97 + i % 3), 'h', 't' FROM k;
)sql";

std::string history_sql(int conversations, int messages_each, int tasks) {
  return fmt::format(kHistorySql, conversations, messages_each, tasks);
}

std::string orphan_rows(db::DbConnection& connection) { return testing::dump_joined_rows(connection, kOrphanRowsSql); }

// A purge pause that sleeps nothing and never stops.
bool no_pause(std::chrono::milliseconds) { return false; }

// The ids of the records of one member of a snapshot answer, in order.
std::vector<std::string> ids_of(const json::Value& answer, std::string_view member) {
  std::vector<std::string> ids;
  const json::Value* list = answer.find(member);
  if (list == nullptr || !list->is_array()) return {"no member " + std::string(member)};
  for (const json::Value& item : list->as_array()) {
    const json::Value* id = item.find("id");
    ids.emplace_back(id == nullptr ? "" : id->string_if().value_or(""));
  }
  return ids;
}

class StagedRemoval : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenedHomeTest::SetUp());
    exec(kTwoStoresSql);
  }

  command::CommandAnswer invoke(std::string_view command, std::string_view arguments) {
    if (!dispatcher_) dispatcher_.emplace(app::command_table(), state().paths(), &state());
    auto parsed = json::parse(arguments);
    EXPECT_TRUE(parsed) << arguments;
    return dispatcher_->invoke_and_wait(command, parsed ? std::move(*parsed) : json::Value::object());
  }

  std::string rows(std::string_view sql) { return testing::dump_joined_rows(connection_, sql); }

  std::optional<app::CommandDispatcher> dispatcher_;
};

TEST_F(StagedRemoval, FromTheMarkTheStoreReadsAsGoneToEveryReaderAndCommand) {
  exec("UPDATE conversations SET mode = 'HUMAN', status = 'HUMAN_HANDLING', unread_count = 2");
  const std::string revisions_before =
      rows("SELECT group_concat(revision) FROM snapshot_revisions WHERE name IN ('conversations', 'messages', "
           "'messages.rewritten')");
  ASSERT_TRUE(mark_store_removed(connection_, "acct-b", "102"));

  // Still stored, waiting for the purge, which nothing has started here.
  EXPECT_EQ(rows("SELECT id FROM conversations ORDER BY id"), "gone-conv\nkept-conv\n");
  EXPECT_EQ(rows("SELECT id FROM tasks ORDER BY id"), "gone-task-account\ngone-task-store\nkept-task\n");
  EXPECT_EQ(rows("SELECT store_id FROM store_purges"), "102\n");
  EXPECT_EQ(rows("SELECT group_concat(account_id) FROM (SELECT account_id FROM store_purge_accounts "
                 "WHERE store_id = '102' ORDER BY account_id)"),
            "acct-a,acct-b,acct-c\n");
  EXPECT_EQ(rows("PRAGMA foreign_keys"), "1\n") << "the connection has its foreign keys back";
  // Whoever keeps the conversation and message lists by their counters
  // reads them again.
  EXPECT_NE(rows("SELECT group_concat(revision) FROM snapshot_revisions WHERE name IN ('conversations', "
                 "'messages', 'messages.rewritten')"),
            revisions_before);

  // The application snapshot lists nothing of the store.
  const command::CommandAnswer boot = invoke("bootstrap", "{}");
  ASSERT_TRUE(boot.ok) << boot.body;
  const auto snapshot = json::parse(boot.body);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(ids_of(*snapshot, "stores"), std::vector<std::string>{"101"});
  EXPECT_EQ(ids_of(*snapshot, "conversations"), std::vector<std::string>{"kept-conv"});
  EXPECT_EQ(ids_of(*snapshot, "platform_accounts"), std::vector<std::string>{"keep-acct"});
  EXPECT_EQ(ids_of(*snapshot, "products"), std::vector<std::string>{"kept-product"});
  for (const std::string& id : ids_of(*snapshot, "workflow_tasks")) EXPECT_NE(id, "gone-wf");
  const command::CommandAnswer engine = invoke("get_customer_engine_summary", "{}");
  ASSERT_TRUE(engine.ok) << engine.body;
  EXPECT_NE(engine.body.find(R"("human_review_count":1)"), std::string::npos) << engine.body;

  // Commands that name the store or its rows answer as for missing ones and
  // change nothing.
  const std::string untouched = rows("SELECT * FROM conversations WHERE id = 'gone-conv'");
  struct Refused {
    std::string_view command;
    std::string_view arguments;
    std::string_view error;
  };
  const Refused refused[] = {
      {"mark_conversation_read", R"({"conversationId":"gone-conv"})", "会话 gone-conv 不存在"},
      {"set_conversation_mode", R"({"conversationId":"gone-conv","mode":"AUTO"})", "会话 gone-conv 不存在"},
      {"mark_conversation_reviewed", R"({"conversationId":"gone-conv"})", conversations::kNothingToReviewText},
      {"send_manual_reply", R"({"conversationId":"gone-conv","text":"好的"})", "会话 gone-conv 不存在"},
      {"toggle_store", R"({"storeId":"102"})", "店铺 102 不存在"},
      {"remove_platform_account", R"({"accountId":"acct-a"})", "账号档案 acct-a 不存在"},
  };
  for (const Refused& call : refused) {
    const command::CommandAnswer answer = invoke(call.command, call.arguments);
    EXPECT_FALSE(answer.ok) << call.command;
    if (!answer.ok) {
      EXPECT_EQ(answer.body, json::to_text(json::Value(call.error))) << call.command;
    }
  }
  EXPECT_EQ(rows("SELECT * FROM conversations WHERE id = 'gone-conv'"), untouched);
  // The same command on the other store's conversation works.
  EXPECT_TRUE(invoke("mark_conversation_read", R"({"conversationId":"kept-conv"})").ok);

  // The number stays taken, even with the counter lost.
  exec("DELETE FROM meta WHERE key = 'store_id_sequence_v1'");
  auto next = db::next_store_id(connection_);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, "103");
}

// A removed store's studio tasks read as gone from the mark on (no step runs
// them, so no model is called), its purge deletes their rows, and then the
// picture folders of its drafts and studio tasks go, the studio's after the
// purge's batches; the other store's stay. A draft of the removed store
// named like the studio's own folder (kept from before such ids were
// refused) takes no studio picture with it.
TEST_F(StagedRemoval, ThePurgeRemovesTheStoresStudioTasksAndThenThePictureFolders) {
  exec("INSERT INTO image_studio_tasks (id, store_id, product_name, plan_json, status, created_at, updated_at) VALUES "
       "('image-studio-gone', '102', '杯', '[{\"index\":1,\"kind\":\"main\"}]', 'PLANNING', 't', 't'), "
       "('image-studio-kept', '101', '杯', '[{\"index\":1,\"kind\":\"main\"}]', 'PLANNING', 't', 't')");
  exec("INSERT INTO listing_drafts (id, store_id, source_product_name, created_at, updated_at) "
       "VALUES ('image-studio', '102', 'n', 't', 't')");
  const fs::path assets = state().paths().listing_assets_dir();
  const std::vector<fs::path> gone = {
      assets / "generated" / listing::slugify_ascii("gone-draft"),
      image_studio::studio_output_dir(assets, "image-studio-gone"),
      image_studio::studio_reference_dir(assets, "image-studio-gone")};
  const std::vector<fs::path> kept = {
      assets / "generated" / listing::slugify_ascii("kept-draft"),
      image_studio::studio_output_dir(assets, "image-studio-kept"),
      image_studio::studio_reference_dir(assets, "image-studio-kept")};
  for (const auto& folder : {gone, kept}) {
    for (const fs::path& path : folder) {
      fs::create_directories(path);
      std::FILE* file = std::fopen((path / "a.png").c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fclose(file);
    }
  }

  ASSERT_TRUE(mark_store_removed(connection_, "acct-a", "102"));
  const command::CommandAnswer sample = invoke("generate_image_studio_sample", R"({"taskId":"image-studio-gone"})");
  EXPECT_FALSE(sample.ok);
  EXPECT_EQ(sample.body, json::to_text(json::Value(image_studio::kStudioTaskMissing)));
  const command::CommandAnswer listed = invoke("get_image_studio_tasks", "{}");
  ASSERT_TRUE(listed.ok) << listed.body;
  EXPECT_EQ(listed.body.find("image-studio-gone"), std::string::npos) << listed.body;

  // The purge as the next opening resumes it, with its files step.
  ASSERT_NO_FATAL_FAILURE(open_home());
  state().detached_work().wait_all();
  EXPECT_EQ(rows("SELECT id FROM image_studio_tasks ORDER BY id"), "image-studio-kept\n");
  EXPECT_EQ(orphan_rows(connection_), "");
  EXPECT_EQ(rows("SELECT kind, item_id FROM store_purge_files"), "") << "each folder went after its row";
  for (const fs::path& path : gone) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path / "a.png")) << path;
}

TEST_F(StagedRemoval, LumoraInvokeSeesTheStoreGoneAndItsOpeningFinishesThePurge) {
  ASSERT_TRUE(mark_store_removed(connection_, "acct-a", "102"));
  // No purge thread of this process took the removal on: its mark goes as
  // a thread that gave up would clear it.
  ASSERT_TRUE(db::clear_run_mark(connection_, kStorePurgeRunSubject));
  const auto read = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string(),
                                          "mark_conversation_read", R"({"conversationId":"gone-conv"})"});
  EXPECT_EQ(read.exit_code, 1);
  EXPECT_EQ(read.err, "会话 gone-conv 不存在\n");
  // lumora-invoke resumed the purge when it opened the home and ended only
  // once the purge had.
  EXPECT_EQ(removal_faults(connection_), "");
  EXPECT_EQ(orphan_rows(connection_), "");
}

// A purge under way in another process that still runs is left to it: an
// opening beside it (lumora-invoke, which ends only after its threads) does
// not take on the whole purge again. A purge whose process has ended is
// finished by the next opening, which leaves no mark behind.
TEST_F(StagedRemoval, AnOpeningLeavesAPurgeToTheRunningProcessThatHoldsIt) {
  exec(history_sql(6, 4, 12));
  ASSERT_TRUE(mark_store_removed(connection_, "acct-a", "102"));
  {
    // From the removal's commit, before its thread's first write, the mark
    // names the removing process (this one).
    SCOPED_TRACE("the removing process, before its purge thread wrote");
    const auto opened = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(opened.exit_code, 0) << opened.err;
    EXPECT_EQ(rows("SELECT store_id FROM store_purges"), "102\n");
  }
  testing::ChildRun purging_process;
  struct Case {
    std::string_view name;
    std::string owner;
    std::string_view purges_left;
  };
  const Case cases[] = {
      {"a process that still runs", purging_process.run(), "102\n"},
      {"a process that has ended", testing::ended_process_run(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    exec(fmt::format("INSERT OR REPLACE INTO run_marks (subject, owner, started_at) VALUES ('{}', '{}', 't')",
                     kStorePurgeRunSubject, c.owner));
    const auto opened = testing::run_process({LUMORA_INVOKE_PATH, "--home", home_.path().string()});
    ASSERT_EQ(opened.exit_code, 0) << opened.err;
    EXPECT_EQ(rows("SELECT store_id FROM store_purges"), c.purges_left);
  }
  EXPECT_EQ(rows("SELECT count(*) FROM run_marks WHERE subject = 'store_purge'"), "0\n");
  EXPECT_EQ(removal_faults(connection_), "");
  EXPECT_EQ(orphan_rows(connection_), "");
}

// The program, which runs long, does not leave a purge whose process died
// or gave up to its next start: its thread waits while that process runs
// (the close's stop ends the wait at once, the mark left as it was), then
// purges what is left.
TEST_F(StagedRemoval, TheProgramFinishesAPurgeWhoseProcessEndsWithoutARestart) {
  exec(history_sql(2, 2, 4));
  ASSERT_TRUE(mark_store_removed(connection_, "acct-a", "102"));
  testing::ChildRun purging_process;
  exec(fmt::format("INSERT OR REPLACE INTO run_marks (subject, owner, started_at) VALUES ('{}', '{}', 't')",
                   kStorePurgeRunSubject, purging_process.run()));
  const std::string mark_sql = "SELECT owner FROM run_marks WHERE subject = 'store_purge'";
  {
    StopSignal closing;
    platform::DetachedWork detached;
    ASSERT_TRUE(resume_store_purge(connection_, state().db_path(), detached, closing, {},
                                   PurgeBeside::kTakeOverWhenItEnds));
    closing.request();
    detached.wait_all();
  }
  EXPECT_EQ(rows("SELECT store_id FROM store_purges"), "102\n");
  EXPECT_EQ(rows(mark_sql), purging_process.run() + "\n");

  StopSignal closing;
  platform::DetachedWork detached;
  ASSERT_TRUE(
      resume_store_purge(connection_, state().db_path(), detached, closing, {}, PurgeBeside::kTakeOverWhenItEnds));
  EXPECT_EQ(rows("SELECT store_id FROM store_purges"), "102\n") << "left to the process that runs";
  purging_process.end();
  detached.wait_all();
  EXPECT_EQ(rows("SELECT store_id FROM store_purges"), "");
  EXPECT_EQ(rows(mark_sql), "");
  EXPECT_EQ(removal_faults(connection_), "");
  EXPECT_EQ(orphan_rows(connection_), "");
}

TEST_F(StagedRemoval, ThePurgeGoesInSmallBatchesAndLeavesNoOrphan) {
  exec(history_sql(6, 4, 12));
  ASSERT_TRUE(mark_store_removed(connection_, "acct-a", "102"));

  constexpr std::size_t kBatchRows = 3;
  std::int64_t batches = 0;
  bool late_row_written = false;
  while (true) {
    auto batch = purge_next_batch(connection_, kBatchRows);
    ASSERT_TRUE(batch) << batch.error();
    if (!*batch) break;
    ++batches;
    EXPECT_EQ((*batch)->store_id, "102");
    // Up to a batch of messages and the one conversation they emptied.
    EXPECT_LE((*batch)->rows, static_cast<std::int64_t>(kBatchRows) + 1);
    // A task of the store written by a run that began before the removal,
    // once the purge is past the tasks: the next batch still finds it.
    if (!late_row_written && rows("SELECT count(*) FROM tasks WHERE store_id = '102'") == "0\n") {
      exec("INSERT INTO tasks (id, tenant_id, device_id, store_id, task_type, source, created_at, updated_at) "
           "VALUES ('gone-late-task', 'l', 'd', '102', 'x', 's', 't', 't');"
           "INSERT INTO task_events (id, task_id, event_type, created_at) "
           "VALUES ('gone-late-event', 'gone-late-task', 'x', 't')");
      late_row_written = true;
    }
  }
  EXPECT_TRUE(late_row_written);
  EXPECT_GE(batches, 30) << "the history went in many small batches";
  EXPECT_EQ(removal_faults(connection_), "");
  EXPECT_EQ(orphan_rows(connection_), "");
  EXPECT_EQ(rows("PRAGMA integrity_check"), "ok\n");
  // Store 101 kept all of its history.
  EXPECT_EQ(rows("SELECT count(*) FROM messages"), "1\n");
}

// The program asks the purge to stop when it closes: the thread ends after
// the batch under way, and the next start of the program goes on from there.
TEST_F(StagedRemoval, APurgeStoppedAtCloseIsFinishedByTheNextStart) {
  exec(history_sql(6, 4, 12));
  ASSERT_TRUE(mark_store_removed(connection_, "acct-a", "102"));
  {
    StopSignal closing;
    closing.request();
    platform::DetachedWork detached;
    start_store_purge(state().db_path(), detached, closing);
    detached.wait_all();
  }
  EXPECT_EQ(rows("SELECT store_id FROM store_purges"), "102\n");
  EXPECT_NE(rows("SELECT count(*) FROM messages WHERE conversation_id LIKE 'gone-%'"), "0\n");

  ASSERT_NO_FATAL_FAILURE(open_home());
  state().detached_work().wait_all();
  EXPECT_EQ(removal_faults(connection_), "");
  EXPECT_EQ(orphan_rows(connection_), "");
}

// Intake on store 101 while store 102's history is purged, on two threads
// with a connection each: every message goes through, and many while the
// purge is still under way.
TEST_F(StagedRemoval, IntakeOnAnotherStoreGoesOnDuringThePurge) {
  exec("UPDATE stores SET running = 1 WHERE id = '101'");
  exec(history_sql(1000, 10, 1000));
  ASSERT_TRUE(mark_store_removed(connection_, "acct-a", "102"));

  std::atomic<bool> purging{true};
  Result<StorePurgeReport> report = fail(std::string("not run"));
  std::thread purge([&] {
    auto connection = db::open_database(state().db_path());
    if (connection) {
      report = purge_removed_stores(*connection, StorePurgePace{}, [](std::chrono::milliseconds pause) {
        std::this_thread::sleep_for(pause);
        return false;
      });
    } else {
      report = fail(connection.error());
    }
    purging = false;
  });

  int during_purge = 0;
  std::vector<std::string> failures;
  for (int i = 0; purging || i < 5; ++i) {
    conversations::SimulateIncomingInput input;
    input.store_id = "101";
    input.conversation_id = "kept-conv";
    input.customer_name = "c";
    input.text = fmt::format("第{}个问题", i);
    input.idempotency_key = fmt::format("during-purge-{}", i);
    auto outcome = conversations::process_incoming_message(state(), std::move(input), /*from_platform=*/false);
    if (!outcome) failures.push_back(outcome.error());
    else if (outcome->result != conversations::IncomingMessageResult::kProcessed) failures.push_back("not processed");
    if (purging) ++during_purge;
  }
  purge.join();

  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->finished_stores, std::vector<std::string>{"102"});
  EXPECT_GE(report->batches, 40);
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_GE(during_purge, 10) << "intake went on while the purge ran";
  EXPECT_EQ(rows("SELECT count(*) >= 1 + " + std::to_string(during_purge) +
                 " FROM messages WHERE conversation_id = 'kept-conv' AND direction = 'INBOUND'"),
            "1\n");
  EXPECT_EQ(orphan_rows(connection_), "");
}

// ---- Killed at random points ---------------------------------------------

constexpr int kKillRuns = 20;

// A child that opens the home's database, removes store 102 and purges it
// in batches of ten rows with no pause; exit 0 when it got through. It writes
// one byte to `marked` once the removal's mark has committed.
[[noreturn]] void remove_and_purge_and_exit(const fs::path& database, int marked) {
  auto connection = db::open_database(database);
  if (!connection) _exit(2);
  if (!mark_store_removed(*connection, "acct-b", "102")) _exit(3);
  if (write(marked, "m", 1) != 1) _exit(5);
  const StorePurgePace pace{.batch_rows = 10, .least_pause = std::chrono::milliseconds(0)};
  if (!purge_removed_stores(*connection, pace, no_pause)) _exit(4);
  _exit(0);
}

class StorePurgeKill : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = testing::run_process({LUMORA_INVOKE_PATH, "--home", template_.path().string()});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    db::DbConnection connection = testing::open_file(database_of(template_.path()));
    testing::exec(connection, kTwoStoresSql);
    testing::exec(connection, history_sql(100, 10, 100));
    testing::exec(connection, "PRAGMA wal_checkpoint(TRUNCATE)");
    stored_ = testing::dump_joined_rows(connection, kStoreHistorySql);
  }

  static fs::path database_of(const fs::path& home) {
    auto paths = platform::resolve_app_paths_for_home(home);
    EXPECT_TRUE(paths) << paths.error();
    return paths ? paths->database_path : fs::path();
  }

  // A copy of the filled home, for one run.
  fs::path fresh_home(int run) {
    const fs::path home = runs_.path() / std::to_string(run);
    fs::copy(template_.path(), home, fs::copy_options::recursive);
    return home;
  }

  // A started child and the end of the pipe it tells its mark on.
  struct Child {
    pid_t pid = -1;
    int marked = -1;
  };

  // Starts the child; the test holds no connection and runs no other thread.
  static Child start_child(const fs::path& database) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
      close(ends[0]);
      remove_and_purge_and_exit(database, ends[1]);
    }
    close(ends[1]);
    return {child, ends[0]};
  }

  // Waits until the child's mark has committed; false when it ended first.
  static bool wait_for_mark(const Child& child) {
    char byte = 0;
    return read(child.marked, &byte, 1) == 1;
  }

  static int wait_for(const Child& child) {
    int status = 0;
    const pid_t ended = waitpid(child.pid, &status, 0);
    close(child.marked);
    if (ended != child.pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }


  // How much of store 102 is stored: its conversations, their messages and
  // its tasks.
  static constexpr std::string_view kStoreHistorySql =
      "SELECT (SELECT count(*) FROM conversations WHERE store_id = '102'), "
      "(SELECT count(*) FROM messages WHERE conversation_id LIKE 'gone-%'), "
      "(SELECT count(*) FROM tasks WHERE store_id = '102')";

  testing::TempDir template_;
  testing::TempDir runs_;
  std::string stored_;
};

TEST_F(StorePurgeKill, KilledAtRandomPointsTheNextOpeningFinishesThePurge) {
  // One run left alone gives the spans the kills are spread over: the whole
  // run, and the purge after the mark committed.
  const auto started = std::chrono::steady_clock::now();
  const Child alone = start_child(database_of(fresh_home(-1)));
  ASSERT_GT(alone.pid, 0);
  ASSERT_TRUE(wait_for_mark(alone));
  const auto marked = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(alone), 0);
  const auto finished = std::chrono::steady_clock::now();
  using std::chrono::duration_cast, std::chrono::microseconds;

  // Every other round waits for the mark and kills within the first half of
  // the purge's span, so on a loaded machine too the kills reach the purge;
  // the rest are drawn over the whole run, the mark's own commit included.
  testing::RandomKillDelays whole_run(duration_cast<microseconds>(finished - started));
  testing::RandomKillDelays in_purge(duration_cast<microseconds>(finished - marked) / 2);
  int killed_in_purge = 0;
  for (int run = 0; run < kKillRuns; ++run) {
    const bool after_mark = run % 2 == 1;
    const auto draw = after_mark ? in_purge.next(run) : whole_run.next(run);
    SCOPED_TRACE(draw.trace + (after_mark ? ", after the mark" : ""));
    const fs::path home = fresh_home(run);
    const fs::path database = database_of(home);
    const Child child = start_child(database);
    ASSERT_GT(child.pid, 0);
    if (after_mark) {
      ASSERT_TRUE(wait_for_mark(child)) << "the child ended before its mark";
    }
    std::this_thread::sleep_for(draw.delay);
    kill(child.pid, SIGKILL);
    const int ended = wait_for(child);
    ASSERT_TRUE(ended == 128 + SIGKILL || ended == 0) << "the child failed: " << ended;

    std::string before;
    {
      db::DbConnection connection = testing::open_file(database);
      before = testing::dump_joined_rows(connection, "SELECT (SELECT count(*) FROM stores WHERE id = '102'), "
                                                     "(SELECT count(*) FROM store_purges)");
    }
    // Killed before the mark committed: the whole store stands.
    if (before == "1|0\n") {
      db::DbConnection connection = testing::open_file(database);
      EXPECT_EQ(testing::dump_joined_rows(connection, kStoreHistorySql), stored_);
      EXPECT_EQ(testing::dump_joined_rows(connection, "PRAGMA integrity_check"), "ok\n");
      continue;
    }
    ASSERT_TRUE(before == "0|1\n" || before == "0|0\n") << before;
    if (before == "0|1\n") ++killed_in_purge;

    // The next opening of the home finishes the purge.
    const auto reopened = testing::run_process({LUMORA_INVOKE_PATH, "--home", home.string()});
    ASSERT_EQ(reopened.exit_code, 0) << reopened.err;
    db::DbConnection connection = testing::open_file(database);
    EXPECT_EQ(removal_faults(connection), "");
    EXPECT_EQ(orphan_rows(connection), "");
    EXPECT_EQ(testing::dump_joined_rows(connection, kStoreHistorySql), "0|0|0\n");
    EXPECT_EQ(testing::dump_joined_rows(connection, "PRAGMA integrity_check"), "ok\n");
  }
  EXPECT_GE(killed_in_purge, 5) << "the kills reached the purge";
}

}  // namespace
}  // namespace lumora::stores
