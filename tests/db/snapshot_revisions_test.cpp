// The change counters count real changes only: an UPDATE that writes back
// the values a row holds leaves its table's counter where it was, one that
// changes a value moves it once. Files written by an earlier version carry
// update triggers without that test; set-up replaces them, and covers a
// column added after the trigger was written.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/column_migration.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "db/schema/snapshot_revisions.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

using testing::column0;
using testing::exec;

// One row in each counted table that can be updated (audit rows cannot).
constexpr std::string_view kRows = R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', '美团', '药店', 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
  VALUES ('a1', 's1', '美团', '药师号', 'p1', 't0', 't0');
INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at, platform_context_json)
  VALUES ('c1', 's1', '张三', 't0', 't0', '{"messages":[]}');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at)
  VALUES ('m1', 'c1', 'INBOUND', '张三', '在吗', 'RECEIVED', 'CUSTOMER', 't0');
INSERT OR IGNORE INTO settings (id, system_prompt, fallback_reply) VALUES (1, '提示', '稍等');
INSERT INTO knowledge (id, title, answer, created_at, updated_at) VALUES ('k1', '运费', '包邮', 't0', 't0');
INSERT INTO rules (id, name, match_type, pattern, response, created_at, updated_at)
  VALUES ('r1', '退货', 'CONTAINS', '退货', '支持', 't0', 't0');
INSERT INTO replacements (id, source, target, scope, created_at, updated_at) VALUES ('p1', '亲', '您', 'all', 't0', 't0');
INSERT INTO workflow_tasks (id, task_type, created_at, updated_at) VALUES ('w1', 'refund', 't0', 't0');
INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at)
  VALUES ('prod-1', 's1', 'pp-1', '保温杯', 't0', 't0');
INSERT INTO inventory (id, product_id, updated_at) VALUES ('inv-1', 'prod-1', 't0');
INSERT INTO erp_connections (id, name, created_at, updated_at) VALUES ('erp-1', '管家', 't0', 't0');
INSERT INTO approval_policies (id, name, created_at, updated_at) VALUES ('ap-1', '默认', 't0', 't0');
INSERT INTO platform_approval_channels (id, account_id, store_id, platform, display_name, target_url,
                                        created_at, updated_at)
  VALUES ('ch-1', 'a1', 's1', '美团', '美团处方审核', 'https://example.test/', 't0', 't0');
INSERT INTO listing_drafts (id, store_id, source_product_name, created_at, updated_at)
  VALUES ('ld-1', 's1', '保温杯', 't0', 't0');
INSERT OR IGNORE INTO ai_role_profile (id, service_name, created_at, updated_at) VALUES ('shared', '客服', 't0', 't0');
INSERT INTO ai_provider_profiles (id, display_name, protocol, created_at, updated_at)
  VALUES ('pv-1', '中转', 'openai_compatible', 't0', 't0');
INSERT INTO ai_model_profiles (id, provider_id, model_id, display_name, created_at, updated_at)
  VALUES ('md-1', 'pv-1', 'm', '模型', 't0', 't0');
INSERT INTO ai_model_credentials (model_profile_id, credential_ref, updated_at) VALUES ('md-1', 'ai-model:md-1', 't0');
INSERT INTO ai_model_call_records (id, request_id, provider, model, operation, status, created_at)
  VALUES ('call-1', 'req-1', '中转', 'm', 'customer_incoming', 'success', 't0');
)sql";

// A missing row or a failed query is reported and gives -1, so a mistyped counter name does not
// pass for a counter at zero.
std::int64_t revision(DbConnection& connection, std::string_view name) {
  auto value = query_single_row(connection, "SELECT revision FROM snapshot_revisions WHERE name = ?1",
                                {SqlValue(name)}, int_column0);
  EXPECT_TRUE(value) << name;
  return value ? *value : -1;
}

// "UPDATE t SET a = a, b = b, …" over every column the table has now.
std::string identical_update(DbConnection& connection, std::string_view table) {
  // The columns are read from the live table, so a column added by ALTER TABLE during a test is
  // included. A failed read leaves the SET list empty, which is not valid SQL, and error() is
  // evaluated only when the check above it fails.
  auto columns = table_column_names(connection, table);
  EXPECT_TRUE(columns) << columns.error();
  std::string assignments;
  for (const std::string& column : columns.value_or(std::vector<std::string>{})) {
    if (!assignments.empty()) assignments += ", ";
    // Produces for example "id = id, name = name". SQLite fires update triggers for such a
    // statement too, since it fires them for each row updated whether or not a value differs, so
    // the test for a real change has to be in the trigger.
    assignments += fmt::format("{0} = {0}", column);
  }
  return fmt::format("UPDATE {} SET {}", table, assignments);
}

