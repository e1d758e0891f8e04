// What the intake keeps between messages and where a platform message's
// receipt is written: a run that fails inside its commit leaves no inbox row
// when its producer reads the message again (and the next reading takes it
// in once), keeps the row when its producer does not; a burst of rules-path
// messages reads the store's row, the settings, the reply material and the
// model centre once, and a change by another connection or process is seen
// by the next message, also while a change counter's row is missing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "conversations/incoming_message.h"
#include "conversations/intake_material_cache.h"
#include "conversations/running_store.h"
#include "ai_model_center/model_keys.h"
#include "db/secret_files.h"
#include "support/db_probe.h"
#include "support/opened_home.h"
#include "support/run_process.h"

namespace lumora::conversations {
namespace {

// A rule of the running store (running_store.h) that may send by itself.
constexpr std::string_view kRule = R"sql(
  INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, auto_send,
                     applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES
    ('r-ship', '发货', 'CONTAINS', '发什么快递', '默认发中通快递。', 10, 1, 1, 1, '[]', 't', 't');
)sql";

// The statements a connection starts, as their SQL text.
class StatementTrace {
 public:
  explicit StatementTrace(db::DbConnection& connection) : connection_(connection) {
    sqlite3_trace_v2(connection_.handle(), SQLITE_TRACE_STMT, &StatementTrace::record, this);
  }
  ~StatementTrace() { sqlite3_trace_v2(connection_.handle(), 0, nullptr, nullptr); }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  // How many of them name any of `tables`.
  std::size_t naming(std::initializer_list<std::string_view> tables) const {
    std::size_t count = 0;
    for (const std::string& sql : statements_) {
      for (std::string_view table : tables) {
        if (sql.find(table) != std::string::npos) {
          ++count;
          break;
        }
      }
    }
    return count;
  }
  void clear() { statements_.clear(); }

 private:
  static int record(unsigned, void* context, void*, void* text) {
    static_cast<StatementTrace*>(context)->statements_.emplace_back(static_cast<const char*>(text));
    return 0;
  }
  db::DbConnection& connection_;
  std::vector<std::string> statements_;
};

class IntakeMaterial : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(kRunningStore);
    exec(kRule);
    auto connection = db::open_database(state().db_path());
    ASSERT_TRUE(connection) << connection.error();
    producer_ = std::move(*connection);
  }

  static SimulateIncomingInput platform_message(std::string key, std::string text) {
    SimulateIncomingInput input;
    input.store_id = "s1";
    input.conversation_id = "conversation-buyer";
    input.customer_name = "小王";
    input.text = std::move(text);
    input.idempotency_key = std::move(key);
    input.account_id = "a1";
    input.external_conversation_id = "buyer";
    return input;
  }

  Result<IncomingMessageOutcome> take(SimulateIncomingInput input, InboxReceipt receipt = InboxReceipt::kWithMessage) {
    return process_incoming_message(state(), producer_, std::move(input), true, receipt);
  }

  std::string count(std::string_view sql, std::string_view key) {
    return testing::dump_joined_rows(connection_, sql, {db::SqlValue(key)});
  }

  // The producer's own kept connection, as a platform producer holds one.
  db::DbConnection producer_;
};

// The intake's read of its change counters.
constexpr std::string_view kCounterRead = "SELECT name, revision, rowid FROM snapshot_revisions";
constexpr std::string_view kInboxRows = "SELECT COUNT(*) FROM inbox_messages WHERE external_message_id = ?1";
constexpr std::string_view kMessageRows = "SELECT COUNT(*) FROM messages WHERE idempotency_key = ?1";

