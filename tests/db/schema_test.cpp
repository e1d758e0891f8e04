// The schema a new database file receives, what a second set-up leaves
// alone, and the rules the schema itself enforces (append-only audit rows,
// delete rules, checks and unique keys).
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/column_migration.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "db/schema/core_tables.h"
#include "db/schema/list_item_changes.h"
#include "db/schema/snapshot_revisions.h"
#include "db/seed/default_prompt_texts.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

using Strings = std::vector<std::string>;

using testing::column0;
using testing::dump_rows;
using testing::exec;
using testing::open_file;

// sqlite_master and every row of every table, sqlite_sequence included.
std::string dump_database(DbConnection& connection) {
  // Sorting by type and name makes the text independent of the order in which objects were
  // created. The sql column is part of each row, so a changed column, check or trigger body shows
  // up in a comparison even when the object keeps its name.
  std::string out = dump_rows(connection,
                              "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  // There is no filter on names here, unlike in the table list test, so SQLite's own tables are
  // dumped as well. That makes a change in an autoincrement counter visible.
  for (const std::string& table :
       column0(connection, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    // The heading with the table name keeps equal rows of two tables apart and leaves a trace of
    // an empty table. Ordering by rowid gives a repeatable row order, and it requires that each
    // table has a rowid: a WITHOUT ROWID table would make this query fail.
    out += "== " + table + "\n" + dump_rows(connection, "SELECT * FROM " + table + " ORDER BY rowid");
  }
  return out;
}

// Turns a list into one text for comparing without regard to order: {"b", "a"} becomes "a\nb\n".
// Duplicates are kept, so a name listed twice does not equal a name found once. With both sides as
// multi-line text, a failed EXPECT_EQ can show the lines that differ instead of two long lists.
std::string sorted_join(Strings values) {
  // The argument was taken by value, so sorting here leaves the shared constants in their written
  // order. kAllTables depends on that, because its first entries are also used as a creation
  // order.
  std::ranges::sort(values);
  std::string out;
  for (const auto& value : values) out += value + "\n";
  return out;
}

// The first 22 names, the base batch, must stay in creation order, since
// HasEveryTableIndexTriggerAndMarker compares that prefix unsorted. The names after them are only
// compared after sorting, so their order is free. A new base table has to go to its true place and
// the 22 in the test has to grow with it.
const Strings kAllTables = {
    // base batch
    "meta", "stores", "conversations", "messages", "rules", "knowledge", "replacements",
    "platform_accounts", "workflow_tasks", "products", "listing_drafts",
    "listing_recognition_cache", "inventory", "erp_connections", "approval_policies",
    "platform_approval_channels", "settings", "audit_events", "ai_provider_profiles",
    "ai_model_profiles", "ai_model_credentials", "ai_model_call_records",
    // foundation, execution engine, runtime supervisor
    "tasks", "task_events", "inbox_messages", "outbox_commands", "execution_receipts",
    "account_profiles", "execution_locks", "runtime_state", "outbox_execution_logs",
    "task_runtime_logs",
    // customer engine, product knowledge
    "customer_personas", "reply_plans", "customer_feedback", "customer_reply_quality",
    "store_customer_profiles", "ai_role_profile", "platform_selector_profiles",
    "product_knowledge", "product_knowledge_items", "product_knowledge_feedback",
    // product engine
    "product_tasks", "product_strategy_feedback", "product_agent_runs", "product_agent_feedback",
    "product_creative_tasks", "product_creative_feedback", "product_image_verifications",
    "product_creative_decisions",
    // image studio
    "image_studio_tasks",
    // claims on the keys of buyer messages being processed
    "intake_claims",
    // owners of long steps under way
    "run_marks",
    // audit events counted instead of written
    "audit_repeats",
    // what the seller's own replies answered, and the reading that said so
    "manual_reply_intents", "manual_reply_intent_reading", "platform_buyer_conversations",
    // change counters of the snapshots' tables, and which conversations,
    // drafts and record list items changed
    "snapshot_revisions", "conversation_changes", "listing_draft_changes", "list_item_changes",
    "message_tail_cuts", "message_removals", "message_updates",
    // removed stores whose rows are still being deleted
    "store_purges", "store_purge_accounts", "store_purge_files"};

// The order is free, as both sides are sorted before they are compared. Only indexes with their
// own CREATE INDEX statement belong here; those that SQLite builds for primary and unique keys are
// filtered out by the query.
const Strings kAllIndexes = {
    "idx_ai_model_calls_created", "idx_ai_model_calls_model", "idx_conversations_activity",
    "idx_conversation_changes_change", "idx_listing_draft_changes_change", "idx_list_item_changes_change",
    "idx_message_removals_change", "idx_message_updates_change",
    "idx_messages_conversation", "idx_rules_priority", "idx_audit_created",
    "idx_audit_action_entity_created",
    "idx_platform_accounts_store", "idx_workflow_tasks_status", "idx_products_store",
    "idx_listing_drafts_status", "idx_listing_drafts_store", "idx_listing_recognition_cache_source",
    "idx_manual_reply_intents_intent", "idx_messages_learning_answers",
    "idx_inventory_product", "idx_erp_status", "idx_approval_policies_order",
    "idx_platform_approval_channels_monitor",
    "idx_tasks_scope_status", "idx_task_events_task_created", "idx_inbox_account_created",
    "idx_outbox_status_created", "idx_receipts_task_created", "idx_account_profiles_store",
    "idx_execution_locks_expiry", "idx_outbox_execution_logs_command_created",
    "idx_outbox_execution_logs_status_created", "idx_account_profiles_platform_health",
    "idx_outbox_platform_adapter", "idx_receipts_platform_adapter", "idx_runtime_state_component",
    "idx_outbox_pending", "idx_outbox_claimed", "idx_receipts_command",
    "idx_task_runtime_logs_task_created", "idx_task_runtime_logs_event_created",
    "idx_reply_plans_task_created", "idx_reply_plans_intent_created",
    "idx_customer_feedback_created", "idx_customer_feedback_type_created",
    "idx_customer_reply_quality_created", "idx_store_customer_profiles_style",
    "idx_product_knowledge_product_updated", "idx_product_knowledge_status_updated",
    "idx_product_knowledge_items_knowledge", "idx_product_knowledge_feedback_knowledge",
    "idx_product_tasks_hash_updated", "idx_product_tasks_product_updated",
    "idx_product_strategy_feedback_task", "idx_product_strategy_feedback_product",
    "idx_product_agent_runs_task", "idx_product_agent_runs_request",
    "idx_product_agent_feedback_task", "idx_product_creative_tasks_product_updated",
    "idx_product_creative_tasks_status_updated", "idx_product_creative_feedback_task_created",
    "idx_product_image_verifications_task_created", "idx_product_creative_tasks_store_updated",
    "idx_product_creative_decisions_task_created", "idx_image_studio_tasks_store_updated",
    "idx_image_studio_tasks_status_updated", "idx_conversations_platform_external",
    "idx_messages_created", "idx_messages_conversation_status", "idx_messages_conversation_direction",
    "idx_messages_learning", "idx_messages_auto_sent",
    "idx_outbox_commands_task", "idx_outbox_execution_logs_task", "idx_customer_feedback_task",
    "idx_customer_reply_quality_task", "idx_customer_reply_quality_plan", "idx_workflow_tasks_conversation",
    "idx_products_store_title", "idx_workflow_tasks_channel_order", "idx_ai_model_calls_profile",
    "idx_conversations_store", "idx_tasks_store", "idx_tasks_account",
    "idx_audit_repeats_seen"};

// Keys in meta whose expected value is "applied". The test appends that value, so these entries
// are bare keys, while those in kNewFileSeedKeys are already written as key=value.
const Strings kMarkers = {
    "customer_engine_v1", "customer_engine_v2", "customer_engine_v3", "execution_engine_v1",
    "foundation_layer_v1", "platform_adapter_v1", "product_engine_v1", "product_engine_v2",
    "product_engine_v3", "product_engine_v4", "product_engine_v5", "product_knowledge_v1",
    "runtime_supervisor_v1"};

// What the first seeding of a new file writes to meta next to the markers:
// the seed versions, the demo clean-up marked done, and the store id counter
// starting from zero.
const Strings kNewFileSeedKeys = {"seed_version=4", "business_seed_version=3",
                                  "demo_cleanup_version=1", "store_id_sequence_v1=0"};

// Gives each test its own newly initialised file and an open connection to it. Tests may therefore
// delete or break rows freely, and ids such as audit event 1 are predictable. A test that calls
// init_database again does so while connection_ is still open, so its own writes must be committed
// by then.
class NewDatabase : public ::testing::Test {
 protected:
  // Runs the first set-up through the public entry point and then opens the result separately, so
  // the tests read what was really stored in the file. A fatal failure here makes GoogleTest skip
  // the test body, which could do nothing useful without a database.
  void SetUp() override {
    // The parent folders of path_ are not created by the fixture, so this call succeeds only if
    // the set-up makes them itself.
    auto initialised = init_database(path_);
    ASSERT_TRUE(initialised.has_value()) << initialised.error();
    connection_ = open_file(path_);
  }

  // Must stay declared before path_, whose initialiser uses it: members are initialised in order
  // of declaration.
  testing::TempDir dir_;
  // A folder that does not exist yet, two levels deep.
  std::filesystem::path path_ = dir_ / "data" / "nested" / "kestrelon.sqlite3";
  // Declared last and so destroyed first, which means the connection is gone before the directory
  // object that holds its file.
  DbConnection connection_;
};

// Compares complete sets of names, so an unexpected extra object fails just as a missing one does.
// A schema change that adds a table, index, trigger or marker has to be entered in the lists above
// as well.
TEST_F(NewDatabase, HasEveryTableIndexTriggerAndMarker) {
  // Checks the list itself before it is used. Adding a table means adding its name and raising
  // this number, so an entry lost or doubled while editing is noticed on its own.
  EXPECT_EQ(kAllTables.size(), 67u);
  // Names that begin with sqlite_ are reserved for SQLite, such as the sqlite_sequence table
  // behind AUTOINCREMENT. They are left out because they are not created by the schema's own
  // statements.
  EXPECT_EQ(sorted_join(column0(connection_,
                                "SELECT name FROM sqlite_master WHERE type = 'table' "
                                "AND name NOT LIKE 'sqlite_%'")),
            sorted_join(kAllTables));

  EXPECT_EQ(kAllIndexes.size(), 86u);
  // Indexes that SQLite makes for keys have no SQL text and are not ours.
  EXPECT_EQ(sorted_join(column0(connection_,
                                "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")),
            sorted_join(kAllIndexes));

  // The owning table is joined to the trigger name, so a trigger with the right name on the wrong
  // table fails too.
  EXPECT_EQ(sorted_join(column0(connection_, "SELECT name || ':' || tbl_name FROM sqlite_master "
                                             "WHERE type = 'trigger'")),
            sorted_join([] {
              // Starts with the 36 triggers that have individual names. The loops below add four
              // for each table in kListItemTables and three for each in kRevisedTables, so a table
              // added to one of those lists is expected to bring its triggers without an edit
              // here.
              Strings triggers = {"audit_events_no_delete:audit_events", "audit_events_no_update:audit_events",
                                  "audit_events_revision_order:audit_events",
                                  "messages_revision_rewrite_update:messages",
                                  "messages_revision_rewrite_delete:messages",
                                  "messages_revision_reshape:messages",
                                  "conversation_changes_conversation_insert:conversations",
                                  "conversation_changes_conversation_update:conversations",
                                  "conversation_changes_conversation_update_id:conversations",
                                  "conversation_changes_conversation_delete:conversations",
                                  "conversation_changes_message_insert:messages",
                                  "conversation_changes_message_update:messages",
                                  "conversation_changes_message_update_conversation:messages",
                                  "conversation_changes_message_delete:messages",
                                  "messages_revision_rewrite_replace:messages",
                                  "conversation_changes_message_replace:messages",
                                  "message_tail_cuts_delete:messages",
                                  "manual_reply_intent_added:messages",
                                  "message_removals_delete:messages",
                                  "message_updates_update:messages",
                                  "message_updates_delete:messages",
                                  "message_updates_replace:messages",
                                  "platform_buyer_task_added:tasks",
                                  "platform_buyer_task_changed:tasks",
                                  "platform_buyer_message_added:messages",
                                  "platform_buyer_message_changed:messages",
                                  "platform_buyer_conversation_deleted:conversations",
                                  "listing_draft_changes_insert:listing_drafts",
                                  "listing_draft_changes_update:listing_drafts",
                                  "listing_draft_changes_update_id:listing_drafts",
                                  "listing_draft_changes_delete:listing_drafts",
                                  "outbox_commands_status_case_insert:outbox_commands",
                                  "outbox_commands_status_case_update:outbox_commands",
                                  "rules_definition_revision_insert:rules",
                                  "rules_definition_revision_update:rules",
                                  "rules_definition_revision_delete:rules"};
              for (std::string_view table : kListItemTables) {
                // A change of id has its own event beside the plain update, so there are four
                // names per table here against three in the next loop.
                for (std::string_view event : {"insert", "update", "update_id", "delete"}) {
                  // {0} is used twice, for the name and for the owning table. For a table called
                  // products and the event update_id, the result would be
                  // "list_item_changes_products_update_id:products".
                  triggers.push_back(fmt::format("list_item_changes_{0}_{1}:{0}", table, event));
                }
              }
              for (std::string_view table : kRevisedTables) {
                for (std::string_view event : {"insert", "update", "delete"}) {
                  // Here the table name comes first: products and insert would give
                  // "products_revision_insert:products". The pattern differs from the one above,
                  // so the two loops cannot share a format string.
                  triggers.push_back(fmt::format("{0}_revision_{1}:{0}", table, event));
                }
              }
              return triggers;
            }()));

  // Compares the whole meta table: the 4 seed rows and the 13 markers, 17 rows in all. Any other
  // key left behind by the set-up makes this fail.
  EXPECT_EQ(sorted_join(column0(connection_, "SELECT key || '=' || value FROM meta")), [] {
    Strings rows = kNewFileSeedKeys;
    // Brings the bare marker key into the key=value form that the query returns, for example
    // "product_engine_v3=applied".
    for (const auto& key : kMarkers) rows.push_back(key + "=applied");
    return sorted_join(rows);
  }());

  // The base tables are created in their fixed order.
  const Strings base_order(kAllTables.begin(), kAllTables.begin() + 22);
  // In a new file the rowids of sqlite_master grow as objects are added, so this order is the
  // order of creation. The sqlite_ filter matters for the limit too: sqlite_sequence appears with
  // the first AUTOINCREMENT table and would otherwise take one of the 22 places.
  Strings created = column0(connection_,
                            "SELECT name FROM sqlite_master WHERE type = 'table' "
                            "AND name NOT LIKE 'sqlite_%' ORDER BY rowid LIMIT 22");
  EXPECT_EQ(created, base_order);
}

// Covers the rows the set-up inserts by itself, the exact column order of tables that have columns
// beyond their first definition, and two column defaults.
TEST_F(NewDatabase, HoldsFixedRowsAndLaterColumnsAfterCreatedOnes) {
  // Joining anything with NULL gives NULL in SQL, so coalesce is needed to see the other fields.
  // The last term checks the form of the timestamp without knowing its value: it is 1 when the
  // stored text already equals what datetime() prints, and a value with a T between date and time
  // would give 0.
  EXPECT_EQ(column0(connection_,
                    "SELECT id || '/' || component || '/' || status || '/' || "
                    "coalesce(last_heartbeat, 'NULL') || '/' || coalesce(last_error, 'NULL') || '/' || "
                    "(updated_at = datetime(updated_at)) FROM runtime_state ORDER BY rowid"),
            (Strings{"execution-engine/execution_engine/ready/NULL/NULL/1",
                     "outbox-worker/outbox_worker/ready/NULL/NULL/1",
                     "runtime-supervisor/runtime_supervisor/ready/NULL/NULL/1"}));

  // Rowid order pins the order in which the personas are inserted. The JSON is compared as plain
  // text, so even an added space after a comma counts as a change.
  EXPECT_EQ(column0(connection_, "SELECT id || '/' || name || '/' || enabled || '/' || rules_json "
                                 "FROM customer_personas ORDER BY rowid"),
            (Strings{"sales/销售型/1/[\"先回答事实，再给出适度推荐\",\"不夸大承诺\"]",
                     "professional/专业型/1/[\"只使用已确认的商品和店铺事实\",\"不猜测未知信息\"]",
                     "after_sales/售后型/1/[\"不争辩，不承诺未经核实的结果\",\"高风险事项转人工复核\"]",
                     "friendly/亲切型/1/[\"先接住客户当前问题，再给必要信息\",\"不使用亲、宝、老板等固定套话\"]"}));

  struct Case {
    const char* table;
    Strings columns;
  };
  // The order inside each list matters. SQLite's ADD COLUMN can only append, so later columns
  // stand after the created ones: in outbox_commands, platform_id and adapter_name follow
  // updated_at, although updated_at would usually close the table.
  const Case cases[] = {
      {"account_profiles",
       {"id", "platform", "store_id", "account_id", "session_profile", "login_state", "health_state",
        "created_at", "updated_at", "account_name", "session_ref", "last_verified_at"}},
      {"outbox_commands",
       {"id", "task_id", "command_type", "payload_json", "status", "retry_count", "created_at",
        "updated_at", "platform_id", "adapter_name"}},
      {"execution_receipts",
       {"id", "task_id", "executor", "status", "message", "platform_reference", "created_at",
        "command_id", "platform", "account_id", "external_id", "platform_id", "adapter_name"}},
      {"store_customer_profiles",
       {"store_id", "service_name", "service_style", "custom_rules_json", "created_at", "updated_at",
        "reply_length", "emoji_policy", "customer_address", "service_principles_json",
        "prohibited_promises_json"}},
      {"product_tasks",
       {"id", "product_id", "task_type", "status", "input_source", "input_hash", "result_json",
        "created_at", "updated_at", "source_ref"}},
      {"product_creative_tasks",
       {"id", "product_id", "source_image", "product_facts_json", "strategy_plan_json",
        "creative_plan_json", "image_tasks_json", "status", "approval_status", "created_at",
        "updated_at", "store_id", "product_name", "category", "execution_draft_id",
        "sample_confirmed_at", "last_error", "product_dna_json"}},
      {"product_creative_feedback",
       {"id", "task_id", "product_id", "ai_json", "human_json", "correction_reason", "created_at",
        "product_category"}},
      {"image_studio_tasks",
       {"id", "store_id", "product_name", "source_image_path", "source_image_ref", "facts_json",
        "plan_json", "status", "sample_asset_json", "remaining_assets_json", "error", "created_at",
        "updated_at", "sample_confirmed", "source_images_json", "missing_angles_json", "platform",
        "counts_json", "plan_note", "knowledge_json"}},
  };
  for (const Case& c : cases) {
    auto columns = table_column_names(connection_, c.table);
    // Reading the error or the value of the wrong state is not allowed, so the test stops here if
    // the column list could not be read. The comparison below is an EXPECT, so one wrong table
    // does not hide the others.
    ASSERT_TRUE(columns.has_value()) << columns.error();
    EXPECT_EQ(*columns, c.columns) << c.table;
  }

  // dflt_value holds the SQL text of the default, not its evaluated value, so a string default
  // comes back with its single quotes. The quotes are added around the constant to match; the same
  // holds for 'simulated' below.
  EXPECT_EQ(column0(connection_, "SELECT dflt_value FROM pragma_table_info('settings') "
                                 "WHERE name = 'media_base_url'"),
            Strings{"'" + std::string(kDefaultMediaBaseUrl) + "'"});
  EXPECT_EQ(column0(connection_, "SELECT dflt_value FROM pragma_table_info('outbox_commands') "
                                 "WHERE name = 'adapter_name'"),
            Strings{"'simulated'"});
}

// Rows a user might have by the second start: a store with an account, a
// conversation and its message, a customer profile, an audit event.
constexpr std::string_view kUserRows = R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('1', 'jd', '店铺一', 't0', 't0');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('acc-1', '1', 'jd', '主账号', 'profile-1', 't0', 't0');
INSERT INTO conversations (id, store_id, customer_name, last_activity, platform_account_id,
                           external_conversation_id, created_at)
VALUES ('conv-1', '1', '顾客', 't1', 'acc-1', 'ext-1', 't1');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at)
VALUES ('msg-1', 'conv-1', 'INBOUND', '顾客', '在吗', 'RECEIVED', 'CUSTOMER', 't1');
INSERT INTO store_customer_profiles (store_id, service_name, created_at, updated_at,
                                     service_principles_json, prohibited_promises_json)
VALUES ('1', '小助手', 't0', 't0', '["自定原则"]', '["自定承诺"]');
INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at)
VALUES ('store.created', 'store', '1', '{}', 't0');
)sql";

