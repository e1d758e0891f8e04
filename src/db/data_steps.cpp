/*
 * Chains the seeding and repair steps on one connection without opening a transaction;
 * open_current_database may run the chain twice in one start, first only reading, so each step
 * must check before writing.
 */
#include "db/data_steps.h"

#include "db/seed/builtin_providers.h"
#include "db/seed/default_prompts.h"
#include "db/seed/media_model_defaults.h"
#include "db/seed/seed_database.h"
#include "db/seed/settings_row_repair.h"
#include "db/seed/store_id_sequence.h"

namespace lumora::db {

Status run_data_steps(DbConnection& connection) {
  LUMORA_TRY(seed_database(connection));
  LUMORA_TRY(repair_settings_row(connection));
  LUMORA_TRY(sync_store_id_sequence(connection));
  LUMORA_TRY(seed_builtin_providers(connection));
  LUMORA_TRY(migrate_default_prompts(connection));
  return migrate_media_model_defaults(connection);
}

}  // namespace lumora::db
