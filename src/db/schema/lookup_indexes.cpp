#include "db/schema/lookup_indexes.h"

namespace lumora::db {

Status ensure_lookup_indexes(DbConnection& connection) {
  // The expression must stay exactly the one the title lookup compares,
  // trim(title), or SQLite will not use the index for it.
  auto done = run_sql_batch(connection, R"sql(
CREATE INDEX IF NOT EXISTS idx_products_store_title ON products(store_id, trim(title));
)sql");
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