// Shows that a repeated start is idempotent once user data has settled. Three runs are needed: the
// first in SetUp, the second to derive data from the rows added here, and the third to be compared
// with the state the second left.
TEST_F(NewDatabase, SecondRunChangesNothing) {
  exec(connection_, kUserRows);
  // The account arrived after the first start: the second start adds its
  // execution-side profile. The run after that must change nothing at all.
  auto second = init_database(path_);
  ASSERT_TRUE(second.has_value()) << second.error();
  // Taken after the second run, not before it, because that run rightly adds a row for the new
  // account. connection_ holds no open transaction, so it sees what the other run has committed.
  const std::string before = dump_database(connection_);

  auto third = init_database(path_);
  ASSERT_TRUE(third.has_value()) << third.error();
  // The dump holds the schema text and the rows with their rowids as order, plus the autoincrement
  // counters. A step that deleted and inserted an audit event again, for instance, would move a
  // counter and be caught.
  EXPECT_EQ(dump_database(connection_), before);
  // Makes sure the equal dumps were not equal merely because the profile was missing from both.
  // The fields are id, platform, store_id, account_id and session_profile of account_profiles, in
  // column order.
  EXPECT_NE(before.find("t:acc-1|t:jd|t:1|t:acc-1|t:profile-1|"), std::string::npos);
}

