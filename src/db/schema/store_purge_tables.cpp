#include "db/schema/store_purge_tables.h"

#include <string_view>

#include "db/schema/schema_batch.h"

namespace lumora::db {
namespace {

// removed_at: when the removal committed, for whoever looks at a purge that
// has waited long. store_purge_files: the drafts and studio tasks whose rows
// the removal, the purge or a draft's deletion deleted and whose picture folders go after them
// ("listing_draft" or "image_studio_task", and the id), a studio task's
// creation until its row is stored (its photo copies' folder goes should it
// never be), and the removed
// accounts' browser profiles whose folders go after them ("login_profile",
// and the profile id). The indexes let each small deleting transaction find the
// next rows of one store without walking whole tables.
constexpr std::string_view kStorePurgeTables = R"sql(
CREATE TABLE IF NOT EXISTS store_purges (
  store_id TEXT PRIMARY KEY,
  removed_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS store_purge_accounts (
  store_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  PRIMARY KEY (store_id, account_id)
);
CREATE TABLE IF NOT EXISTS store_purge_files (
  kind TEXT NOT NULL,
  item_id TEXT NOT NULL,
  PRIMARY KEY (kind, item_id)
);
CREATE INDEX IF NOT EXISTS idx_conversations_store ON conversations(store_id);
CREATE INDEX IF NOT EXISTS idx_tasks_store ON tasks(store_id);
CREATE INDEX IF NOT EXISTS idx_tasks_account ON tasks(account_id);
)sql";

}  // namespace

Status ensure_store_purge_tables(DbConnection& connection) {
  return run_schema_batch(connection, kStorePurgeTables);
}

}  // namespace lumora::db
