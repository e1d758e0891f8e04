#include "db/schema/audit_repeats_table.h"

#include <string_view>

#include "db/schema/schema_batch.h"

namespace lumora::db {
namespace {

// event_id: the audit row the run repeats; detail_sha256: of that row's
// detail text; seen_at: the newest occurrence, written or counted (timestamp
// text, compared as text); repeat_count and first_repeat_at: the repeats
// counted since the last row written for the run, none while zero.
constexpr std::string_view kAuditRepeatsTable = R"sql(
CREATE TABLE IF NOT EXISTS audit_repeats (
  action TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  event_id INTEGER NOT NULL,
  detail_sha256 TEXT NOT NULL,
  seen_at TEXT NOT NULL,
  repeat_count INTEGER NOT NULL DEFAULT 0,
  first_repeat_at TEXT,
  PRIMARY KEY (action, entity_type, entity_id)
);
CREATE INDEX IF NOT EXISTS idx_audit_repeats_seen ON audit_repeats(seen_at);
)sql";

}  // namespace

Status ensure_audit_repeats_table(DbConnection& connection) {
  return run_schema_batch(connection, kAuditRepeatsTable);
}

}  // namespace lumora::db