// Separates what a later start repairs (missing fixed rows, a missing marker, blank store rules)
// from what it must leave as the user set it (a renamed persona, custom store rules, an existing
// account profile).
TEST_F(NewDatabase, RerunRestoresFixedRowsAndKeepsEdits) {
  exec(connection_, kUserRows);
  // Damages the file in several independent ways before the next run. Store 2 has blank rules next
  // to the custom ones of store 1, so filling in and keeping are tested in the same pass; the same
  // goes for one persona renamed and another deleted.
  exec(connection_, R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('2', 'jd', '店铺二', 't0', 't0');
INSERT INTO store_customer_profiles (store_id, service_name, created_at, updated_at,
                                     service_principles_json, prohibited_promises_json)
VALUES ('2', '小助手', 't0', 't0', '   ', '[]');
UPDATE customer_personas SET name = '我的销售' WHERE id = 'sales';
DELETE FROM customer_personas WHERE id = 'friendly';
DELETE FROM runtime_state WHERE id = 'outbox-worker';
DELETE FROM meta WHERE key = 'product_engine_v3';
)sql");
  // This run creates the profile of acc-1 from the account as it is now. It has to come before the
  // account is changed below; otherwise the profile would be built from the changed account and
  // nothing would be shown about keeping it.
  ASSERT_TRUE(init_database(path_).has_value());
  // A later change of the account does not reach its existing profile.
  exec(connection_, "UPDATE platform_accounts SET profile_path = '/elsewhere', platform = 'pdd' WHERE id = 'acc-1'");
  // Now the profile exists and its account differs from it. The last check of this test expects jd
  // and profile-1, the values from the previous run.
  ASSERT_TRUE(init_database(path_).has_value());

  // The deleted friendly row is back with its standard name, while sales keeps the edited one.
  // Rows are thus restored by missing id and not overwritten by the defaults.
  EXPECT_EQ(column0(connection_, "SELECT id || ':' || name FROM customer_personas ORDER BY id"),
            (Strings{"after_sales:售后型", "friendly:亲切型", "professional:专业型", "sales:我的销售"}));
  EXPECT_EQ(column0(connection_, "SELECT status FROM runtime_state WHERE id = 'outbox-worker'"),
            Strings{"ready"});
  // The marker is written again although the product tables and their columns are already in
  // place, so the set-up must cope with a lost marker on a finished schema.
  EXPECT_EQ(column0(connection_, "SELECT value FROM meta WHERE key = 'product_engine_v3'"),
            Strings{"applied"});
  // Text made only of spaces and an empty JSON list both count as not set: store 2 had '   ' and
  // '[]' and receives a default for each. Store 1 had one entry of its own in both columns and
  // keeps them unchanged.
  EXPECT_EQ(column0(connection_, "SELECT store_id || '|' || service_principles_json || '|' || "
                                 "prohibited_promises_json FROM store_customer_profiles ORDER BY store_id"),
            (Strings{"1|[\"自定原则\"]|[\"自定承诺\"]",
                     "2|[\"先理解客户当前问题，再给出可确认的简短答复\"]|"
                     "[\"不承诺未核实的价格、库存、时效、退款或订单修改结果\"]"}));
  // An empty profile path falls back to the profile id, the name to the id.
  EXPECT_EQ(column0(connection_, "SELECT platform || '|' || session_profile || '|' || account_name || '|' || "
                                 "session_ref || '|' || login_state || '|' || health_state "
                                 "FROM account_profiles WHERE id = 'acc-1'"),
            Strings{"jd|profile-1|acc-1|profile-1|LOGGED_OUT|NOT_INSTALLED"});
}