TEST_F(IntakeMaterial, AFailureInsideTheCommitLeavesTheReceiptOnlyWhereTheMessageIsNotReadAgain) {
  struct Case {
    InboxReceipt receipt;
    std::string_view inbox_after_failure;
  };
  const Case cases[] = {{InboxReceipt::kWithMessage, "0\n"}, {InboxReceipt::kBeforeIntake, "1\n"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string key = "platform-message:" + std::to_string(++n);
    SCOPED_TRACE(key);
    exec(R"sql(
      CREATE TRIGGER fail_intake BEFORE INSERT ON audit_events WHEN NEW.action = 'message.incoming_processed'
      BEGIN SELECT RAISE(ABORT, '写入失败'); END;)sql");
    auto failed = take(platform_message(key, "发什么快递"), c.receipt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "写入失败");
    EXPECT_EQ(count(kInboxRows, key), c.inbox_after_failure);
    EXPECT_EQ(count(kMessageRows, key), "0\n");

    // The next reading hands the same message over: taken in once, with one
    // receipt, and a further reading is a duplicate that adds nothing.
    exec("DROP TRIGGER fail_intake");
    auto taken = take(platform_message(key, "发什么快递"), c.receipt);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->result, IncomingMessageResult::kProcessed);
    auto again = take(platform_message(key, "发什么快递"), c.receipt);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->result, IncomingMessageResult::kDuplicate);
    EXPECT_EQ(again->message_id, taken->message_id);
    EXPECT_EQ(count(kInboxRows, key), "1\n");
    EXPECT_EQ(count(kMessageRows, key), "1\n");
  }
}

TEST_F(IntakeMaterial, ABurstReadsItsMaterialOnceAndSeesAnotherProcessesChangeAtTheNextMessage) {
  const std::initializer_list<std::string_view> kModelCentre = {"FROM ai_model_profiles", "FROM ai_provider_profiles"};
  const std::initializer_list<std::string_view> kMaterial = {"FROM rules", "FROM replacements",
                                                                 "FROM knowledge", "FROM products",
                                                                 "FROM ai_role_profile"};
  const std::initializer_list<std::string_view> kSettings = {"SELECT default_mode,", "SELECT gateway_enabled"};
  const std::initializer_list<std::string_view> kStoreRow = {"FROM stores WHERE id"};
  StatementTrace trace(producer_);
  ASSERT_TRUE(take(platform_message("k-1", "发什么快递")));
  EXPECT_GT(trace.naming(kModelCentre), 0u);
  EXPECT_GT(trace.naming(kMaterial), 0u);
  // The first read of a fresh home stores the shared role profile, which
  // moves its counter: read once more, then kept.
  ASSERT_TRUE(take(platform_message("k-1b", "发什么快递")));

  trace.clear();
  auto second = take(platform_message("k-2", "发什么快递呀"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->reply_status, "QUEUED_PLATFORM");
  EXPECT_EQ(trace.naming(kModelCentre), 0u);
  EXPECT_EQ(trace.naming(kMaterial), 0u);
  EXPECT_EQ(trace.naming(kSettings), 0u);
  EXPECT_EQ(trace.naming(kStoreRow), 0u);
  // Nothing but the producer's own messages wrote since: the counters its
  // connection read stand, and only the data version is looked at, when the
  // message is read and again under its commit's lock.
  EXPECT_EQ(trace.naming({kCounterRead}), 0u);
  EXPECT_EQ(trace.naming({"PRAGMA data_version"}), 2u);

  // Another process saves a rule: the next message answers with it.
  const auto saved = testing::run_process(
      {LUMORA_INVOKE_PATH, "--home", home_.path().string(), "upsert_rule",
       R"({"input":{"id":"r-invoice","name":"发票","match_kind":"contains","pattern":"发票",)"
       R"("response":"可以开发票。","priority":20,"enabled":true,"auto_send":true}})"});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  trace.clear();
  auto third = take(platform_message("k-3", "能开发票吗"));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(trace.naming({kCounterRead}), 1u);
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT source FROM messages WHERE direction = 'OUTBOUND' "
                                                   "ORDER BY rowid DESC LIMIT 1"),
            "RULE:r-invoice\n");
  EXPECT_EQ(trace.naming(kModelCentre), 0u);

  // A model-centre change on another connection: the next message asks the
  // model centre again.
  exec("INSERT INTO ai_provider_profiles (id, display_name, protocol, created_at, updated_at) "
       "VALUES ('pv-1', '中转', 'openai_compatible', 't', 't')");
  trace.clear();
  ASSERT_TRUE(take(platform_message("k-4", "发什么快递")));
  EXPECT_GT(trace.naming(kModelCentre), 0u);

  // A settings change on another connection: the next message reads the
  // settings again and holds the message the new risk word names.
  exec("UPDATE settings SET risk_keywords = '快递' WHERE id = 1");
  trace.clear();
  auto held = take(platform_message("k-5", "发什么快递"));
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(trace.naming(kSettings), 2u);
  EXPECT_NE(held->reply_status, "QUEUED_PLATFORM");

  // The store stopped on another connection: the next message reads its row
  // again and is refused.
  exec("UPDATE stores SET running = 0 WHERE id = 's1'");
  trace.clear();
  auto stopped = take(platform_message("k-6", "发什么快递"));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->result, IncomingMessageResult::kStoreStopped);
  EXPECT_EQ(trace.naming(kStoreRow), 1u);
}

