// The data steps of the database set-up, run after the schema steps on the
// same start-up connection: the seeds with the start-up repairs (the
// settings row's among them), the store id counter, the built-in AI
// providers, the default prompts and the media model defaults. Each runs at every start and changes nothing the second
// time. Runs on the set-up thread before anything else uses the file.
#pragma once

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// Runs seed_database, repair_settings_row, sync_store_id_sequence,
// seed_builtin_providers, migrate_default_prompts and
// migrate_media_model_defaults in this order.
// The first failure ends the run with its text unchanged; what ran before it
// stays. Otherwise the result is that of migrate_media_model_defaults.
Status run_data_steps(DbConnection& connection);

}  // namespace lumora::db
