#include "db/schema/schema_batch.h"

namespace lumora::db {

Status run_schema_batch(DbConnection& connection, std::string_view sql) {
  auto ran = run_sql_batch(connection, sql);
  if (!ran) return fail(db_error_text(ran.error()));
  return {};
}

}  // namespace lumora::db