// The producer's connection itself changes what the intake keeps (a rule,
// the store's row): the counters it kept no longer stand, and the
// next message on it is planned from the change. Its own message rows
// move counters too, which keep standing.
TEST_F(IntakeMaterial, AChangeOnTheProducersOwnConnectionIsSeenByItsNextMessage) {
  ASSERT_TRUE(take(platform_message("k-1", "发什么快递")));
  ASSERT_TRUE(take(platform_message("k-1b", "发什么快递")));
  const auto last_reply = [&] {
    return testing::dump_joined_rows(connection_, "SELECT source || ' ' || text FROM messages "
                                                  "WHERE direction = 'OUTBOUND' ORDER BY rowid DESC LIMIT 1");
  };
  const auto own = [&](std::string_view sql) {
    auto done = db::run_sql_batch(producer_, sql);
    ASSERT_TRUE(done) << db::db_error_text(done.error());
  };

  own("UPDATE rules SET response = '今天发顺丰。' WHERE id = 'r-ship'");
  auto changed = take(platform_message("k-2", "发什么快递"));
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(last_reply(), "RULE:r-ship 今天发顺丰。\n");

  own("UPDATE stores SET running = 0 WHERE id = 's1'");
  auto stopped = take(platform_message("k-3", "发什么快递"));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->result, IncomingMessageResult::kStoreStopped);
}

