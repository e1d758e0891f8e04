/*
 * Builds a group of related tables in five steps, each a batch of idempotent SQL followed by a
 * marker row. The steps do not read their markers: every call runs the batch again, and IF NOT
 * EXISTS makes it a no-op where the objects are present. Columns that came after a table's first
 * text are added separately, because CREATE TABLE IF NOT EXISTS leaves an existing table as it is.
 * The fifth step builds on a table of the fourth, so the steps run in ascending order.
 */
#include "db/schema/product_engine_tables.h"

#include <array>
#include <string_view>

#include "db/schema/schema_batch.h"

namespace lumora::db {
namespace {

// The index on input_hash is not unique, so several tasks may share one input, and the newest of
// them is read first without a sort. result_json starts as the JSON text 'null', not as an SQL
// NULL, so it parses even before a result is stored.
constexpr std::string_view kProductEngineBatchV1 = R"sql(
CREATE TABLE IF NOT EXISTS product_tasks (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL DEFAULT '',
  task_type TEXT NOT NULL,
  status TEXT NOT NULL,
  input_source TEXT NOT NULL DEFAULT '',
  input_hash TEXT NOT NULL DEFAULT '',
  result_json TEXT NOT NULL DEFAULT 'null',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_product_tasks_hash_updated ON product_tasks(input_hash, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_product_tasks_product_updated ON product_tasks(product_id, updated_at DESC);
)sql";

// before_json and after_json have no default: an insert must give both sides of the change or it
// fails.
constexpr std::string_view kProductEngineBatchV2 = R"sql(
CREATE TABLE IF NOT EXISTS product_strategy_feedback (
  id TEXT PRIMARY KEY,
  product_task_id TEXT NOT NULL,
  product_id TEXT NOT NULL DEFAULT '',
  feedback_type TEXT NOT NULL,
  before_json TEXT NOT NULL,
  after_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_product_strategy_feedback_task ON product_strategy_feedback(product_task_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_product_strategy_feedback_product ON product_strategy_feedback(product_id, created_at DESC);
)sql";

// request_id is indexed but not unique, so one request may own several runs. Neither progress nor
// status has a CHECK, so their permitted values are up to the writers.
constexpr std::string_view kProductEngineBatchV3 = R"sql(
CREATE TABLE IF NOT EXISTS product_agent_runs (
  id TEXT PRIMARY KEY,
  request_id TEXT NOT NULL,
  product_task_id TEXT NOT NULL,
  current_agent TEXT NOT NULL,
  status TEXT NOT NULL,
  progress INTEGER NOT NULL DEFAULT 0,
  message TEXT NOT NULL DEFAULT '',
  result_json TEXT NOT NULL DEFAULT '{}',
  error TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS product_agent_feedback (
  id TEXT PRIMARY KEY,
  product_task_id TEXT NOT NULL,
  product_id TEXT NOT NULL DEFAULT '',
  agent_name TEXT NOT NULL,
  field_path TEXT NOT NULL,
  original_json TEXT NOT NULL,
  corrected_json TEXT NOT NULL,
  correction_reason TEXT NOT NULL DEFAULT '',
  product_category TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_product_agent_runs_task ON product_agent_runs(product_task_id, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_product_agent_runs_request ON product_agent_runs(request_id);
CREATE INDEX IF NOT EXISTS idx_product_agent_feedback_task ON product_agent_feedback(product_task_id, created_at DESC);
)sql";

// This is the first form of product_creative_tasks. A column written into this text would be
// missing from files that already have the table; it belongs in creative_task_column_additions,
// which new files pass through as well. source_image may be NULL, unlike product_id, where an
// empty text stands for none.
constexpr std::string_view kProductEngineBatchV4 = R"sql(
CREATE TABLE IF NOT EXISTS product_creative_tasks (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL DEFAULT '',
  source_image TEXT,
  product_facts_json TEXT NOT NULL DEFAULT '[]',
  strategy_plan_json TEXT NOT NULL DEFAULT '{}',
  creative_plan_json TEXT NOT NULL DEFAULT '{}',
  image_tasks_json TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL,
  approval_status TEXT NOT NULL DEFAULT 'PENDING',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS product_creative_feedback (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL,
  product_id TEXT NOT NULL DEFAULT '',
  ai_json TEXT NOT NULL DEFAULT '{}',
  human_json TEXT NOT NULL DEFAULT '{}',
  correction_reason TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS product_image_verifications (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL,
  asset_ref TEXT NOT NULL,
  status TEXT NOT NULL,
  checks_json TEXT NOT NULL DEFAULT '[]',
  issues_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_product_creative_tasks_product_updated ON product_creative_tasks(product_id, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_product_creative_tasks_status_updated ON product_creative_tasks(status, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_product_creative_feedback_task_created ON product_creative_feedback(task_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_product_image_verifications_task_created ON product_image_verifications(task_id, created_at DESC);
)sql";

// Runs after the creative-task columns exist: the store index uses store_id.
constexpr std::string_view kProductEngineBatchV5 = R"sql(
CREATE TABLE IF NOT EXISTS product_creative_decisions (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL,
  stage TEXT NOT NULL,
  reason TEXT NOT NULL,
  evidence_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_product_creative_tasks_store_updated ON product_creative_tasks(store_id, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_product_creative_decisions_task_created ON product_creative_decisions(task_id, created_at DESC);
)sql";

// The definition repeats the column's name because it is the whole column text, while table and
// column serve the look-up. SQLite accepts an added NOT NULL column only with a default that is
// not NULL, hence the ''.
constexpr ColumnAddition kCreativeFeedbackCategory = {
    "product_creative_feedback", "product_category", "product_category TEXT NOT NULL DEFAULT ''"};

// Nullable and without a default, so rows stored before the column read as NULL.
constexpr ColumnAddition kProductTaskSourceRef = {"product_tasks", "source_ref", "source_ref TEXT"};

}  // namespace

Status ensure_product_engine_schema_v1(DbConnection& connection) {
  // A failure returns here, before the marker, so the marker is not written for a batch that
  // stopped halfway.
  LUMORA_TRY(run_schema_batch(connection, kProductEngineBatchV1));
  return write_step_marker(connection, "product_engine_v1");
}

Status ensure_product_engine_schema_v2(DbConnection& connection) {
  LUMORA_TRY(run_schema_batch(connection, kProductEngineBatchV2));
  return write_step_marker(connection, "product_engine_v2");
}

Status ensure_product_engine_schema_v3(DbConnection& connection) {
  LUMORA_TRY(run_schema_batch(connection, kProductEngineBatchV3));
  return write_step_marker(connection, "product_engine_v3");
}

Status ensure_product_engine_schema_v4(DbConnection& connection) {
  LUMORA_TRY(run_schema_batch(connection, kProductEngineBatchV4));
  // The marker speaks for the tables and indexes only. The column after it is checked on its own
  // at each call, so a file that got its marker before the column existed still receives it.
  LUMORA_TRY(write_step_marker(connection, "product_engine_v4"));
  return add_missing_column(connection, kCreativeFeedbackCategory.table,
                            kCreativeFeedbackCategory.column, kCreativeFeedbackCategory.definition);
}

// Add new entries at the end with the array's size raised to match. Each needs to be nullable or
// carry a default, since the table may already hold rows.
std::span<const ColumnAddition> creative_task_column_additions() {
  // Static, because the returned span only points at the array and would dangle if it were a local
  // of the call.
  static constexpr std::array<ColumnAddition, 7> kAdditions = {{
      {"product_creative_tasks", "store_id", "store_id TEXT NOT NULL DEFAULT ''"},
      {"product_creative_tasks", "product_name", "product_name TEXT NOT NULL DEFAULT ''"},
      {"product_creative_tasks", "category", "category TEXT NOT NULL DEFAULT ''"},
      {"product_creative_tasks", "execution_draft_id", "execution_draft_id TEXT"},
      {"product_creative_tasks", "sample_confirmed_at", "sample_confirmed_at TEXT"},
      {"product_creative_tasks", "last_error", "last_error TEXT"},
      {"product_creative_tasks", "product_dna_json", "product_dna_json TEXT NOT NULL DEFAULT '{}'"},
  }};
  return kAdditions;
}

Status ensure_product_engine_schema_v5(DbConnection& connection) {
  // The analysis-task table is created by an earlier step; a file that
  // somehow lacks it skips the column instead of failing the start.
  if (LUMORA_TRY(table_exists(connection, kProductTaskSourceRef.table))) {
    // A skipped column does not hold back the marker below, so product_engine_v5 alone does not
    // prove that source_ref exists.
    LUMORA_TRY(add_missing_column(connection, kProductTaskSourceRef.table,
                                  kProductTaskSourceRef.column, kProductTaskSourceRef.definition));
  }
  // Unlike product_tasks, product_creative_tasks is not looked up first: it must exist from v4,
  // and the batch below fails without it. Columns come before that batch because SQLite refuses an
  // index over a column that is not there yet.
  LUMORA_TRY(add_missing_columns(connection, creative_task_column_additions()));
  LUMORA_TRY(run_schema_batch(connection, kProductEngineBatchV5));
  // Written last, after the columns, the table and the indexes have all succeeded.
  return write_step_marker(connection, "product_engine_v5");
}

}  // namespace lumora::db
