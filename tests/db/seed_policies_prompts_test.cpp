// The built-in approval policies and the start-up migration of the AI reply
// defaults and store-less knowledge: what a new file receives, what an older
// or user-edited file keeps, and that a second start changes nothing.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "db/seed/approval_policies.h"
#include "db/seed/default_prompt_texts.h"
#include "db/seed/default_prompts.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

using namespace std::chrono;

// Later times are written out in the tests as literals based on this one: 11:30:00.125 after two
// steps of an hour, and 2025-04-02T09:30:00.125Z after 24 hours. Change them together.
constexpr std::string_view kFirstStart = "2025-04-01T09:30:00.125Z";

// One line per row, the columns joined by '|' (NULL as "NULL").
std::string dump(DbConnection& connection, std::string_view sql) {
  return testing::dump_joined_rows(connection, sql);
}

// Opens a schema without running a seed or a migration. The derived fixtures add the call they
// test, so a test can prepare rows, or a trigger that makes an insert fail, before that call first
// runs.
class SeedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(dir_ / "kestrelon.sqlite3", connection_));
  }

  void exec(std::string_view sql, std::initializer_list<SqlValue> params = {}) {
    testing::exec_statement(connection_, sql, params);
  }

  // The fallback of -1 matches no expected count, so a query that fails cannot satisfy the test
  // that asked.
  std::int64_t count(std::string_view sql) {
    auto counted = query_count(connection_, sql);
    EXPECT_TRUE(counted.has_value()) << sql;
    return counted.value_or(-1);
  }

  // Destruction runs from the bottom up: first the override, then the clock it uses, then the
  // connection, and last the directory with the database file.
  testing::TempDir dir_;
  DbConnection connection_;
  FixedClock clock_{*parse_rfc3339(kFirstStart)};
  ScopedClockOverride override_{clock_};
};

// --- approval policies ----------------------------------------------------

class ApprovalPolicySeedTest : public SeedFixture {
 protected:
  void seed() {
    auto seeded = seed_approval_policies(connection_);
    ASSERT_TRUE(seeded.has_value()) << seeded.error();
  }
  // Both timestamps are part of the text, so comparing two results also catches a policy that was
  // written again with the same content at a later time. Sorting by id makes the result
  // independent of the order in which policies were inserted.
  std::string policies() {
    return dump(connection_,
                "SELECT id, name, enabled, priority, action, task_types_json, conditions_json, note, "
                "created_at, updated_at FROM approval_policies ORDER BY id");
  }
  // Audit rows of other actions are filtered out. Ids rise with each insert, so the order is the
  // order in which the events were written.
  std::string seeded_events() {
    return dump(connection_,
                "SELECT entity_type, entity_id, detail_json, created_at FROM audit_events "
                "WHERE action = 'approval_policy.defaults_seeded' ORDER BY id");
  }
};

TEST_F(ApprovalPolicySeedTest, NewDatabaseGetsTheThreePoliciesAndOneEvent) {
  seed();
  const std::string t(kFirstStart);
  EXPECT_EQ(policies(),
            "policy-default-address-unshipped-auto|未发货订单修改地址自动通过|1|0|auto_approve|"
            "[\"address_change\"]|"
            "{\"all\":[{\"field\":\"delivery_status\",\"operator\":\"equals\",\"value\":\"not_shipped\"}]}|"
            "仅在平台明确标记未发货时生效；真实平台动作仍需适配器回执。|" + t + "|" + t + "\n"
            "policy-default-high-risk-human|高风险动作默认人工审核|1|-100|human|[\"*\"]|"
            "{\"all\":[{\"field\":\"risk_level\",\"operator\":\"eq\",\"value\":\"HIGH\"}]}|"
            "默认高风险动作保持人工审批|" + t + "|" + t + "\n"
            "policy-default-prescription-human|处方相关默认人工审核|1|-200|human|"
            "[\"MEITUAN_PRESCRIPTION_REVIEW\",\"JINGMAI_PRESCRIPTION_ORDER\",\"PRESCRIPTION_REVIEW\"]|{}|"
            "默认高风险动作保持人工审批|" + t + "|" + t + "\n");
  // Three policies were inserted but the event reports 2: the count covers the two human reviews
  // and leaves out the automatic address approval.
  EXPECT_EQ(seeded_events(),
            "approval_policy|defaults|{\"demoTasksInserted\":0,\"inserted\":2}|" + t + "\n");

  const std::string first = policies();
  // The second seed runs an hour later, so a rewritten policy would carry a new time. Counting the
  // whole audit table also rules out an event that reports zero inserts.
  clock_.advance(hours{1});
  seed();
  EXPECT_EQ(policies(), first);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events"), 1);
}