// Checks that the refusal comes from the database itself, so that it applies to plain SQL and does
// not depend on the calling code.
TEST_F(NewDatabase, AuditEventsAreAppendOnly) {
  // Event 1 is the one the seeding of the default approval policies wrote;
  // it is as untouchable as the ones added here.
  exec(connection_, "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
                    "VALUES ('store.created', 'store', '1', '{}', 't0'), ('store.deleted', 'store', '1', '{}', 't1')");
  // Covers different columns, a delete by id and a delete of the whole table. The ids must exist:
  // SQLite triggers fire per row, so a statement that matches no row would succeed. The delete
  // without WHERE is worth its own case, as SQLite has a shortcut for emptying a table, which it
  // does not take when the table has triggers.
  for (std::string_view sql : {"UPDATE audit_events SET action = 'x' WHERE id = 1",
                               "UPDATE audit_events SET detail_json = '[]' WHERE id = 2",
                               "DELETE FROM audit_events WHERE id = 3", "DELETE FROM audit_events"}) {
    auto changed = execute_sql_unbound(connection_, sql);
    ASSERT_FALSE(changed.has_value()) << sql;
    // The exact message is compared, so a statement that failed for another reason, such as a
    // misspelt column, would not pass as a refusal.
    EXPECT_EQ(db_error_text(changed.error()), "audit_events is append-only") << sql;
  }
  // Reads the rows back to show that the refused statements left no partial effect: the three ids
  // and their actions are as before.
  EXPECT_EQ(column0(connection_, "SELECT id || ':' || action FROM audit_events ORDER BY id"),
            (Strings{"1:approval_policy.defaults_seeded", "2:store.created", "3:store.deleted"}));
}

