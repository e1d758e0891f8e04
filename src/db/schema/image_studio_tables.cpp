/*
 * Creates image_studio_tasks with its indexes, then tries each later column in a statement of its
 * own, so new and older files take the same path to the current columns.
 */
#include "db/schema/image_studio_tables.h"

#include <array>
#include <string_view>

namespace lumora::db {
namespace {

// store_id declares no foreign key, so tasks outlive their store. The default 'null' is JSON text,
// not SQL NULL, and meets the NOT NULL rule.
constexpr std::string_view kCreateStudioTaskTable = R"sql(
CREATE TABLE IF NOT EXISTS image_studio_tasks (
  id TEXT PRIMARY KEY,
  store_id TEXT NOT NULL,
  product_name TEXT NOT NULL,
  source_image_path TEXT,
  source_image_ref TEXT,
  facts_json TEXT NOT NULL DEFAULT 'null',
  plan_json TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL,
  sample_asset_json TEXT NOT NULL DEFAULT 'null',
  remaining_assets_json TEXT NOT NULL DEFAULT '[]',
  error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_image_studio_tasks_store_updated
ON image_studio_tasks(store_id, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_image_studio_tasks_status_updated
ON image_studio_tasks(status, updated_at DESC);
)sql";

// Append new columns here rather than to the creation text, which an existing table skips.
constexpr std::array<std::string_view, 7> kLaterColumns = {
    "ALTER TABLE image_studio_tasks ADD COLUMN sample_confirmed INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE image_studio_tasks ADD COLUMN source_images_json TEXT NOT NULL DEFAULT '[]'",
    "ALTER TABLE image_studio_tasks ADD COLUMN missing_angles_json TEXT NOT NULL DEFAULT '[]'",
    "ALTER TABLE image_studio_tasks ADD COLUMN platform TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE image_studio_tasks ADD COLUMN counts_json TEXT NOT NULL DEFAULT '{}'",
    "ALTER TABLE image_studio_tasks ADD COLUMN plan_note TEXT",
    "ALTER TABLE image_studio_tasks ADD COLUMN knowledge_json TEXT NOT NULL DEFAULT '{}'",
};

}  // namespace

Status ensure_image_studio_schema(db::DbConnection& connection) {
  // Without the table every addition below would fail unnoticed, so this failure is returned.
  if (auto created = db::run_sql_batch(connection, kCreateStudioTaskTable); !created) {
    return fail(db::db_error_text(created.error()));
  }
  // Run singly so that one failure does not stop the rest: where the first three columns exist,
  // those three fail and the other four are still added.
  for (std::string_view statement : kLaterColumns) {
    // A column that exists fails with a duplicate-column error; that and any
    // other failure here leaves the table as it is and is not reported.
    (void)db::execute_sql_unbound(connection, statement);
  }
  return {};
}

}  // namespace lumora::db