class SnapshotRevisions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::open_schema_database(dir_ / "kestrelon.sqlite3", connection_));
    // The rows go in after the schema, so the triggers are already in place. SQLite runs triggers
    // once per row, and the tests expect a step of exactly 1 from an UPDATE without WHERE, so such
    // an UPDATE must change one row and no more.
    ASSERT_NO_FATAL_FAILURE(exec(connection_, kRows));
  }

  testing::TempDir dir_;
  DbConnection connection_;
};

TEST_F(SnapshotRevisions, OnlyAnUpdateThatChangesAValueMovesItsTablesCounter) {
  struct Case {
    std::string_view table;
    std::string_view change;  // one real change of the fixture row
  };
  // The last case sets a column that starts as NULL. A plain "<>" with NULL gives NULL and not
  // true, so the trigger needs a comparison that handles NULL. The identical update checks the
  // other side: NULL written over NULL must not count.
  const Case cases[] = {
      {"stores", "UPDATE stores SET last_heartbeat = 't1'"},
      {"platform_accounts", "UPDATE platform_accounts SET status_message = '已登录'"},
      {"conversations", R"(UPDATE conversations SET platform_context_json = '{"messages":[1]}')"},
      {"messages", "UPDATE messages SET status = 'SENT'"},
      {"settings", "UPDATE settings SET reply_delay_ms = 4321"},
      {"knowledge", "UPDATE knowledge SET answer = '满 49 包邮'"},
      {"rules", "UPDATE rules SET pattern = '退换'"},
      {"replacements", "UPDATE replacements SET target = '你'"},
      {"workflow_tasks", "UPDATE workflow_tasks SET updated_at = 't1'"},
      {"products", "UPDATE products SET title = '保温杯 500ml'"},
      {"inventory", "UPDATE inventory SET updated_at = 't1'"},
      {"erp_connections", "UPDATE erp_connections SET name = '管家 2'"},
      {"approval_policies", "UPDATE approval_policies SET name = '夜间'"},
      {"platform_approval_channels", "UPDATE platform_approval_channels SET last_checked_at = 't1'"},
      {"listing_drafts", "UPDATE listing_drafts SET source_product_name = '水杯'"},
      {"ai_role_profile", "UPDATE ai_role_profile SET customer_address = '亲'"},
      {"ai_provider_profiles", "UPDATE ai_provider_profiles SET enabled = 0"},
      {"ai_model_profiles", "UPDATE ai_model_profiles SET health_state = 'healthy'"},
      {"ai_model_credentials", "UPDATE ai_model_credentials SET configured = 1"},
      {"ai_model_call_records", "UPDATE ai_model_call_records SET status = 'failed'"},
      // NULL to a value is a change too.
      {"stores", "UPDATE stores SET runtime_updated_at = 't1'"},
  };
  // Every counted table but the append-only audit table has a case.
  for (std::string_view table : kRevisedTables) {
    // The audit table is skipped because its rows cannot be updated. For the others this loop
    // makes the list above complete: a table added to kRevisedTables without a case fails here
    // under its name.
    if (table == "audit_events") continue;
    EXPECT_TRUE(std::ranges::any_of(cases, [&](const Case& c) { return c.table == table; })) << table;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // Both counters are read again for each case, so the absolute values do not matter and stores
    // can appear twice.
    const std::int64_t before = revision(connection_, c.table);
    const std::int64_t rewritten_before = revision(connection_, kMessagesRewrittenRevision);
    // This check comes before the real change, when the row still holds its fixture values or
    // those an earlier case left.
    ASSERT_NO_FATAL_FAILURE(exec(connection_, identical_update(connection_, c.table)));
    EXPECT_EQ(revision(connection_, c.table), before);

    ASSERT_NO_FATAL_FAILURE(exec(connection_, c.change));
    EXPECT_EQ(revision(connection_, c.table), before + 1);
    // The same change written again is no change.
    ASSERT_NO_FATAL_FAILURE(exec(connection_, c.change));
    EXPECT_EQ(revision(connection_, c.table), before + 1);
    // Messages feed two counters, their own and the one for rewritten messages. Changing a status
    // moves both by one, and a change in another table must leave the second alone.
    EXPECT_EQ(revision(connection_, kMessagesRewrittenRevision),
              rewritten_before + (c.table == "messages" ? 1 : 0));
  }
}

// The update triggers as an earlier version wrote them: no condition.
constexpr std::string_view kOldTriggers = R"sql(
DROP TRIGGER stores_revision_update;
CREATE TRIGGER stores_revision_update AFTER UPDATE ON stores BEGIN
  UPDATE snapshot_revisions SET revision = revision + 1 WHERE name = 'stores';
END;
DROP TRIGGER messages_revision_rewrite_update;
CREATE TRIGGER messages_revision_rewrite_update AFTER UPDATE ON messages BEGIN
  UPDATE snapshot_revisions SET revision = revision + 1 WHERE name = 'messages.rewritten';