// One row in every table that has a foreign key, all linked to each other.
constexpr std::string_view kLinkedRows = R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', 'S', 't', 't');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('a1', 's1', 'jd', 'A', 'p1', 't', 't');
INSERT INTO conversations (id, store_id, customer_name, last_activity, created_at) VALUES ('c1', 's1', 'C', 't', 't');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at)
VALUES ('m1', 'c1', 'INBOUND', 'C', 'x', 'RECEIVED', 'CUSTOMER', 't');
INSERT INTO workflow_tasks (id, task_type, store_id, conversation_id, account_id, created_at, updated_at)
VALUES ('w1', 'REFUND', 's1', 'c1', 'a1', 't', 't');
INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at)
VALUES ('p1', 's1', 'pp1', 'P', 't', 't');
INSERT INTO inventory (id, product_id, updated_at) VALUES ('i1', 'p1', 't');
INSERT INTO listing_drafts (id, store_id, product_id, source_product_name, created_at, updated_at)
VALUES ('d1', 's1', 'p1', 'P', 't', 't');
INSERT INTO platform_approval_channels (id, account_id, store_id, platform, display_name, target_url, created_at, updated_at)
VALUES ('ch1', 'a1', 's1', 'jd', 'R', 'https://example.invalid/', 't', 't');
INSERT INTO ai_provider_profiles (id, display_name, protocol, created_at, updated_at)
VALUES ('pr1', 'Pr', 'openai_compatible', 't', 't');
INSERT INTO ai_model_profiles (id, provider_id, model_id, display_name, created_at, updated_at)
VALUES ('mo1', 'pr1', 'm', 'M', 't', 't');
INSERT INTO ai_model_credentials (model_profile_id, credential_ref, updated_at) VALUES ('mo1', 'ref1', 't');
INSERT INTO tasks (id, tenant_id, device_id, task_type, source, created_at, updated_at)
VALUES ('t1', 'local', 'dev', 'customer_reply', 'test', 't', 't');
INSERT INTO task_events (id, task_id, event_type, created_at) VALUES ('e1', 't1', 'task.created', 't');
INSERT INTO outbox_commands (id, task_id, command_type, created_at, updated_at) VALUES ('o1', 't1', 'platform_reply', 't', 't');
INSERT INTO execution_receipts (id, task_id, executor, status, created_at) VALUES ('r1', 't1', 'x', 'ok', 't');
INSERT INTO outbox_execution_logs (id, command_id, task_id, owner, status, created_at) VALUES ('l1', 'o1', 't1', 'w', 'ok', 't');
INSERT INTO task_runtime_logs (id, task_id, event_type, created_at) VALUES ('rl1', 't1', 'runtime_warning', 't');
INSERT INTO reply_plans (id, task_id, customer_intent, risk_level, created_at) VALUES ('rp1', 't1', 'ask', 'low', 't');
INSERT INTO customer_feedback (id, task_id, original_question, feedback_type, created_at) VALUES ('f1', 't1', 'q', 'fix', 't');
INSERT INTO customer_reply_quality (id, plan_id, task_id, outcome, created_at) VALUES ('q1', 'rp1', 't1', 'ok', 't');
INSERT INTO store_customer_profiles (store_id, service_name, created_at, updated_at) VALUES ('s1', 'N', 't', 't');
INSERT INTO product_knowledge (id, name, created_at, updated_at) VALUES ('k1', 'K', 't', 't');
INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content) VALUES ('ki1', 'k1', 'fact', 'x');
INSERT INTO product_knowledge_feedback (id, knowledge_id, feedback_type, created_at) VALUES ('kf1', 'k1', 'fix', 't');
)sql";

