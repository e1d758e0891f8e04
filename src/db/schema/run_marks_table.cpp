#include "db/schema/run_marks_table.h"

#include <string_view>

#include "db/schema/schema_batch.h"

namespace lumora::db {
namespace {

// subject: what is running ("creative:<task id>"); owner: the process run
// that started it; started_at: offset text.
constexpr std::string_view kRunMarksTable = R"sql(
CREATE TABLE IF NOT EXISTS run_marks (
  subject TEXT PRIMARY KEY,
  owner TEXT NOT NULL,
  started_at TEXT NOT NULL
);
)sql";

}  // namespace

Status ensure_run_marks_table(DbConnection& connection) { return run_schema_batch(connection, kRunMarksTable); }

}  // namespace lumora::db
