#include "db/schema/outbox_waiting_indexes.h"

#include <string_view>

#include "db/schema/schema_batch.h"

namespace lumora::db {
namespace {

constexpr std::string_view kCaseTriggerPresent =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'outbox_commands_status_case_insert'";

// Rows from before the triggers: lower-cased once, before the triggers keep
// every later write so.
constexpr std::string_view kLowerCaseStatuses = R"sql(
UPDATE outbox_commands SET status = lower(status) WHERE status <> lower(status);
CREATE TRIGGER IF NOT EXISTS outbox_commands_status_case_insert AFTER INSERT ON outbox_commands
WHEN new.status <> lower(new.status)
BEGIN UPDATE outbox_commands SET status = lower(new.status) WHERE rowid = new.rowid; END;
CREATE TRIGGER IF NOT EXISTS outbox_commands_status_case_update AFTER UPDATE OF status ON outbox_commands
WHEN new.status <> lower(new.status)
BEGIN UPDATE outbox_commands SET status = lower(new.status) WHERE rowid = new.rowid; END;
)sql";

// Each WHERE must stay exactly the pass's own, or SQLite will not use the
// index for it. The receipts' command_id is an added column: this runs after
// the column additions.
constexpr std::string_view kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_outbox_pending ON outbox_commands(status, created_at, id) WHERE status = 'pending';
CREATE INDEX IF NOT EXISTS idx_outbox_claimed ON outbox_commands(status, created_at, id) WHERE status = 'claimed';
CREATE INDEX IF NOT EXISTS idx_receipts_command ON execution_receipts(command_id);
)sql";

}  // namespace

Status ensure_outbox_waiting_indexes(DbConnection& connection) {
  auto present = LUMORA_TRY(query_count(connection, kCaseTriggerPresent));
  if (present == 0) LUMORA_TRY(run_schema_batch(connection, kLowerCaseStatuses));
  return run_schema_batch(connection, kIndexes);
}

}  // namespace lumora::db