// Deletes a parent row and looks at what became of a linked child row. SQLite enforces foreign
// keys per connection, so the test also depends on connection_ having them switched on; without
// that the children would stay untouched and the provider could be deleted.
TEST_F(NewDatabase, DeleteRulesActOnEveryForeignKey) {
  // The three outcomes for the child: it is deleted too, it stays with its reference cleared, or
  // it prevents the parent from being deleted.
  enum class Rule { kCascade, kSetNull, kRestrict };
  // The key texts are pasted into the SQL as they stand. Both must name rows that kLinkedRows
  // inserts, because a cascade is recognised by a count of 0, and a key that matches nothing would
  // give the same count.
  struct Case {
    const char* parent;
    const char* parent_key;  // "column = 'value'" of the parent row
    const char* child;
    const char* child_key;
    const char* child_column;  // the referencing column (SET NULL)
    Rule rule;
  };
  // Some cases go through a table in between: deleting a store removes its messages by way of
  // conversations, and its inventory by way of products. For those, child_column names the child's
  // own reference, not one to the listed parent; it is read only for kSetNull.
  const Case cases[] = {
      {"stores", "id = 's1'", "platform_accounts", "id = 'a1'", "store_id", Rule::kCascade},
      {"stores", "id = 's1'", "conversations", "id = 'c1'", "store_id", Rule::kCascade},
      {"conversations", "id = 'c1'", "messages", "id = 'm1'", "conversation_id", Rule::kCascade},
      {"stores", "id = 's1'", "messages", "id = 'm1'", "conversation_id", Rule::kCascade},
      {"stores", "id = 's1'", "workflow_tasks", "id = 'w1'", "store_id", Rule::kSetNull},
      {"conversations", "id = 'c1'", "workflow_tasks", "id = 'w1'", "conversation_id", Rule::kSetNull},
      {"platform_accounts", "id = 'a1'", "workflow_tasks", "id = 'w1'", "account_id", Rule::kSetNull},
      {"stores", "id = 's1'", "products", "id = 'p1'", "store_id", Rule::kCascade},
      {"stores", "id = 's1'", "inventory", "id = 'i1'", "product_id", Rule::kCascade},
      {"products", "id = 'p1'", "inventory", "id = 'i1'", "product_id", Rule::kCascade},
      {"stores", "id = 's1'", "listing_drafts", "id = 'd1'", "store_id", Rule::kCascade},
      {"products", "id = 'p1'", "listing_drafts", "id = 'd1'", "product_id", Rule::kSetNull},
      {"stores", "id = 's1'", "platform_approval_channels", "id = 'ch1'", "store_id", Rule::kCascade},
      {"platform_accounts", "id = 'a1'", "platform_approval_channels", "id = 'ch1'", "account_id", Rule::kCascade},
      {"ai_provider_profiles", "id = 'pr1'", "ai_model_profiles", "id = 'mo1'", "provider_id", Rule::kRestrict},
      {"ai_model_profiles", "id = 'mo1'", "ai_model_credentials", "model_profile_id = 'mo1'", "model_profile_id", Rule::kCascade},
      {"tasks", "id = 't1'", "task_events", "id = 'e1'", "task_id", Rule::kCascade},
      {"tasks", "id = 't1'", "outbox_commands", "id = 'o1'", "task_id", Rule::kCascade},
      {"tasks", "id = 't1'", "execution_receipts", "id = 'r1'", "task_id", Rule::kCascade},
      {"tasks", "id = 't1'", "outbox_execution_logs", "id = 'l1'", "task_id", Rule::kCascade},
      {"outbox_commands", "id = 'o1'", "outbox_execution_logs", "id = 'l1'", "command_id", Rule::kCascade},
      {"tasks", "id = 't1'", "task_runtime_logs", "id = 'rl1'", "task_id", Rule::kCascade},
      {"tasks", "id = 't1'", "reply_plans", "id = 'rp1'", "task_id", Rule::kCascade},
      {"tasks", "id = 't1'", "customer_feedback", "id = 'f1'", "task_id", Rule::kSetNull},
      {"tasks", "id = 't1'", "customer_reply_quality", "id = 'q1'", "task_id", Rule::kCascade},
      {"reply_plans", "id = 'rp1'", "customer_reply_quality", "id = 'q1'", "plan_id", Rule::kCascade},
      {"stores", "id = 's1'", "store_customer_profiles", "store_id = 's1'", "store_id", Rule::kCascade},
      {"product_knowledge", "id = 'k1'", "product_knowledge_items", "id = 'ki1'", "knowledge_id", Rule::kCascade},
      {"product_knowledge", "id = 'k1'", "product_knowledge_feedback", "id = 'kf1'", "knowledge_id", Rule::kCascade},
  };
  // Inserted once and outside the transactions below, so the rollback of a case cannot take them
  // away. Inside kLinkedRows parents come before children, as the foreign keys would refuse the
  // reverse order.
  exec(connection_, kLinkedRows);
  for (const Case& c : cases) {
    // Adds a text such as "stores -> messages" to each failure in this round, since the assertions
    // below are shared by all cases and would not tell which one failed.
    SCOPED_TRACE(std::string(c.parent) + " -> " + c.child);
    // Each case runs inside a transaction that is rolled back, so every case
    // starts from the full set of linked rows.
    auto transaction = Transaction::begin(connection_, Transaction::Mode::kImmediate);
    // Nothing in the loop commits. The transaction object goes out of scope at the end of each
    // round, or when an ASSERT leaves the test, and that undoes the delete.
    ASSERT_TRUE(transaction.has_value());
    // The result is kept and not checked at once, because whether success or failure is right
    // depends on the rule.
    auto deleted = execute_sql_unbound(connection_, std::string("DELETE FROM ") + c.parent + " WHERE " + c.parent_key);
    // These counts run on the same connection while the transaction is still open, so they see the
    // delete that has not been committed.
    const std::string child_rows = std::string("SELECT count(*) FROM ") + c.child + " WHERE " + c.child_key;
    const std::string parent_rows = std::string("SELECT count(*) FROM ") + c.parent + " WHERE " + c.parent_key;
    switch (c.rule) {
      case Rule::kCascade:
        ASSERT_TRUE(deleted.has_value()) << db_error_text(deleted.error());
        // column0 returns values as text, so the count is compared with "0".
        EXPECT_EQ(column0(connection_, child_rows), Strings{"0"});
        break;
      case Rule::kSetNull:
        ASSERT_TRUE(deleted.has_value()) << db_error_text(deleted.error());
        // One result row with NULL proves two things at once: the child still exists and its
        // reference is cleared. Had the child been deleted, the list would be empty and the
        // comparison would fail.
        EXPECT_EQ(column0(connection_, std::string("SELECT ") + c.child_column + " FROM " + c.child +
                                           " WHERE " + c.child_key),
                  Strings{"NULL"});
        break;
      case Rule::kRestrict:
        ASSERT_FALSE(deleted.has_value());
        // Looks for part of SQLite's message, to tell a refusal by the foreign key from any other
        // error.
        EXPECT_NE(db_error_text(deleted.error()).find("FOREIGN KEY"), std::string::npos)
            << db_error_text(deleted.error());
        // A refused delete must leave both sides in place, the provider as well as its model.
        EXPECT_EQ(column0(connection_, parent_rows), Strings{"1"});
        EXPECT_EQ(column0(connection_, child_rows), Strings{"1"});
        break;
    }
  }
  // With its model gone (and the credential with it) the provider can go.
  exec(connection_, "DELETE FROM ai_model_profiles WHERE id = 'mo1'; DELETE FROM ai_provider_profiles WHERE id = 'pr1'");
  // The credential was never deleted directly; it went with its model by the cascade. That the
  // provider can go afterwards shows that only the model held it back.
  EXPECT_EQ(column0(connection_, "SELECT count(*) FROM ai_model_credentials"), Strings{"0"});
}

