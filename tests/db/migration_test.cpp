// Files written by earlier versions: the set-up adds what they lack and keeps
// every row; a column that exists in another letter case is recognised; and
// duplicate conversations that block the unique index stop the set-up with a
// clear message and an untouched file.
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/column_migration.h"
#include "db/connection.h"
#include "db/init_database.h"
#include "db/schema/core_tables.h"
#include "support/db_probe.h"
#include "support/temp_dir.h"

namespace lumora::db {
namespace {

using Strings = std::vector<std::string>;

using testing::column0;
using testing::dump_rows;
using testing::exec;
using testing::open_file;

// The named columns of every row, typed, one line per row in rowid order.
std::string dump_columns(DbConnection& connection, const std::string& table, const Strings& columns) {
  // The list is built by hand because the column names come in at run time. The names go into the
  // SQL unquoted, which works for the plain identifiers of the fixtures here. At least one column
  // is needed: an empty list would give "SELECT  FROM table", which SQLite rejects.
  std::string select;
  // The separator is written before every name but the first: id and key give "id, key", with no
  // comma at either end.
  for (const auto& column : columns) select += (select.empty() ? "" : ", ") + column;
  // Naming the columns, rather than selecting *, keeps the text comparable after a migration,
  // since a column added later does not enter it. Rowid order puts rows that a step appends behind
  // the old ones, and the prefix check in the first test relies on that.
  return dump_rows(connection, "SELECT " + select + " FROM " + table + " ORDER BY rowid");
}

Strings columns_of(DbConnection& connection, std::string_view table) {
  // The lookup can fail, so the result carries either the names or an error text.
  auto columns = table_column_names(connection, table);
  // EXPECT is used because an ASSERT needs a function that returns void. The error text is read
  // only when the check fails, so error() is not called on a result that holds a value.
  EXPECT_TRUE(columns.has_value()) << columns.error();
  // After a failed lookup the caller gets an empty list and the test goes on, already marked as
  // failed.
  return columns.value_or(Strings{});
}

// A file as an earlier version left it: the base tables without the columns
// added since, the foundation tables without the adapter and receipt columns,
// the older store profiles, analysis and creative tasks, and the first form
// of the image studio table; one or two rows in each.
constexpr std::string_view kOldSchemaFile = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE stores (id TEXT PRIMARY KEY, platform TEXT NOT NULL, name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '', running INTEGER NOT NULL DEFAULT 0 CHECK (running IN (0, 1)),
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE conversations (id TEXT PRIMARY KEY,
  store_id TEXT NOT NULL REFERENCES stores(id) ON DELETE CASCADE, customer_name TEXT NOT NULL,
  mode TEXT NOT NULL DEFAULT 'AUTO', status TEXT NOT NULL DEFAULT 'WAITING',
  last_message TEXT NOT NULL DEFAULT '', last_activity TEXT NOT NULL,
  unread_count INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE messages (id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  direction TEXT NOT NULL, sender TEXT NOT NULL, text TEXT NOT NULL, status TEXT NOT NULL,
  source TEXT NOT NULL, confidence REAL, idempotency_key TEXT UNIQUE, created_at TEXT NOT NULL);
CREATE TABLE rules (id TEXT PRIMARY KEY, name TEXT NOT NULL, match_type TEXT NOT NULL,
  pattern TEXT NOT NULL, response TEXT NOT NULL, priority INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE knowledge (id TEXT PRIMARY KEY, title TEXT NOT NULL,
  question TEXT NOT NULL DEFAULT '', answer TEXT NOT NULL,
  keywords_json TEXT NOT NULL DEFAULT '[]',
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE platform_accounts (id TEXT PRIMARY KEY,
  store_id TEXT NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
  platform TEXT NOT NULL, account_label TEXT NOT NULL, profile_id TEXT NOT NULL UNIQUE,
  profile_path TEXT NOT NULL DEFAULT '', login_status TEXT NOT NULL DEFAULT 'LOGGED_OUT',
  status_message TEXT NOT NULL DEFAULT '', last_login_at TEXT, last_heartbeat TEXT,
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE products (id TEXT PRIMARY KEY,
  store_id TEXT NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
  platform_product_id TEXT NOT NULL, sku TEXT NOT NULL DEFAULT '', title TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT '', price REAL NOT NULL DEFAULT 0,
  currency TEXT NOT NULL DEFAULT 'CNY',
  desired_listing_status TEXT NOT NULL DEFAULT 'UNKNOWN',
  platform_actual_status TEXT NOT NULL DEFAULT 'UNKNOWN',
  sync_status TEXT NOT NULL DEFAULT 'LOCAL_ONLY', source TEXT NOT NULL DEFAULT 'MANUAL',
  enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE(store_id, platform_product_id));
CREATE TABLE approval_policies (id TEXT PRIMARY KEY, name TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1, priority INTEGER NOT NULL DEFAULT 0,
  action TEXT NOT NULL DEFAULT 'human', task_types_json TEXT NOT NULL DEFAULT '[]',
  conditions_json TEXT NOT NULL DEFAULT '{}', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE settings (id INTEGER PRIMARY KEY CHECK (id = 1),
  ai_provider TEXT NOT NULL DEFAULT 'rules', ai_base_url TEXT NOT NULL DEFAULT '',
  ai_model TEXT NOT NULL DEFAULT '', auto_reply_threshold REAL NOT NULL DEFAULT 0.82,
  draft_threshold REAL NOT NULL DEFAULT 0.35, system_prompt TEXT NOT NULL,
  fallback_reply TEXT NOT NULL, max_context_items INTEGER NOT NULL DEFAULT 3,
  last_provider_status TEXT NOT NULL DEFAULT '未测试', last_provider_test_at TEXT);
CREATE TABLE tasks (id TEXT PRIMARY KEY, tenant_id TEXT NOT NULL, device_id TEXT NOT NULL,
  store_id TEXT, account_id TEXT, task_type TEXT NOT NULL, source TEXT NOT NULL,
  payload_json TEXT NOT NULL DEFAULT '{}', status TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE outbox_commands (id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE, command_type TEXT NOT NULL,
  payload_json TEXT NOT NULL DEFAULT '{}', status TEXT NOT NULL DEFAULT 'pending',
  retry_count INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE execution_receipts (id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE, executor TEXT NOT NULL,
  status TEXT NOT NULL, message TEXT NOT NULL DEFAULT '', platform_reference TEXT,
  created_at TEXT NOT NULL);
CREATE TABLE account_profiles (id TEXT PRIMARY KEY, platform TEXT NOT NULL,
  store_id TEXT NOT NULL, account_id TEXT NOT NULL, session_profile TEXT NOT NULL DEFAULT '',
  login_state TEXT NOT NULL DEFAULT 'UNKNOWN', health_state TEXT NOT NULL DEFAULT 'UNKNOWN',
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE store_customer_profiles (
  store_id TEXT PRIMARY KEY REFERENCES stores(id) ON DELETE CASCADE,
  service_name TEXT NOT NULL, service_style TEXT NOT NULL DEFAULT 'friendly',
  custom_rules_json TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE product_tasks (id TEXT PRIMARY KEY, product_id TEXT NOT NULL DEFAULT '',
  task_type TEXT NOT NULL, status TEXT NOT NULL, input_source TEXT NOT NULL DEFAULT '',
  input_hash TEXT NOT NULL DEFAULT '', result_json TEXT NOT NULL DEFAULT 'null',
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE product_creative_tasks (id TEXT PRIMARY KEY, product_id TEXT NOT NULL DEFAULT '',
  source_image TEXT, product_facts_json TEXT NOT NULL DEFAULT '[]',
  strategy_plan_json TEXT NOT NULL DEFAULT '{}', creative_plan_json TEXT NOT NULL DEFAULT '{}',
  image_tasks_json TEXT NOT NULL DEFAULT '[]', status TEXT NOT NULL,
  approval_status TEXT NOT NULL DEFAULT 'PENDING', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE product_creative_feedback (id TEXT PRIMARY KEY, task_id TEXT NOT NULL,
  product_id TEXT NOT NULL DEFAULT '', ai_json TEXT NOT NULL DEFAULT '{}',
  human_json TEXT NOT NULL DEFAULT '{}', correction_reason TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL);
CREATE TABLE image_studio_tasks (id TEXT PRIMARY KEY, store_id TEXT NOT NULL,
  product_name TEXT NOT NULL, source_image_path TEXT, source_image_ref TEXT,
  facts_json TEXT NOT NULL DEFAULT 'null', plan_json TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL, sample_asset_json TEXT NOT NULL DEFAULT 'null',
  remaining_assets_json TEXT NOT NULL DEFAULT '[]', error TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);

INSERT INTO meta (key, value) VALUES ('foundation_layer_v1', 'applied'), ('seed_version', '3');
INSERT INTO stores (id, platform, name, running, created_at, updated_at)
VALUES ('1', 'jd', '老店', 1, '2024-01-01T00:00:00.000Z', '2024-01-02T00:00:00.000Z');
INSERT INTO platform_accounts (id, store_id, platform, account_label, profile_id, created_at, updated_at)
VALUES ('acc-1', '1', 'jd', '主账号', 'profile-1', '2024-01-01', '2024-01-01'),
       ('acc-2', '1', 'jd', '副账号', 'profile-2', '2024-01-01', '2024-01-01');
INSERT INTO conversations (id, store_id, customer_name, last_message, last_activity, unread_count, created_at)
VALUES ('conv-1', '1', '顾客甲', '你好', '2024-01-03', 2, '2024-01-03'),
       ('conv-2', '1', '顾客乙', '', '2024-01-04', 0, '2024-01-04');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, confidence, idempotency_key, created_at)
VALUES ('msg-1', 'conv-1', 'INBOUND', '顾客甲', '你好', 'RECEIVED', 'CUSTOMER', NULL, 'k-1', '2024-01-03'),
       ('msg-2', 'conv-1', 'OUTBOUND', '小助手', '您好', 'SENT', 'RULE', 0.9, NULL, '2024-01-03');
INSERT INTO rules (id, name, match_type, pattern, response, priority, created_at, updated_at)
VALUES ('rule-1', '问候', 'CONTAINS', '你好', '您好', 5, '2024-01-01', '2024-01-01');
INSERT INTO knowledge (id, title, answer, created_at, updated_at)
VALUES ('kb-1', '发货', '48小时内发货', '2024-01-01', '2024-01-01');
INSERT INTO products (id, store_id, platform_product_id, title, price, created_at, updated_at)
VALUES ('prod-1', '1', 'pp-1', '维生素', 19.9, '2024-01-01', '2024-01-01');
INSERT INTO approval_policies (id, name, created_at, updated_at) VALUES ('pol-1', '人工', '2024-01-01', '2024-01-01');
INSERT INTO settings (id, ai_base_url, ai_model, system_prompt, fallback_reply)
VALUES (1, 'http://127.0.0.1:11434/v1', 'qwen2.5:7b', '旧提示词', '稍等');
INSERT INTO tasks (id, tenant_id, device_id, task_type, source, created_at, updated_at)
VALUES ('task-1', 'local', 'local-device', 'customer_reply', 'customer_engine', '2024-01-03', '2024-01-03');
INSERT INTO outbox_commands (id, task_id, command_type, created_at, updated_at)
VALUES ('out-1', 'task-1', 'platform_reply', '2024-01-03', '2024-01-03');
INSERT INTO execution_receipts (id, task_id, executor, status, created_at)
VALUES ('rec-1', 'task-1', 'simulated', 'ok', '2024-01-03');
INSERT INTO account_profiles (id, platform, store_id, account_id, session_profile, login_state, health_state, created_at, updated_at)
VALUES ('acc-1', 'jd', '1', 'acc-1', '/profiles/acc-1', 'LOGGED_IN', 'HEALTHY', '2024-01-01', '2024-01-01');
INSERT INTO store_customer_profiles (store_id, service_name, created_at, updated_at)
VALUES ('1', '小助手', '2024-01-01', '2024-01-01');
INSERT INTO product_tasks (id, task_type, status, created_at, updated_at)
VALUES ('pt-1', 'analysis', 'done', '2024-01-01', '2024-01-01');
INSERT INTO product_creative_tasks (id, status, created_at, updated_at)
VALUES ('pc-1', 'SAMPLE_REVIEW', '2024-01-01', '2024-01-01');
INSERT INTO product_creative_feedback (id, task_id, created_at) VALUES ('pf-1', 'pc-1', '2024-01-01');
INSERT INTO image_studio_tasks (id, store_id, product_name, status, created_at, updated_at)
VALUES ('ist-1', '1', '维生素', 'COMPLETED', '2024-01-01', '2024-01-01');
)sql";

// The old file is photographed table by table, set up, and compared in three ways: old rows
// through their old columns, the shape of the schema, and the values that added columns took in
// old rows. The order matters, because the snapshots must be taken before init_database and the
// updates that probe the CHECK constraints change data, so they come last.
TEST(Migration, OldFileGainsColumnsAndMarkersAndKeepsEveryRow) {
  testing::TempDir dir;
  const auto path = dir / "kestrelon.sqlite3";
  // This connection stays open for the whole test. init_database is given only the path, so what
  // is read here afterwards is what the set-up really left in the file.
  DbConnection connection = open_file(path);
  // The fixture already carries the marker foundation_layer_v1 = applied, although its foundation
  // tables lack later columns such as adapter_name. The checks further down expect those columns,
  // so the marker alone must not make the set-up pass over them.
  exec(connection, kOldSchemaFile);

  // Every old table's rows, read through its old columns.
  struct Snapshot {
    // The name is also the key into repaired_rows, which decides whether the old text or a
    // repaired one is expected.
    std::string table;
    // The columns in their original order, used twice after the set-up: to read the same columns
    // again and to check that they still come first in the table.
    Strings columns;
    // The typed dump taken before the set-up. Each table of the fixture has at least one row, so
    // this text is never empty here; an empty one would be a prefix of anything and prove nothing.
    std::string rows;
  };
  std::vector<Snapshot> before;
  // The table list comes from the file itself, so a table added to the fixture is checked without
  // a change here. The type filter leaves out the indexes SQLite creates for the text primary keys
  // and UNIQUE columns.
  for (const auto& table : column0(connection, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    // Columns are read before the rows because the dump needs them, and both have to describe the
    // file before the set-up.
    Strings columns = columns_of(connection, table);
    before.push_back({table, columns, dump_columns(connection, table, columns)});
  }

  auto initialised = init_database(path);
  ASSERT_TRUE(initialised.has_value()) << initialised.error();

  // The repairs of an existing file rewrite exactly these old values: the
  // seed version is raised to the current one, and the real store without a
  // primary account is bound to its first account and stopped, its
  // updated_at moved to the time of the repair.
  const Strings repaired_at = column0(connection, "SELECT runtime_updated_at FROM stores WHERE id = '1'");
  // An ASSERT, because the next lines index the first element; with no row the test has to stop
  // here.
  ASSERT_EQ(repaired_at.size(), 1u);
  // Plain text comparison is enough: timestamps written year first with fixed widths sort in time
  // order. The bound is the updated_at the fixture gave the store, so the stamp must be newer than
  // the row was.
  EXPECT_GT(repaired_at[0], "2024-01-02T00:00:00.000Z");
  // The values use the dump's format: a type letter, the value and a bar for each column, then a
  // line break for each row. For the store, running goes from i:1 to i:0. Its updated_at is
  // expected to equal the runtime_updated_at read above, so the repair must write one and the same
  // time into both columns. A table not listed here has to keep its text unchanged.
  const std::map<std::string, std::string> repaired_rows = {
      {"meta", "t:foundation_layer_v1|t:applied|\nt:seed_version|t:4|\n"},
      {"stores", "t:1|t:jd|t:老店|t:|i:0|t:2024-01-01T00:00:00.000Z|t:" + repaired_at[0] + "|\n"},
  };

  for (const Snapshot& old : before) {
    // Old rows stay as they were (or as repaired), in their order; steps may
    // append rows (markers, policies, new account profiles) after them.
    const auto repaired = repaired_rows.find(old.table);
    // Both branches are existing strings, so the reference binds to one of them without a copy and
    // stays valid through the loop pass.
    const std::string& expected = repaired == repaired_rows.end() ? old.rows : repaired->second;
    // Read through the saved column list, so a table that gained columns still gives text of the
    // old form.
    const std::string rows_now = dump_columns(connection, old.table, old.columns);
    // A prefix test allows new rows at the end but nothing else: an old row that was changed,
    // removed or moved breaks it. In meta, for example, the two old keys must come first, and the
    // new markers may follow.
    EXPECT_TRUE(rows_now.starts_with(expected)) << old.table << "\nexpected:\n" << expected << "after:\n" << rows_now;
    // Old columns keep their place; added ones follow them.
    Strings now = columns_of(connection, old.table);
    // This has to stop the test, since std::equal below is given no end for the second list and
    // would read past it if the table had fewer columns than before.
    ASSERT_GE(now.size(), old.columns.size());
    // Names are compared exactly, so renaming a column or changing only its letter case fails here
    // too.
    EXPECT_TRUE(std::equal(old.columns.begin(), old.columns.end(), now.begin())) << old.table;
  }

  // Names reserved for SQLite itself are left out. The number covers the whole schema, old tables
  // and newly created ones, so it has to be changed together with any table added or removed.
  EXPECT_EQ(column0(connection, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
            Strings{"67"});
  // One of the thirteen comes from the fixture, foundation_layer_v1; the set-up writes the other
  // twelve. A new step that records itself as applied raises this number.
  EXPECT_EQ(column0(connection, "SELECT count(*) FROM meta WHERE value = 'applied'"), Strings{"13"});
  // The existing-file path raises the seed versions, marks the demo
  // clean-up done and starts the store counter at the largest store number.
  EXPECT_EQ(column0(connection, "SELECT key || '=' || value FROM meta WHERE value <> 'applied' ORDER BY key"),
            (Strings{"business_seed_version=3", "demo_cleanup_version=1", "seed_version=4",
                     "store_id_sequence_v1=1"}));
  // The fixture's conversations have neither platform_account_id nor external_conversation_id, so
  // those columns must be added before this index can exist. The old rows then hold NULL as their
  // account, and a unique index does not treat NULLs as equal, so they cannot collide.
  EXPECT_EQ(column0(connection, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_conversations_platform_external'"),
            Strings{"1"});

  // Added columns, with the values old rows take from their defaults.
  struct Expected {
    // Each query has to return one row with one column. Several values are joined with bars, and a
    // column that may be NULL goes through coalesce, because a single NULL would turn the whole
    // joined text into NULL. Where rows are gathered with group_concat, the inner query sorts them
    // first so that the text has a settled order.
    std::string query;
    // Numbers are written as SQLite turns them into text, such as 0 or -100. An empty value means
    // a row holding an empty string, not a missing row.
    std::string value;
  };
  // These rows pin the defaults for old data. When a default changes in the schema, the matching
  // text here changes with it; for tables with a single old row, the query needs no WHERE.
  const Expected expected[] = {
      // The old store counts as real, and no account was its primary one:
      // it is bound to its own first account and blocked until verified.
      {"SELECT integration_kind || '|' || health_message || '|' || reply_mode || '|' || runtime_state || '|' || "
       "coalesce(primary_account_id, 'NULL') || '|' || running FROM stores",
       "REAL|主账号绑定已修复，需重新核验后启动|draft|BLOCKED|acc-1|0"},
      {"SELECT product_title || '|' || decision_source || '|' || platform_context_json || '|' || "
       "coalesce(platform_account_id, 'NULL') || '|' || coalesce(confidence, 'NULL') FROM conversations WHERE id = 'conv-1'",
       "未关联商品|等待决策|{}|NULL|NULL"},
      {"SELECT auto_send || '|' || applies_to_all_stores || '|' || store_ids_json || '|' || hit_count FROM rules",
       "0|1|[]|0"},
      {"SELECT category || '|' || approved || '|' || knowledge_type || '|' || applies_to_all_stores FROM knowledge "
       "WHERE id = 'kb-1'", "通用|1|FREEFORM|0"},
      // The built-in entry is added, and entries without a store go to the
      // one store there is.
      {"SELECT group_concat(id || ':' || store_id, ' ') FROM (SELECT * FROM knowledge ORDER BY id)",
       "kb-1:1 kb-cold-chain-transport:1"},
      {"SELECT adapter_state || '|' || adapter_stage || '|' || auto_reconnect || '|' || verification_state "
       "FROM platform_accounts WHERE id = 'acc-1'", "NOT_INSTALLED|mock|1|UNVERIFIED"},
      {"SELECT auto_publish FROM products", "0"},
      {"SELECT note FROM approval_policies WHERE id = 'pol-1'", ""},
      // The user's policy stays; the built-in ones join it.
      {"SELECT group_concat(id || ':' || action || ':' || priority, ' ') FROM (SELECT * FROM approval_policies ORDER BY id)",
       "pol-1:human:0 policy-default-address-unshipped-auto:auto_approve:0 "
       "policy-default-high-risk-human:human:-100 policy-default-prescription-human:human:-200"},
      {"SELECT group_concat(action, ' ') FROM (SELECT * FROM audit_events ORDER BY id)",
       "demo.cleanup_completed approval_policy.defaults_seeded"},
      {"SELECT group_concat(id || ':' || built_in, ' ') FROM (SELECT * FROM ai_provider_profiles ORDER BY id)",
       "deepseek:1 ollama_legacy:1 openai_compatible:1"},
      {"SELECT media_base_url || '|' || vision_model || '|' || image_model || '|' || default_mode || '|' || "
       "risk_keywords || '|' || sensitive_alert_keywords || '|' || gateway_enabled || '|' || "
       "audit_repeat_window_minutes FROM settings",
       std::string(kDefaultMediaBaseUrl) +
           "|Qwen/Qwen3-VL-30B-A3B-Instruct|Kwai-Kolors/Kolors|draft|退款,投诉,改地址,发票,赔偿,药品剂量,诊断|人工,退款|0|10"},
      // No key or address change is known of: every earlier call still counts.
      {"SELECT coalesce(ai_calls_counted_from, 'NULL') FROM settings", "NULL"},
      // Prompts the user wrote are no default of any version: they stay.
      {"SELECT system_prompt || '|' || fallback_reply FROM settings", "旧提示词|稍等"},
      {"SELECT adapter_name || '|' || platform_id FROM outbox_commands", "simulated|"},
      {"SELECT adapter_name || '|' || command_id || '|' || coalesce(external_id, 'NULL') FROM execution_receipts",
       "simulated||NULL"},
      // The existing profile is filled from its own columns; the account that
      // had none gets one, with its profile id as session.
      {"SELECT group_concat(id || ':' || account_name || ':' || session_profile || ':' || session_ref || ':' || "
       "health_state, ' ') FROM (SELECT * FROM account_profiles ORDER BY id)",
       "acc-1:acc-1:/profiles/acc-1:/profiles/acc-1:HEALTHY acc-2:acc-2:profile-2:profile-2:NOT_INSTALLED"},
      {"SELECT reply_length || '|' || customer_address || '|' || service_principles_json || '|' || "
       "prohibited_promises_json FROM store_customer_profiles",
       "concise|您|[\"先理解客户当前问题，再给出可确认的简短答复\"]|[\"不承诺未核实的价格、库存、时效、退款或订单修改结果\"]"},
      {"SELECT coalesce(source_ref, 'NULL') FROM product_tasks", "NULL"},
      {"SELECT store_id || '|' || product_dna_json || '|' || coalesce(execution_draft_id, 'NULL') FROM product_creative_tasks",
       "|{}|NULL"},
      {"SELECT product_category FROM product_creative_feedback", ""},
      {"SELECT sample_confirmed || '|' || source_images_json || '|' || platform || '|' || counts_json || '|' || "
       "coalesce(plan_note, 'NULL') || '|' || knowledge_json FROM image_studio_tasks",
       "0|[]||{}|NULL|{}"},
  };
  for (const Expected& e : expected) {
    // The comparison is with a list of exactly one element, so a query that finds no row, or more
    // than one, fails as well as one with a wrong value.
    EXPECT_EQ(column0(connection, e.query), Strings{e.value}) << e.query;
  }

  // A flag added to an old table carries no CHECK; on a new file it does.
  EXPECT_TRUE(execute_sql_unbound(connection, "UPDATE rules SET auto_send = 2").has_value());
  // This column belongs to the fixture's own CREATE TABLE, CHECK included, and the set-up must not
  // lose that constraint. The value 2 lies outside the allowed 0 and 1, so the update is refused.
  EXPECT_FALSE(execute_sql_unbound(connection, "UPDATE platform_accounts SET enabled = 2").has_value());
}

// SQLite compares column names without regard to case, so adding note_text beside Note_Text would
// fail as a duplicate. The first half tests the helper on its own, the second the same situation
// through init_database.
TEST(Migration, ColumnInAnotherLetterCaseCountsAsPresent) {
  testing::TempDir dir;
  DbConnection connection = open_file(dir / "columns.sqlite3");
  exec(connection, "CREATE TABLE notes (id TEXT PRIMARY KEY, Note_Text TEXT NOT NULL DEFAULT '')");
  // The column name is what gets looked up, the definition is what would be added if it is
  // missing, and the last field is the full column list expected after the call.
  struct Case {
    const char* column;
    const char* definition;
    Strings columns_after;
  };
  // The cases share one table and build on each other, so their order counts. The first three find
  // their column and change nothing; the fourth adds added_at; the fifth then meets that new
  // column in capitals and must leave it as it is.
  const Case cases[] = {
      {"note_text", "note_text TEXT NOT NULL DEFAULT ''", {"id", "Note_Text"}},
      {"NOTE_TEXT", "NOTE_TEXT TEXT", {"id", "Note_Text"}},
      {"id", "id TEXT", {"id", "Note_Text"}},
      {"added_at", "added_at TEXT", {"id", "Note_Text", "added_at"}},
      {"ADDED_AT", "ADDED_AT TEXT", {"id", "Note_Text", "added_at"}},
  };
  for (const Case& c : cases) {
    // A column that is already there counts as success, so a start can repeat the call without
    // first asking whether the column exists.
    auto added = add_missing_column(connection, "notes", c.column, c.definition);
    ASSERT_TRUE(added.has_value()) << c.column << ": " << added.error();
    // The whole list is compared, which shows both that nothing was added twice and that the
    // existing spelling was kept.
    EXPECT_EQ(columns_of(connection, "notes"), c.columns_after) << c.column;
  }
  // A table name that carries further SQL has to come back as an error.
  EXPECT_FALSE(add_missing_column(connection, "notes; DROP TABLE notes", "x", "x TEXT").has_value());
  // A missing table is an error too, and must not be reported like a column that was already
  // present.
  EXPECT_FALSE(add_missing_column(connection, "no_such_table", "x", "x TEXT").has_value());

  // The same at start-up: an older file whose store column was written in
  // capitals starts instead of failing on a duplicate column.
  const auto path = dir / "kestrelon.sqlite3";
  DbConnection old_file = open_file(path);
  // Only stores exists in this file, so the set-up has to create the other tables and also
  // complete this one.
  exec(old_file, "CREATE TABLE stores (id TEXT PRIMARY KEY, platform TEXT NOT NULL, name TEXT NOT NULL, "
                 "ACCOUNT_LABEL TEXT NOT NULL DEFAULT '', running INTEGER NOT NULL DEFAULT 0, "
                 "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
  auto initialised = init_database(path);
  ASSERT_TRUE(initialised.has_value()) << initialised.error();
  Strings columns = columns_of(old_file, "stores");
  // Both spellings are counted together: 2 would mean a second column, 0 that the old one was
  // lost.
  EXPECT_EQ(std::ranges::count_if(columns, [](const std::string& c) { return c == "ACCOUNT_LABEL" || c == "account_label"; }),
            1);
  // A column the old file lacked must still arrive, so recognising ACCOUNT_LABEL does not end the
  // work on this table.
  EXPECT_NE(std::ranges::find(columns, "health_message"), columns.end());
}

// Two conversations of one account share an external id: written by a
// version that had the columns but not yet the unique index.
constexpr std::string_view kDuplicateConversations = R"sql(
CREATE TABLE stores (id TEXT PRIMARY KEY, platform TEXT NOT NULL, name TEXT NOT NULL,
  running INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE conversations (id TEXT PRIMARY KEY,
  store_id TEXT NOT NULL REFERENCES stores(id) ON DELETE CASCADE, customer_name TEXT NOT NULL,
  last_activity TEXT NOT NULL, platform_account_id TEXT, external_conversation_id TEXT,
  created_at TEXT NOT NULL);
CREATE TABLE messages (id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  direction TEXT NOT NULL, sender TEXT NOT NULL, text TEXT NOT NULL, status TEXT NOT NULL,
  source TEXT NOT NULL, confidence REAL, idempotency_key TEXT UNIQUE, created_at TEXT NOT NULL);
INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('1', 'jd', 'S', 't', 't');
INSERT INTO conversations (id, store_id, customer_name, last_activity, platform_account_id, external_conversation_id, created_at)
VALUES ('conv-new', '1', '甲', '2024-02-01', 'acc-1', 'ext-9', '2024-02-01'),
       ('conv-old', '1', '甲', '2024-01-01', 'acc-1', 'ext-9', '2024-01-01'),
       ('conv-other', '1', '乙', '2024-01-01', 'acc-1', 'ext-10', '2024-01-01'),
       ('conv-sim-1', '1', '丙', '2024-01-01', NULL, 'ext-9', '2024-01-01'),
       ('conv-sim-2', '1', '丙', '2024-01-01', NULL, 'ext-9', '2024-01-01');
INSERT INTO messages (id, conversation_id, direction, sender, text, status, source, created_at)
VALUES ('m1', 'conv-old', 'INBOUND', '甲', '一', 'RECEIVED', 'CUSTOMER', '2024-01-01'),
       ('m2', 'conv-new', 'INBOUND', '甲', '二', 'RECEIVED', 'CUSTOMER', '2024-02-01');
)sql";

// The dumps before and after a refused set-up must be equal, and the error must name just the
// conversations in conflict. Deleting one of the pair then shows that the refusal left a file
// which can still be set up.
TEST(Migration, DuplicateConversationsStopWithClearErrorAndLoseNothing) {
  testing::TempDir dir;
  const auto path = dir / "kestrelon.sqlite3";
  DbConnection connection = open_file(path);
  exec(connection, kDuplicateConversations);
  // The list is kept so that the conversations are read through the same columns before and after
  // the attempt.
  const Strings conversation_columns = columns_of(connection, "conversations");
  const std::string conversations = dump_columns(connection, "conversations", conversation_columns);
  // Messages hang on their conversations through ON DELETE CASCADE, and each of the two duplicates
  // has one, so the messages are compared as well.
  const std::string messages = dump_columns(connection, "messages", columns_of(connection, "messages"));

  auto initialised = init_database(path);
  ASSERT_FALSE(initialised.has_value());
  const std::string& error = initialised.error();
  // Only the fixed opening is compared here; the list of conflicts follows its colon.
  EXPECT_TRUE(error.starts_with("无法创建会话唯一索引：以下会话的平台账号与外部会话编号重复：")) << error;
  // The older conversation is named first, although conv-new was inserted first and also comes
  // first by id.
  EXPECT_NE(error.find("账号 acc-1 的外部会话 ext-9：conv-old、conv-new"), std::string::npos) << error;
  // None of these is a duplicate. conv-other has the same account but another external id, ext-10.
  // The two conv-sim rows share ext-9 but have no account, and NULL accounts do not count as
  // equal.
  for (const char* unique : {"conv-other", "conv-sim-1", "conv-sim-2"}) {
    EXPECT_EQ(error.find(unique), std::string::npos) << error;
  }

  EXPECT_EQ(dump_columns(connection, "conversations", conversation_columns), conversations);
  // The columns are read afresh here, so a column left behind in messages by the refused set-up
  // would show up as a difference too.
  EXPECT_EQ(dump_columns(connection, "messages", columns_of(connection, "messages")), messages);
  // The index must be absent after the refusal; otherwise the same check after the retry would
  // prove nothing.
  EXPECT_EQ(column0(connection, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_conversations_platform_external'"),
            Strings{"0"});

  // Once one conversation of the pair is gone the next start completes.
  exec(connection, "DELETE FROM conversations WHERE id = 'conv-new'");
  // The same path is used again without any other repair. Three rows with ext-9 remain, conv-old
  // and the two without an account, and they do not block the index.
  auto retried = init_database(path);
  ASSERT_TRUE(retried.has_value()) << retried.error();
  EXPECT_EQ(column0(connection, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_conversations_platform_external'"),
            Strings{"1"});
}

TEST(Migration, UnusableFolderFailsWithTheSystemsText) {
  testing::TempDir dir;
  // The parent "folder" is a regular file.
  std::ofstream(dir / "blocker") << "not a folder";
  // A path below a regular file can be neither created nor opened, whatever rights the user
  // running the test has.
  auto initialised = init_database(dir / "blocker" / "kestrelon.sqlite3");
  // This has to stop the test, because the error text may be read only when the result holds no
  // value.
  ASSERT_FALSE(initialised.has_value());
  // The wording comes from the system and differs between platforms, so only its presence is
  // checked.
  EXPECT_FALSE(initialised.error().empty());
}

}  // namespace
}  // namespace lumora::db