TEST_F(ApprovalPolicySeedTest, DeletedPoliciesComeBackAndOnlyHumanReviewsAreCounted) {
  seed();
  // A plain DELETE leaves no mark of the deletion, so the next seed treats the policy as absent
  // and inserts it again. The test after this one covers a deletion that was remembered.
  exec("DELETE FROM approval_policies WHERE id = 'policy-default-address-unshipped-auto'");
  clock_.advance(hours{1});
  seed();
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_policies"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events"), 1) << "the address policy is not reported";

  exec("DELETE FROM approval_policies WHERE id = 'policy-default-high-risk-human'");
  clock_.advance(hours{1});
  seed();
  // The restored row is a new one: its creation time is the start time plus the two steps of an
  // hour, 09:30 becoming 11:30, and not the time of the first seed.
  EXPECT_EQ(dump(connection_,
                 "SELECT enabled, priority, created_at FROM approval_policies "
                 "WHERE id = 'policy-default-high-risk-human'"),
            "1|-100|2025-04-01T11:30:00.125Z\n");
  EXPECT_EQ(dump(connection_,
                 "SELECT detail_json FROM audit_events WHERE action = 'approval_policy.defaults_seeded' "
                 "ORDER BY id DESC LIMIT 1"),
            "{\"demoTasksInserted\":0,\"inserted\":1}\n");
}

TEST_F(ApprovalPolicySeedTest, TheAutomaticApprovalTheSellerDeletedIsNotInsertedAgain) {
  seed();
  exec("DELETE FROM approval_policies WHERE id = 'policy-default-address-unshipped-auto'");
  // The seed sees the mark and not the deletion itself, so whoever deletes this policy for the
  // seller has to make this call too, or the next start brings the policy back.
  ASSERT_TRUE(remember_deleted_policy(connection_, "policy-default-address-unshipped-auto"));
  // Other ids leave no mark.
  ASSERT_TRUE(remember_deleted_policy(connection_, "policy-default-high-risk-human"));
  // Two calls were made and one row is expected, so the call for the high-risk policy succeeds
  // without storing anything. That policy was not deleted here, which leaves two policies at the
  // end of the test.
  EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key LIKE 'approval_policy%'"), 1);
  clock_.advance(hours{1});
  // Seeding twice shows that the mark is not used up by the first start that reads it.
  seed();
  seed();
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_policies WHERE id = 'policy-default-address-unshipped-auto'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_policies"), 2);
}

