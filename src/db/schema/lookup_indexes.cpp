#include "db/schema/lookup_indexes.h"

namespace lumora::db {

Status ensure_lookup_indexes(DbConnection& connection) {
  // The expressions must stay exactly the ones the lookups compare,
  // trim(title) and the two of the header, or SQLite will not use the index
  // for them. Without the second, a year of a channel's tasks is read and
  // its payloads parsed once per listed row and cycle.
  auto done = run_sql_batch(connection,
                            "CREATE INDEX IF NOT EXISTS idx_products_store_title ON products(store_id, trim(title));\n"
                            "CREATE INDEX IF NOT EXISTS idx_workflow_tasks_channel_order ON workflow_tasks(account_id, "
                            "(" LUMORA_TASK_APPROVAL_CHANNEL_SQL "), (" LUMORA_TASK_APPROVAL_ORDER_SQL "));\n"
                            // The model centre's view (and the customer-reply route read from
                            // it) finds each profile's calls by the profile they name, and
                            // the older calls that name none under the NULL key, newest
                            // last: without it every count and last call of every profile
                            // reads all the calls. The index on LOWER(provider) it replaces
                            // found a relay's calls among every call of its protocol (the
                            // text the gateway writes), so it no longer helped.
                            "DROP INDEX IF EXISTS idx_ai_model_calls_provider_folded;\n"
                            "CREATE INDEX IF NOT EXISTS idx_ai_model_calls_profile ON "
                            "ai_model_call_records(provider_profile_id, created_at);\n");
  if (!done) return fail(db_error_text(done.error()));
  return {};
}

}  // namespace lumora::db