// Runs single statements against a small set of valid rows and checks which are accepted. Several
// pairs differ in one detail to show where a rule ends: a second message with key k1 is refused,
// while a second one with a NULL key is accepted, so messages without a key do not collide.
TEST_F(NewDatabase, ChecksAndUniqueKeysRefuseBadRows) {
  // The set-up wrote the single settings row (id 1) with the default prompt.
  exec(connection_, R"sql(
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('s1', 'jd', 'S', 't', 't');
INSERT INTO conversations (id, store_id, customer_name, last_activity, platform_account_id, external_conversation_id, created_at)
VALUES ('c1', 's1', 'C', 't', 'a1', 'ext-1', 't'), ('c2', 's1', 'C', 't', NULL, 'ext-1', 't');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, idempotency_key, created_at)
VALUES ('m1', 'c1', 'INBOUND', 'C', 'x', 'RECEIVED', 'CUSTOMER', 'k1', 't'),
       ('m2', 'c1', 'INBOUND', 'C', 'x', 'RECEIVED', 'CUSTOMER', NULL, 't');
INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) VALUES ('p1', 's1', 'pp1', 'P', 't', 't');
INSERT INTO inventory (id, product_id, updated_at) VALUES ('i1', 'p1', 't');
INSERT INTO tasks (id, tenant_id, device_id, task_type, source, created_at, updated_at) VALUES ('t1', 'l', 'd', 'x', 'y', 't', 't');
)sql");
  // accepted means that the statement ran without an error, not that it added a row.
  struct Case {
    const char* sql;
    bool accepted;
  };
  // The cases run in this order and accepted rows stay, so later ones may rely on earlier ones:
  // in2 is refused only because in1 was stored just before. Other refusals rest on the rows above.
  // i3 clashes with i1, as both leave the warehouse at its default, while i4 names WH2 and fits.
  // c3 repeats the account and external id of c1; c4 repeats those of c2, but with a NULL account,
  // and is accepted. o2 points to a task that does not exist.
  const Case cases[] = {
      {"INSERT INTO settings (id, system_prompt, fallback_reply) VALUES (2, 'p', 'f')", false},
      {"INSERT OR IGNORE INTO settings (id, system_prompt, fallback_reply) VALUES (1, 'q', 'g')", true},
      {"INSERT INTO rules (id, name, match_type, pattern, response, auto_send, created_at, updated_at) "
       "VALUES ('r1', 'n', 'CONTAINS', 'p', 'r', 2, 't', 't')", false},
      {"INSERT INTO stores (id, platform, name, running, created_at, updated_at) VALUES ('s2', 'jd', 'S', 2, 't', 't')", false},
      {"INSERT INTO approval_policies (id, name, action, created_at, updated_at) VALUES ('ap1', 'n', 'maybe', 't', 't')", false},
      {"INSERT INTO approval_policies (id, name, action, created_at, updated_at) VALUES ('ap2', 'n', 'auto_reject', 't', 't')", true},
      {"INSERT INTO inventory (id, product_id, on_hand, updated_at) VALUES ('i2', 'p1', -1, 't')", false},
      {"INSERT INTO inventory (id, product_id, updated_at) VALUES ('i3', 'p1', 't')", false},
      {"INSERT INTO inventory (id, product_id, warehouse_code, updated_at) VALUES ('i4', 'p1', 'WH2', 't')", true},
      {"INSERT INTO products (id, store_id, platform_product_id, title, created_at, updated_at) VALUES ('p2', 's1', 'pp1', 'P', 't', 't')", false},
      {"INSERT INTO conversations (id, store_id, customer_name, last_activity, platform_account_id, external_conversation_id, created_at) "
       "VALUES ('c3', 's1', 'C', 't', 'a1', 'ext-1', 't')", false},
      {"INSERT INTO conversations (id, store_id, customer_name, last_activity, platform_account_id, external_conversation_id, created_at) "
       "VALUES ('c4', 's1', 'C', 't', NULL, 'ext-1', 't')", true},
      {"INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, idempotency_key, created_at) "
       "VALUES ('m3', 'c1', 'INBOUND', 'C', 'x', 'RECEIVED', 'CUSTOMER', 'k1', 't')", false},
      {"INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, idempotency_key, created_at) "
       "VALUES ('m4', 'c1', 'INBOUND', 'C', 'x', 'RECEIVED', 'CUSTOMER', NULL, 't')", true},
      {"INSERT INTO outbox_commands (id, task_id, command_type, retry_count, created_at, updated_at) VALUES ('o1', 't1', 'x', -1, 't', 't')", false},
      {"INSERT INTO outbox_commands (id, task_id, command_type, created_at, updated_at) VALUES ('o2', 'missing', 'x', 't', 't')", false},
      {"INSERT INTO inbox_messages (id, platform, external_message_id, account_id, payload_hash, created_at) VALUES ('in1', 'jd', 'x', 'a1', 'h', 't')", true},
      {"INSERT INTO inbox_messages (id, platform, external_message_id, account_id, payload_hash, created_at) VALUES ('in2', 'jd', 'x', 'a1', 'h', 't')", false},
      {"INSERT INTO product_knowledge (id, name, human_confirmed, created_at, updated_at) VALUES ('k1', 'K', 2, 't', 't')", false},
  };
  for (const Case& c : cases) {
    auto ran = execute_sql_unbound(connection_, c.sql);
    // error() may only be read when the statement failed, hence the choice. The text is for the
    // failure message: it tells which rule refused a row that should have been accepted.
    const std::string refusal = ran ? std::string() : db_error_text(ran.error());
    // An EXPECT and not an ASSERT, so the remaining statements still run after a mismatch.
    EXPECT_EQ(ran.has_value(), c.accepted) << c.sql << '\n' << refusal;
  }
  // The one-element list shows that settings still has a single row, so id 2 was kept out. The
  // prompt is still the default and not 'q': the INSERT OR IGNORE for id 1 succeeded by skipping
  // its row, not by replacing the existing one.
  EXPECT_EQ(column0(connection_, "SELECT system_prompt FROM settings"),
            Strings{std::string(kDefaultSystemPrompt)});
}

}  // namespace
}  // namespace lumora::db
