/*
 * Creates one parent table with two child tables and their indexes in a single batch, then records
 * a marker. The batch runs at every call, whatever the marker says.
 */
#include "db/schema/product_knowledge_tables.h"

#include <string_view>

#include "db/schema/schema_batch.h"

namespace lumora::db {
namespace {

// The cascades work only on a connection with SQLite's foreign_keys setting on; otherwise deleting
// a knowledge row leaves its items and feedback behind. The indexes that begin with knowledge_id
// also spare the cascade a full scan of each child table. item_id has no reference, so feedback
// may name no item and stays when its item is deleted.
constexpr std::string_view kProductKnowledgeBatch = R"sql(
CREATE TABLE IF NOT EXISTS product_knowledge (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT '',
  raw_content TEXT NOT NULL DEFAULT '',
  structured_content_json TEXT NOT NULL DEFAULT '{}',
  knowledge_version INTEGER NOT NULL DEFAULT 1,
  analysis_status TEXT NOT NULL DEFAULT 'needs_analysis',
  human_confirmed INTEGER NOT NULL DEFAULT 0 CHECK (human_confirmed IN (0, 1)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS product_knowledge_items (
  id TEXT PRIMARY KEY,
  knowledge_id TEXT NOT NULL REFERENCES product_knowledge(id) ON DELETE CASCADE,
  item_type TEXT NOT NULL,
  content TEXT NOT NULL,
  confidence REAL NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT 'local_analyzer_v1'
);

CREATE TABLE IF NOT EXISTS product_knowledge_feedback (
  id TEXT PRIMARY KEY,
  knowledge_id TEXT NOT NULL REFERENCES product_knowledge(id) ON DELETE CASCADE,
  item_id TEXT,
  ai_content TEXT NOT NULL DEFAULT '',
  human_content TEXT NOT NULL DEFAULT '',
  feedback_type TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_product_knowledge_product_updated ON product_knowledge(product_id, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_product_knowledge_status_updated ON product_knowledge(analysis_status, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_product_knowledge_items_knowledge ON product_knowledge_items(knowledge_id, item_type);
CREATE INDEX IF NOT EXISTS idx_product_knowledge_feedback_knowledge ON product_knowledge_feedback(knowledge_id, created_at DESC);
)sql";

}  // namespace

Status ensure_product_knowledge_schema(DbConnection& connection) {
  LUMORA_TRY(run_schema_batch(connection, kProductKnowledgeBatch));
  // Reached only when the whole batch succeeded.
  return write_step_marker(connection, "product_knowledge_v1");
}

}  // namespace lumora::db