TEST_F(ApprovalPolicySeedTest, OnlyTheOldPrioritiesOfUntouchedHumanReviewsAreRepaired) {
  struct Case {
    std::string_view id;
    std::string_view action;
    int priority_before;
    int priority_after;
  };
  // Each policy has one old priority that is repaired: 200 becomes -200 for the prescription
  // review and 100 becomes -100 for the high-risk one. The other policy's old value stays, as does
  // any row whose action is no longer human, because both count as a user's choice.
  const Case cases[] = {
      {"policy-default-prescription-human", "human", 200, -200},
      {"policy-default-prescription-human", "human", 150, 150},
      {"policy-default-prescription-human", "auto_approve", 200, 200},
      {"policy-default-prescription-human", "human", 100, 100},
      {"policy-default-high-risk-human", "human", 100, -100},
      {"policy-default-high-risk-human", "human", 200, 200},
      {"policy-default-high-risk-human", "auto_reject", 100, 100},
  };
  // The policies must exist before the loop, since the UPDATE in it changes rows and does not
  // create them. Each pass sets action and priority afresh, so no case depends on the result of
  // the one before.
  seed();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::string(c.action) + " " + std::to_string(c.priority_before));
    exec("UPDATE approval_policies SET action = ?2, priority = ?3 WHERE id = ?1",
         {c.id, c.action, c.priority_before});
    seed();
    auto priority = query_single_row(connection_, "SELECT priority FROM approval_policies WHERE id = ?1",
                                     {c.id}, int_column0);
    ASSERT_TRUE(priority.has_value());
    EXPECT_EQ(*priority, c.priority_after);
  }
}

TEST_F(ApprovalPolicySeedTest, UserChangesToAPolicyAreKept) {
  seed();
  // The row is found by its id alone. Neither a new name, nor other conditions, nor being switched
  // off makes the seed restore the built-in content or insert a second copy.
  exec("UPDATE approval_policies SET enabled = 0, name = '我的处方审核', conditions_json = '{\"any\":[]}' "
       "WHERE id = 'policy-default-prescription-human'");
  exec("UPDATE approval_policies SET enabled = 0 WHERE id = 'policy-default-address-unshipped-auto'");
  const std::string edited = policies();
  seed();
  EXPECT_EQ(policies(), edited);
}

TEST_F(ApprovalPolicySeedTest, AFailingAuditInsertLeavesNoPolicy) {
  // RAISE(ABORT) undoes just the statement that failed. Policies inserted earlier in the same run
  // disappear only if the seed keeps them and the audit row in one transaction, which is what the
  // count of 0 below checks.
  exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  auto seeded = seed_approval_policies(connection_);
  ASSERT_FALSE(seeded.has_value());
  // The database's message reaches the caller unchanged, without a prefix.
  EXPECT_EQ(seeded.error(), "disk is full");
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_policies"), 0);

  exec("DROP TRIGGER refuse_audit");
  // The same connection has to accept a complete seed afterwards, so the failed attempt must not
  // leave a transaction open on it.
  seed();
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_policies"), 3);
}

// --- default prompts and shared knowledge --------------------------------

