#include "db/schema/intake_claims_table.h"

#include <string_view>

#include "db/schema/schema_batch.h"

namespace lumora::db {
namespace {

// owner: the process run holding the key; lease_until: when another process
// may take the key over even though that run cannot be shown to have ended
// (offset text, compared as text).
constexpr std::string_view kIntakeClaimsTable = R"sql(
CREATE TABLE IF NOT EXISTS intake_claims (
  idempotency_key TEXT PRIMARY KEY,
  owner TEXT NOT NULL,
  claimed_at TEXT NOT NULL,
  lease_until TEXT NOT NULL
);
)sql";

}  // namespace

Status ensure_intake_claims_table(DbConnection& connection) {
  return run_schema_batch(connection, kIntakeClaimsTable);
}

}  // namespace lumora::db
