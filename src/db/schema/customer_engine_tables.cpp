/*
 * Builds the customer-engine tables in three steps, each writing its own marker once its work has
 * succeeded. The first two create tables and indexes, then insert built-in personas when a reading
 * query finds one missing; the third adds the later columns of store_customer_profiles and fills
 * empty lists in them. The third needs the table the second creates, so the steps run in the order
 * of their numbers. No step reads its marker here: repeating one is harmless because of IF NOT
 * EXISTS, OR IGNORE and the queries asked before each fill.
 */
#include "db/schema/customer_engine_tables.h"

#include <array>
#include <string_view>

#include "db/schema/schema_batch.h"

namespace lumora::db {
namespace {

// With foreign keys enforced on the connection, deleting a task removes its plans and their
// quality rows but keeps its feedback with task_id NULL. A task with one plan, two quality rows
// and one feedback row thus loses three rows and leaves one. IF NOT EXISTS skips a table that is
// already there, so a column added to this text would not reach older files; that takes a column
// addition as in the third step.
constexpr std::string_view kCustomerEngineBatch = R"sql(
CREATE TABLE IF NOT EXISTS customer_personas (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  tone TEXT NOT NULL DEFAULT '',
  rules_json TEXT NOT NULL DEFAULT '[]',
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS reply_plans (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  customer_intent TEXT NOT NULL,
  risk_level TEXT NOT NULL,
  reply_content TEXT NOT NULL DEFAULT '',
  confidence REAL NOT NULL DEFAULT 0,
  need_human_review INTEGER NOT NULL DEFAULT 0,
  persona_used TEXT NOT NULL DEFAULT '',
  knowledge_sources_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS customer_feedback (
  id TEXT PRIMARY KEY,
  task_id TEXT REFERENCES tasks(id) ON DELETE SET NULL,
  original_question TEXT NOT NULL,
  ai_reply TEXT NOT NULL DEFAULT '',
  human_reply TEXT NOT NULL DEFAULT '',
  feedback_type TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS customer_reply_quality (
  id TEXT PRIMARY KEY,
  plan_id TEXT NOT NULL REFERENCES reply_plans(id) ON DELETE CASCADE,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  outcome TEXT NOT NULL,
  confidence REAL NOT NULL DEFAULT 0,
  human_reviewed INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_reply_plans_task_created ON reply_plans(task_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_reply_plans_intent_created ON reply_plans(customer_intent, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_customer_feedback_created ON customer_feedback(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_customer_feedback_type_created ON customer_feedback(feedback_type, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_customer_reply_quality_created ON customer_reply_quality(created_at DESC);

)sql";

// OR IGNORE keeps a persona that already has the id, with whatever name, rules or enabled flag it
// now holds. With 'sales' edited and 'professional' deleted, the count is 2, below 3, so the fill
// runs and inserts 'professional' alone; a deleted built-in persona therefore returns, while a
// disabled one stays disabled.
constexpr std::string_view kCustomerEngineFill = R"sql(
INSERT OR IGNORE INTO customer_personas (id, name, description, tone, rules_json, enabled, created_at, updated_at)
VALUES ('sales', '销售型', '适合售前咨询和成交承接', '主动、亲切、克制推荐',
        '["先回答事实，再给出适度推荐","不夸大承诺"]', 1, datetime('now'), datetime('now'));
INSERT OR IGNORE INTO customer_personas (id, name, description, tone, rules_json, enabled, created_at, updated_at)
VALUES ('professional', '专业型', '适合参数、库存、物流等事实咨询', '准确、简洁、少营销',
        '["只使用已确认的商品和店铺事实","不猜测未知信息"]', 1, datetime('now'), datetime('now'));
INSERT OR IGNORE INTO customer_personas (id, name, description, tone, rules_json, enabled, created_at, updated_at)
VALUES ('after_sales', '售后型', '适合售后、退款、投诉和情绪安抚', '耐心、稳妥、先安抚再处理',
        '["不争辩，不承诺未经核实的结果","高风险事项转人工复核"]', 1, datetime('now'), datetime('now'));
)sql";

// store_customer_profiles starts here with six columns even in a new file; its other five come
// from the third step, whereas ai_role_profile has their like from the start. A store has at most
// one profile, which goes with the store. platform_selector_profiles declares no foreign key, so
// deleting an account does not remove its row.
constexpr std::string_view kCustomerEngineBatchV2 = R"sql(
CREATE TABLE IF NOT EXISTS store_customer_profiles (
  store_id TEXT PRIMARY KEY REFERENCES stores(id) ON DELETE CASCADE,
  service_name TEXT NOT NULL,
  service_style TEXT NOT NULL DEFAULT 'friendly',
  custom_rules_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_store_customer_profiles_style ON store_customer_profiles(service_style, updated_at DESC);

-- 角色设定对所有店铺通用，单独存一行；旧的分店角色数据保持原样不动。
CREATE TABLE IF NOT EXISTS ai_role_profile (
  id TEXT PRIMARY KEY,
  service_name TEXT NOT NULL,
  service_style TEXT NOT NULL DEFAULT 'friendly',
  custom_rules_json TEXT NOT NULL DEFAULT '[]',
  reply_length TEXT NOT NULL DEFAULT 'concise',
  emoji_policy TEXT NOT NULL DEFAULT 'none',
  customer_address TEXT NOT NULL DEFAULT '您',
  service_principles_json TEXT NOT NULL DEFAULT '[]',
  prohibited_promises_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

-- 每个客户/账号的页面适配规则：站点大同小异但细节会不同，适配成功后
-- 记住该账号实际可用的选择器，平台改版时先用它、失败再退回内置规则。
CREATE TABLE IF NOT EXISTS platform_selector_profiles (
  account_id TEXT PRIMARY KEY,
  platform TEXT NOT NULL,
  composer_selectors_json TEXT NOT NULL DEFAULT '[]',
  send_button_selectors_json TEXT NOT NULL DEFAULT '[]',
  source TEXT NOT NULL DEFAULT 'learned',
  last_matched_composer TEXT NOT NULL DEFAULT '',
  last_matched_send TEXT NOT NULL DEFAULT '',
  last_error TEXT NOT NULL DEFAULT '',
  last_error_at TEXT,
  learned_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

)sql";

// Kept apart from the first three personas because their query counts only its own ids: a file
// that already holds those three still gets this one.
constexpr std::string_view kCustomerEngineFillV2 = R"sql(
INSERT OR IGNORE INTO customer_personas (id, name, description, tone, rules_json, enabled, created_at, updated_at)
VALUES ('friendly', '亲切型', '适合多数店铺的自然日常接待', '自然、简短、有温度，不使用固定称呼',
        '["先接住客户当前问题，再给必要信息","不使用亲、宝、老板等固定套话"]', 1, datetime('now'), datetime('now'));
)sql";

// Runs at every start, so a profile never keeps empty principles or promises
// across a start. Blank means empty after trimming white space.
constexpr std::string_view kCustomerEngineBatchV3 = R"sql(
UPDATE store_customer_profiles
SET service_principles_json = '["先理解客户当前问题，再给出可确认的简短答复"]'
WHERE trim(service_principles_json, ' ' || char(9) || char(10) || char(13)) = ''
   OR service_principles_json = '[]';

UPDATE store_customer_profiles
SET prohibited_promises_json = '["不承诺未核实的价格、库存、时效、退款或订单修改结果"]'
WHERE trim(prohibited_promises_json, ' ' || char(9) || char(10) || char(13)) = ''
   OR prohibited_promises_json = '[]';
)sql";

// What each fill above would insert or change, asked first (a read).
constexpr std::string_view kCustomerEngineFillNeeded = R"sql(
SELECT (SELECT COUNT(*) FROM customer_personas WHERE id IN ('sales', 'professional', 'after_sales')) < 3
)sql";

// Answers 1 only when the row is absent. A disabled or edited 'friendly' counts as present and is
// left alone.
constexpr std::string_view kCustomerEngineFillV2Needed = R"sql(
SELECT NOT EXISTS (SELECT 1 FROM customer_personas WHERE id = 'friendly')
)sql";

// Must keep the same conditions as the two updates of kCustomerEngineBatchV3, joined by OR. A
// condition missing here would leave such rows unfilled, and one found only here would start the
// batch for nothing. For a profile with principles '[]' and promises already filled, this answers
// 1, the first update changes the row, the second passes it by, and the next start gets 0.
constexpr std::string_view kCustomerEngineBatchV3Needed = R"sql(
SELECT EXISTS (SELECT 1 FROM store_customer_profiles
               WHERE trim(service_principles_json, ' ' || char(9) || char(10) || char(13)) = ''
                  OR service_principles_json = '[]'
                  OR trim(prohibited_promises_json, ' ' || char(9) || char(10) || char(13)) = ''
                  OR prohibited_promises_json = '[]')
)sql";

}  // namespace

Status ensure_customer_engine_schema(DbConnection& connection) {
  LUMORA_TRY(run_schema_batch(connection, kCustomerEngineBatch));
  // The query reads customer_personas, so the batch above has to come first; on a new file the
  // table would not exist yet.
  LUMORA_TRY(run_schema_batch_when(connection, kCustomerEngineFillNeeded, kCustomerEngineFill));
  // Written last, so a failure above returns early and leaves no marker for unfinished work.
  return write_step_marker(connection, "customer_engine_v1");
}

Status ensure_customer_engine_schema_v2(DbConnection& connection) {
  LUMORA_TRY(run_schema_batch(connection, kCustomerEngineBatchV2));
  LUMORA_TRY(run_schema_batch_when(connection, kCustomerEngineFillV2Needed, kCustomerEngineFillV2));
  return write_step_marker(connection, "customer_engine_v2");
}

// The span points into a static array, so it stays valid for the whole run and callers need not
// copy it.
std::span<const ColumnAddition> store_customer_profile_column_additions() {
  // Each definition repeats the column's name because it is the full text of the column to add.
  // SQLite accepts a NOT NULL column on an existing table only with a default that is not NULL,
  // which is also what the rows already stored then show.
  static constexpr std::array<ColumnAddition, 5> kAdditions = {{
      {"store_customer_profiles", "reply_length", "reply_length TEXT NOT NULL DEFAULT 'concise'"},
      {"store_customer_profiles", "emoji_policy", "emoji_policy TEXT NOT NULL DEFAULT 'none'"},
      {"store_customer_profiles", "customer_address", "customer_address TEXT NOT NULL DEFAULT '您'"},
      {"store_customer_profiles", "service_principles_json",
       "service_principles_json TEXT NOT NULL DEFAULT '[]'"},
      {"store_customer_profiles", "prohibited_promises_json",
       "prohibited_promises_json TEXT NOT NULL DEFAULT '[]'"},
  }};
  return kAdditions;
}

Status ensure_customer_engine_schema_v3(DbConnection& connection) {
  // Comes before the fill, whose query and updates name two of these columns. Rows stored earlier
  // show '[]' in both once the columns exist, so three old profiles all match and are filled in
  // this same run.
  LUMORA_TRY(add_missing_columns(connection, store_customer_profile_column_additions()));
  LUMORA_TRY(run_schema_batch_when(connection, kCustomerEngineBatchV3Needed, kCustomerEngineBatchV3));
  return write_step_marker(connection, "customer_engine_v3");
}

}  // namespace lumora::db
