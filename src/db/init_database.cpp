#include "db/init_database.h"

#include <system_error>

#include "common/system_error.h"
#include "db/column_migration.h"
#include "db/data_steps.h"
#include "db/read_only_pass.h"
#include "db/recovery/database_check.h"
#include "db/recovery/recovery_restore.h"
#include "db/transaction_writes.h"
#include "db/schema/audit_repeats_table.h"
#include "db/schema/base_batch.h"
#include "db/schema/cascade_indexes.h"
#include "db/schema/conversation_changes.h"
#include "db/schema/conversation_index.h"
#include "db/schema/customer_engine_tables.h"
#include "db/schema/image_studio_tables.h"
#include "db/schema/intake_claims_table.h"
#include "db/schema/list_item_changes.h"
#include "db/schema/listing_draft_changes.h"
#include "db/schema/manual_reply_intents_table.h"
#include "db/schema/platform_buyer_marks_table.h"
#include "db/schema/run_marks_table.h"
#include "db/schema/settings_threshold_carry.h"
#include "db/schema/lookup_indexes.h"
#include "db/schema/outbox_waiting_indexes.h"
#include "db/schema/product_engine_tables.h"
#include "db/schema/product_knowledge_tables.h"
#include "db/schema/schema_batch.h"
#include "db/schema/snapshot_indexes.h"
#include "db/schema/snapshot_revisions.h"
#include "db/schema/store_purge_tables.h"
#include "db/schema/task_tables.h"

namespace lumora::db {
namespace {

Status create_parent_folder(const std::filesystem::path& database_path) {
  const std::filesystem::path folder = database_path.parent_path();
  if (folder.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error_code_text(error));
  return {};
}

}  // namespace

Status init_schema(DbConnection& connection) {
  LUMORA_TRY(run_schema_batch(connection, base_batch_sql()));
  const bool carry_threshold = LUMORA_TRY(settings_threshold_to_carry(connection));
  LUMORA_TRY(add_missing_columns(connection, base_column_additions()));
  if (carry_threshold) LUMORA_TRY(carry_settings_threshold(connection));

  LUMORA_TRY(run_foundation_batch(connection));
  LUMORA_TRY(run_execution_engine_batch(connection));
  LUMORA_TRY(add_missing_columns(connection, receipt_column_additions()));
  LUMORA_TRY(add_missing_columns(connection, adapter_column_additions()));
  LUMORA_TRY(run_platform_adapter_batch(connection));
  LUMORA_TRY(ensure_outbox_waiting_indexes(connection));

  LUMORA_TRY(ensure_runtime_supervisor_schema(connection));
  LUMORA_TRY(ensure_customer_engine_schema(connection));
  LUMORA_TRY(ensure_customer_engine_schema_v2(connection));
  LUMORA_TRY(ensure_customer_engine_schema_v3(connection));
  LUMORA_TRY(ensure_product_knowledge_schema(connection));
  LUMORA_TRY(ensure_product_engine_schema_v1(connection));
  LUMORA_TRY(ensure_product_engine_schema_v2(connection));
  LUMORA_TRY(ensure_product_engine_schema_v3(connection));
  LUMORA_TRY(ensure_product_engine_schema_v4(connection));
  LUMORA_TRY(ensure_product_engine_schema_v5(connection));
  LUMORA_TRY(ensure_image_studio_schema(connection));
  LUMORA_TRY(ensure_intake_claims_table(connection));
  LUMORA_TRY(ensure_run_marks_table(connection));
  LUMORA_TRY(ensure_audit_repeats_table(connection));
  LUMORA_TRY(ensure_manual_reply_intents_table(connection));
  LUMORA_TRY(ensure_platform_buyer_marks_table(connection));

  // Last: on older files the indexed columns only exist after the base
  // column additions.
  LUMORA_TRY(ensure_conversation_platform_index(connection));
  LUMORA_TRY(ensure_snapshot_indexes(connection));
  LUMORA_TRY(ensure_cascade_indexes(connection));
  LUMORA_TRY(ensure_lookup_indexes(connection));
  LUMORA_TRY(ensure_store_purge_tables(connection));
  // After every column addition: the update triggers name each column of
  // their table as it stands now. The change feed's triggers come after the
  // counters they move.
  LUMORA_TRY(ensure_snapshot_revisions(connection));
  LUMORA_TRY(ensure_conversation_changes(connection));
  LUMORA_TRY(ensure_list_item_changes(connection));
  return ensure_listing_draft_changes(connection);
}

Status init_database(const std::filesystem::path& database_path) {
  LUMORA_TRY(open_current_database(database_path));
  return {};
}

Result<DbConnection> open_current_database(const std::filesystem::path& database_path) {
  LUMORA_TRY(create_parent_folder(database_path));
  // A new file is one page and no table, with no lock of SQLite's on it,
  // from the journal mode written at the opening until the first read: a
  // start beside this one would take it for a leftover and move it aside.
  auto creating = LUMORA_TRY(lock_while_database_is_new(database_path));
  // Asked before the opening, which already writes (the journal mode).
  if (is_other_programs_database(database_path)) return fail(std::string(kOtherProgramsDatabaseText));
  DbConnection connection = LUMORA_TRY(open_database(database_path));
  const auto set_up = [&]() -> Status {
    LUMORA_TRY(init_schema(connection));
    // The data steps on this same connection: the seeds with the start-up
    // repairs, the store id counter, the built-in AI providers, the default
    // prompts and the media model defaults.
    return run_data_steps(connection);
  };
  // Every step first only reads: on a current file each finds nothing to
  // do, and the start never asks for the write lock, so it opens the home
  // at once while another process (the program beside lumora-invoke) is
  // writing it, and opens a home it may only read.
  const bool current = ran_without_writing(connection, set_up);
  creating.reset();
  if (current) return connection;
  // Something to write: one immediate transaction for the whole. The
  // program and lumora-invoke open one home at once, and each start then
  // takes the write lock once and waits its turn for it, instead of taking
  // it for every statement and meeting the other process's half-done start
  // between them. A start that fails leaves the file as it found it.
  LUMORA_TRY(write_in_one_transaction(connection, set_up));
  return connection;
}

}  // namespace lumora::db