std::size_t line_count(std::string_view text) {
  // Counts line breaks and adds one for the last line. A final line break therefore counts as one
  // more line, which is why the outdated prompt C is also checked for not ending in one.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// The migration recognises outdated prompts by exact equality, so one changed byte in those
// constants would leave old files with their old prompt. The default is pinned in characters and
// in bytes, 867 against 2457, because Chinese characters take three bytes each in UTF-8.
TEST(DefaultPromptTexts, HaveTheirExactShape) {
  EXPECT_EQ(line_count(kDefaultSystemPrompt), 21u);
  EXPECT_EQ(char_count(kDefaultSystemPrompt), 867u);
  EXPECT_EQ(kDefaultSystemPrompt.size(), 2457u);
  EXPECT_TRUE(kDefaultSystemPrompt.starts_with("# 角色\n你是店铺的在线客服助手"));
  EXPECT_TRUE(kDefaultSystemPrompt.ends_with("5. 输出只包含最终可发送给客户的回复，不要输出分析过程。"));
  EXPECT_EQ(kDefaultFallbackReply, "这个我这边暂时没法确认，不想给您说错了。");
  EXPECT_EQ(line_count(kOutdatedSystemPromptA), 17u);
  EXPECT_EQ(line_count(kOutdatedSystemPromptB), 17u);
  EXPECT_EQ(line_count(kOutdatedSystemPromptC), 18u);
  EXPECT_FALSE(kOutdatedSystemPromptC.ends_with("\n"));
}

class DefaultPromptMigrationTest : public SeedFixture {
 protected:
  // The base call comes first because it opens the connection the INSERT uses. The row already
  // holds the current defaults, so in the knowledge tests the prompt part of the migration has
  // nothing to replace.
  void SetUp() override {
    SeedFixture::SetUp();
    exec("INSERT INTO settings (id, system_prompt, fallback_reply) VALUES (1, ?1, ?2)",
         {kDefaultSystemPrompt, kDefaultFallbackReply});
  }
  void migrate() {
    auto migrated = migrate_default_prompts(connection_);
    ASSERT_TRUE(migrated.has_value()) << migrated.error();
  }
  // The id doubles as the name. The creation time is a parameter because it decides which store
  // counts as the oldest and receives the store-less entries.
  void add_store(std::string_view id, std::string_view kind, std::string_view created_at) {
    exec("INSERT INTO stores (id, platform, name, integration_kind, created_at, updated_at) "
         "VALUES (?1, 'taobao', ?1, ?2, ?3, ?3)",
         {id, kind, created_at});
  }
  // Several values differ from those a copy should end with: the entry has guidance, applies to
  // all stores and lists "x" as a store. The "+" added to the update time keeps it apart from the
  // creation time, so a copy that mixed up the two columns would be noticed.
  void add_knowledge(std::string_view id, std::string_view store_id, std::string_view created_at) {
    exec("INSERT INTO knowledge (id, store_id, knowledge_type, product_id, product_title, title, category, "
         "question, answer, guidance, keywords_json, enabled, approved, applies_to_all_stores, "
         "store_ids_json, created_at, updated_at) "
         "VALUES (?1, ?2, 'PRODUCT', 'p-1', '维生素C', '标题' || ?1, '售后', '问题', '答案' || ?1, '指引', "
         "'[\"退货\"]', 0, 1, 1, '[\"x\"]', ?3, ?3 || '+')",
         {id, store_id, created_at});
  }
  // id -> store of every knowledge entry.
  std::string knowledge_stores() {
    return dump(connection_, "SELECT id, store_id FROM knowledge ORDER BY id");
  }
};

TEST_F(DefaultPromptMigrationTest, OnlyBlankOrOutdatedSystemPromptsAreReplaced) {
  // Overwriting the last byte keeps the length and the beginning of old prompt B, so a comparison
  // by length or by prefix would wrongly replace this text.
  std::string edited_b(kOutdatedSystemPromptB);
  edited_b.back() = '!';
  struct Case {
    std::string_view label;
    std::string before;
    bool replaced;
  };
  // Blank means no characters or spaces only, which is also what SQLite's trim() strips by
  // default. A tab or line breaks count as the user's text and stay.
  const Case cases[] = {
      {"old prompt A", std::string(kOutdatedSystemPromptA), true},
      {"old prompt B", std::string(kOutdatedSystemPromptB), true},
      {"old prompt C", std::string(kOutdatedSystemPromptC), true},
      {"one-line prompt", std::string(kOutdatedOneLineSystemPrompt), true},
      {"empty", "", true},
      {"spaces only", "   ", true},
      {"line breaks only", "\n\n", false},
      {"tab only", "\t", false},
      {"old prompt B with one character changed", edited_b, false},
      {"old prompt A with a trailing line break", std::string(kOutdatedSystemPromptA) + "\n", false},
      {"the user's own prompt", "你是我的店铺助手。", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    exec("UPDATE settings SET system_prompt = ?1", {c.before});
    migrate();
    EXPECT_EQ(dump(connection_, "SELECT system_prompt FROM settings"),
              (c.replaced ? std::string(kDefaultSystemPrompt) : c.before) + "\n");
  }
}

TEST_F(DefaultPromptMigrationTest, OnlyBlankOrOutdatedFallbackRepliesAreReplaced) {
  struct Case {
    std::string before;
    bool replaced;
  };
  // The old replies have to match to the last character: the same sentence without its closing
  // full stop is kept.
  const Case cases[] = {
      {"已收到您的消息，这个问题需要人工确认，我先为您转接客服。", true},
      {"我这边暂时没收到相关信息。", true},
      {"我没收到相关信息。", true},
      {"", true},
      {"  ", true},
      {"我没收到相关信息", false},
      {"亲，稍等，我帮您问一下。", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    exec("UPDATE settings SET fallback_reply = ?1", {c.before});
    migrate();
    EXPECT_EQ(dump(connection_, "SELECT fallback_reply FROM settings"),
              (c.replaced ? std::string(kDefaultFallbackReply) : c.before) + "\n");
  }
}

TEST_F(DefaultPromptMigrationTest, BuiltInKnowledgeWaitsForTheFirstStore) {
  migrate();
  const std::string t(kFirstStart);
  EXPECT_EQ(dump(connection_,
                 "SELECT id, store_id, knowledge_type, title, category, question, answer, keywords_json, "
                 "enabled, approved, applies_to_all_stores, store_ids_json, created_at, updated_at "
                 "FROM knowledge"),
            "kb-cold-chain-transport||FREEFORM|常温药品运输与冰袋保温盒|发货与储存|"
            "询问发货有没有放冰袋、保温盒，运输过程会不会变质等类似问题|"
            "您好，这款是常温储存药品，按GSP标准运输，不用冰袋/保温盒，放心收货就行。有特殊需求随时备注。|"
            "[\"冰袋\",\"保温盒\",\"常温储存\",\"运输变质\",\"会不会变质\",\"冷链\",\"GSP\"]|1|1|0|[]|" +
                t + "|" + t + "\n");

  // With a single store the entry is moved to it and keeps its id, and no copy is made.
  add_store("7", "REAL", "2025-04-02T00:00:00.000Z");
  clock_.advance(hours{24});
  migrate();
  EXPECT_EQ(knowledge_stores(), "kb-cold-chain-transport|7\n");
}

TEST_F(DefaultPromptMigrationTest, StorelessKnowledgeGoesToTheOldestStoreAndIsCopiedToTheOthers) {
  // The newer store is inserted first, so taking the first row of the table would choose 21
  // instead of 15.
  add_store("21", "REAL", "2025-03-02T00:00:00.000Z");
  add_store("15", "REAL", "2025-03-01T00:00:00.000Z");
  add_knowledge("kb-own", "21", "2025-03-05T00:00:00.000Z");
  add_knowledge("kb-shared", "", "2025-03-03T00:00:00.000Z");
  migrate();
  // The original moves to the oldest store under its old id, and each copy is named by the
  // original's id, "__store__" and the store's id. kb-own already has a store, so it gets no copy
  // in store 15.
  EXPECT_EQ(knowledge_stores(),
            "kb-cold-chain-transport|15\n"
            "kb-cold-chain-transport__store__21|21\n"
            "kb-own|21\n"
            "kb-shared|15\n"
            "kb-shared__store__21|21\n");
  // Copied columns as they are, the others at their defaults.
  EXPECT_EQ(dump(connection_,
                 "SELECT knowledge_type, product_id, product_title, title, category, question, answer, guidance, "
                 "source_message_id, incorrect_reply, keywords_json, enabled, approved, applies_to_all_stores, "
                 "store_ids_json, created_at, updated_at FROM knowledge WHERE id = 'kb-shared__store__21'"),
            "PRODUCT|p-1|维生素C|标题kb-shared|售后|问题|答案kb-shared||||[\"退货\"]|0|1|0|[]|"
            "2025-03-03T00:00:00.000Z|2025-03-03T00:00:00.000Z+\n");

  const std::string first = dump(connection_, "SELECT * FROM knowledge ORDER BY id");
  clock_.advance(hours{24});
  // After the first run no entry is without a store, so nothing is left to hand out. In particular
  // the copies are not copied again.
  migrate();
  EXPECT_EQ(dump(connection_, "SELECT * FROM knowledge ORDER BY id"), first);
}

TEST_F(DefaultPromptMigrationTest, RealStoresComeBeforeDemoStores) {
  add_store("002", "DEMO", "2025-01-01T00:00:00.000Z");
  add_store("003", "DEMO", "2025-01-02T00:00:00.000Z");
  // While no real store exists, the demo stores receive the knowledge by the same rule as real
  // ones: the oldest gets the original and the other a copy.
  migrate();
  EXPECT_EQ(knowledge_stores(),
            "kb-cold-chain-transport|002\n"
            "kb-cold-chain-transport__store__003|003\n");

  add_store("15", "REAL", "2025-05-01T00:00:00.000Z");
  add_knowledge("kb-new", "", "2025-05-02T00:00:00.000Z");
  // Store 15 is newer than both demo stores and still receives the entry. The demo stores get no
  // copy either, so once a real store exists new entries stay among real stores.
  migrate();
  EXPECT_EQ(dump(connection_, "SELECT id, store_id FROM knowledge WHERE id LIKE 'kb-new%' ORDER BY id"),
            "kb-new|15\n");
}

TEST_F(DefaultPromptMigrationTest, DeletedBuiltInKnowledgeReturnsAndExistingCopiesStay) {
  add_store("15", "REAL", "2025-03-01T00:00:00.000Z");
  add_store("21", "REAL", "2025-03-02T00:00:00.000Z");
  migrate();
  exec("DELETE FROM knowledge WHERE id = 'kb-cold-chain-transport'");
  exec("UPDATE knowledge SET answer = '我们改过的答复' WHERE id = 'kb-cold-chain-transport__store__21'");
  clock_.advance(hours{24});
  migrate();
  // The built-in entry is inserted again with the new time and given to store 15. The copy for
  // store 21 already exists under its derived id, so it keeps both the edited answer and its first
  // creation time.
  EXPECT_EQ(dump(connection_, "SELECT id, store_id, answer, created_at FROM knowledge ORDER BY id"),
            "kb-cold-chain-transport|15|您好，这款是常温储存药品，按GSP标准运输，不用冰袋/保温盒，放心收货就行。"
            "有特殊需求随时备注。|2025-04-02T09:30:00.125Z\n"
            "kb-cold-chain-transport__store__21|21|我们改过的答复|2025-04-01T09:30:00.125Z\n");
}

TEST_F(DefaultPromptMigrationTest, AnInterruptedAssignmentIsCompletedAtTheNextStart) {
  add_store("15", "REAL", "2025-03-01T00:00:00.000Z");
  add_store("21", "REAL", "2025-03-02T00:00:00.000Z");
  // The trigger refuses copies but lets originals through. An underscore is a wildcard in LIKE, so
  // each one is escaped to match the literal "__store__".
  exec("CREATE TRIGGER refuse_copies BEFORE INSERT ON knowledge WHEN NEW.id LIKE '%\\_\\_store\\_\\_%' ESCAPE '\\' "
       "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
  auto migrated = migrate_default_prompts(connection_);
  ASSERT_FALSE(migrated.has_value());
  EXPECT_EQ(migrated.error(), "database is locked");
  // The built-in entry survives the failure, but its assignment to store 15 does not. If the
  // assignment were kept without the copies, the next start would find no store-less entry and
  // store 21 would stay without one.
  EXPECT_EQ(knowledge_stores(), "kb-cold-chain-transport|\n");

  exec("DROP TRIGGER refuse_copies");
  migrate();
  EXPECT_EQ(knowledge_stores(),
            "kb-cold-chain-transport|15\n"
            "kb-cold-chain-transport__store__21|21\n");
}

}  // namespace
}  // namespace lumora::db