END;
)sql";

TEST_F(SnapshotRevisions, SetUpReplacesAnEarlierVersionsTriggersAndCoversALaterColumn) {
  // Dropping and creating the triggers under the same names puts the file in its earlier state.
  // Set-up therefore cannot rely on the names being absent and has to look at what the triggers
  // contain or write them anew.
  ASSERT_NO_FATAL_FAILURE(exec(connection_, kOldTriggers));
  // The old trigger counts a write that changes nothing.
  std::int64_t stores = revision(connection_, "stores");
  ASSERT_NO_FATAL_FAILURE(exec(connection_, identical_update(connection_, "stores")));
  // The increment serves twice: it states the expected value, and it keeps the new value as the
  // base for the checks after set-up. The assertion is fatal because the rest proves nothing
  // unless the old trigger was really at work.
  ASSERT_EQ(revision(connection_, "stores"), ++stores);

  // The next start: and a later version's column on a counted table.
  ASSERT_NO_FATAL_FAILURE(exec(connection_, "ALTER TABLE stores ADD COLUMN later_note TEXT"));
  // Running set-up again on the open connection stands in for the next start. The check on stores
  // further down uses the value from before this call, so set-up must neither reset the counter
  // nor move it.
  auto again = init_schema(connection_);
  ASSERT_TRUE(again) << again.error();

  const std::int64_t rewritten = revision(connection_, kMessagesRewrittenRevision);
  // With the old triggers each of these two statements would add one. The statement for stores now
  // includes later_note, which is NULL on both sides.
  ASSERT_NO_FATAL_FAILURE(exec(connection_, identical_update(connection_, "stores")));
  ASSERT_NO_FATAL_FAILURE(exec(connection_, identical_update(connection_, "messages")));
  EXPECT_EQ(revision(connection_, "stores"), stores);
  EXPECT_EQ(revision(connection_, kMessagesRewrittenRevision), rewritten);

  // The new trigger has to compare the columns the table has at set-up. One written from a fixed
  // list would miss this change from NULL to a text, and the counter would stand still.
  ASSERT_NO_FATAL_FAILURE(exec(connection_, "UPDATE stores SET later_note = '新列'"));
  EXPECT_EQ(revision(connection_, "stores"), stores + 1);
  ASSERT_NO_FATAL_FAILURE(exec(connection_, "UPDATE messages SET text = '在吗？'"));
  EXPECT_EQ(revision(connection_, kMessagesRewrittenRevision), rewritten + 1);

  // One trigger per name, and a further start leaves them as they are.
  const auto triggers = column0(connection_, "SELECT sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
  ASSERT_TRUE(init_schema(connection_));
  EXPECT_EQ(column0(connection_, "SELECT sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name"), triggers);
  EXPECT_EQ(column0(connection_, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'stores_revision_update'"),
            std::vector<std::string>{"1"});
}

// A rule's hit count moves the rules' counter, which the snapshot shows,
// but not the counter of what replies are planned from.
TEST_F(SnapshotRevisions, ARulesHitCountLeavesItsDefinitionCounterStill) {
  // The two counters are read once at the start, and the later expectations add up from there
  // instead of being read again after each statement.
  const std::int64_t rules = revision(connection_, "rules");
  const std::int64_t definition = revision(connection_, kRuleDefinitionsRevision);
  // One rule exists at this point, so the update without WHERE moves the rules' counter by exactly
  // one.
  ASSERT_NO_FATAL_FAILURE(exec(connection_, "UPDATE rules SET hit_count = hit_count + 1"));
  EXPECT_EQ(revision(connection_, "rules"), rules + 1);
  EXPECT_EQ(revision(connection_, kRuleDefinitionsRevision), definition);
  ASSERT_NO_FATAL_FAILURE(exec(connection_, "UPDATE rules SET response = '支持七天无理由'"));
  EXPECT_EQ(revision(connection_, kRuleDefinitionsRevision), definition + 1);
  ASSERT_NO_FATAL_FAILURE(exec(connection_,
                               "INSERT INTO rules (id, name, match_type, pattern, response, created_at, updated_at) "
                               "VALUES ('r2', '发票', 'CONTAINS', '发票', '可以', 't0', 't0')"));
  ASSERT_NO_FATAL_FAILURE(exec(connection_, "DELETE FROM rules WHERE id = 'r2'"));
  // Three steps since the start: the changed response, the inserted rule and the deleted one.
  // Insert and delete count for the definitions whatever the hit count is, because they change
  // which rules can match.
  EXPECT_EQ(revision(connection_, kRuleDefinitionsRevision), definition + 3);
}

}  // namespace
}  // namespace lumora::db