// A counter whose row is missing (deleted by hand, or a damaged file) tells
// nothing about its table: every piece it guards is read again for every
// message, so a change from another connection is never answered with what
// was kept before it.
TEST_F(IntakeMaterial, APieceWhoseCounterRowIsMissingIsReadAgainForEveryMessage) {
  struct Case {
    std::string_view counter;
    std::string_view change;
    std::string (*probe)(const ReplyMaterial&);
    std::string_view before, after;
  };
  const Case cases[] = {
      {"rules.definition", "UPDATE rules SET response = '今天发顺丰。' WHERE id = 'r-ship'",
       [](const ReplyMaterial& m) { return m.rules->first_hit("发什么快递")->response; }, "默认发中通快递。",
       "今天发顺丰。"},
      {"knowledge",
       "INSERT INTO knowledge (id, store_id, title, answer, created_at, updated_at) "
       "VALUES ('k-care', 's1', '冲泡', '九十度水冲泡。', 't', 't')",
       [](const ReplyMaterial& m) { return std::to_string(m.store_knowledge->size()); }, "0", "1"},
      {"products",
       "INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) "
       "VALUES ('p-tea', 's1', 'tb-1', '龙井', 't', 't')",
       [](const ReplyMaterial& m) { return std::to_string(m.products->size()); }, "0", "1"},
      {"replacements",
       "INSERT INTO replacements (id, source, target, scope, created_at, updated_at) "
       "VALUES ('rp-1', '亲', '您', 'BOTH', 't', 't')",
       [](const ReplyMaterial& m) { return std::to_string(m.replacements->size()); }, "0", "1"},
      {"ai_role_profile", "UPDATE ai_role_profile SET service_name = '小茶'",
       [](const ReplyMaterial& m) { return m.role_profile ? m.role_profile->service_name : "(none)"; }, "", "小茶"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    exec("DELETE FROM snapshot_revisions WHERE name = '" + std::string(c.counter) + "'");
    IntakeMaterialCache cache;
    const auto material = [&]() -> std::string {
      auto counters = IntakeMaterialCache::read_counters(producer_);
      if (!counters) return "counters: " + counters.error();
      auto read = cache.material(producer_, "s1", *counters);
      return read ? c.probe(*read) : "material: " + read.error();
    };
    const std::string first = material();
    if (!c.before.empty()) {
      EXPECT_EQ(first, c.before);
    }
    EXPECT_EQ(material(), first);
    exec(c.change);
    EXPECT_EQ(material(), c.after);
  }

  // The model route the same way: with a model-centre counter missing, a
  // provider saved on another connection is looked at by the next message.
  exec("DELETE FROM snapshot_revisions WHERE name = 'ai_provider_profiles'");
  IntakeMaterialCache cache;
  StatementTrace trace(producer_);
  const auto route_reads = [&]() -> std::size_t {
    trace.clear();
    auto counters = IntakeMaterialCache::read_counters(producer_);
    EXPECT_TRUE(counters) << counters.error();
    if (counters) (void)cache.route(state(), producer_, *counters);
    return trace.naming({"FROM ai_provider_profiles"});
  };
  EXPECT_GT(route_reads(), 0u);
  exec("INSERT INTO ai_provider_profiles (id, display_name, protocol, created_at, updated_at) "
       "VALUES ('pv-1', '中转', 'openai_compatible', 't', 't')");
  EXPECT_GT(route_reads(), 0u);

  // Through the intake itself: the next message is planned from the rule as
  // another connection changed it.
  ASSERT_TRUE(take(platform_message("k-1", "发什么快递")));
  exec("UPDATE rules SET response = '默认发韵达快递。' WHERE id = 'r-ship'");
  ASSERT_TRUE(take(platform_message("k-2", "发什么快递")));
  EXPECT_EQ(testing::dump_joined_rows(connection_, "SELECT source || ' ' || text FROM messages "
                                                   "WHERE direction = 'OUTBOUND' ORDER BY rowid DESC LIMIT 1"),
            "RULE:r-ship 默认发韵达快递。\n");
}

// The kept route and the key container: without a model a key could let
// through, the container is not looked at (a damaged one changes nothing);
// once a model is stored, the container decides, and a key saved later
// (another process's save only changes the file) serves the next message.
TEST_F(IntakeMaterial, TheKeptRouteFollowsTheKeyContainerOnceAModelCouldTakeAKey) {
  IntakeMaterialCache cache;
  const auto route = [&]() -> std::string {
    auto counters = IntakeMaterialCache::read_counters(producer_);
    if (!counters) return "counters: " + counters.error();
    auto kept = cache.route(state(), producer_, *counters);
    if (!kept) return "error";
    return *kept ? (*kept)->model + " " + (*kept)->api_key : "none";
  };
  EXPECT_EQ(route(), "none");
  ASSERT_TRUE(db::save_secret_file(state().secret_protector(), state().ai_model_keys_path(), "[]"));
  EXPECT_EQ(route(), "none");

  exec("INSERT INTO ai_model_profiles (id, provider_id, model_id, display_name, capabilities_json, health_state, "
       "created_at, updated_at) VALUES ('model-1', 'deepseek', 'deepseek-chat', 'Chat', "
       "'{\"modelType\":\"text\",\"capabilities\":[\"text\"],\"callScopes\":[\"customer_reply\"]}', "
       "'healthy', 'x', 'x')");
  EXPECT_EQ(route(), "error");
  ASSERT_TRUE(db::save_secret_file(state().secret_protector(), state().ai_model_keys_path(), "{}"));
  EXPECT_EQ(route(), "none");
  ASSERT_TRUE(ai_model_center::update_model_keys(state(), [](ai_model_center::ModelKeyContainer& keys) -> Status {
    keys["ai-provider:deepseek"] = "sk-deepseek";
    return {};
  }));
  EXPECT_EQ(route(), "deepseek-chat sk-deepseek");
  EXPECT_EQ(route(), "deepseek-chat sk-deepseek");
}

}  // namespace
}  // namespace lumora::conversations
