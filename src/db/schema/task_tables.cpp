/*
 * Builds the task, execution and runtime tables in steps that share one shape: a CREATE batch, a
 * fill that runs only when a read finds something to fill, then a step marker, with a return at
 * the first failure. The steps lean on each other. The foundation's tables must exist before
 * columns are added to them, and the adapter batch indexes and fills those added columns, so it
 * comes after both. The two column functions only describe the additions; nothing here applies
 * them.
 */
#include "db/schema/task_tables.h"

#include <array>
#include <string_view>

#include "db/schema/schema_batch.h"

namespace lumora::db {
namespace {

// Added columns of these tables are not in the CREATE texts: every file, new
// or old, receives them from the column additions, so they always follow the
// created columns.
constexpr std::string_view kFoundationBatch = R"sql(
CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  store_id TEXT,
  account_id TEXT,
  task_type TEXT NOT NULL,
  source TEXT NOT NULL,
  payload_json TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS task_events (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  event_type TEXT NOT NULL,
  message TEXT NOT NULL DEFAULT '',
  payload_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS inbox_messages (
  id TEXT PRIMARY KEY,
  platform TEXT NOT NULL,
  external_message_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  payload_hash TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'received',
  created_at TEXT NOT NULL,
  UNIQUE(platform, account_id, external_message_id)
);

CREATE TABLE IF NOT EXISTS outbox_commands (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  command_type TEXT NOT NULL,
  payload_json TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL DEFAULT 'pending',
  retry_count INTEGER NOT NULL DEFAULT 0 CHECK (retry_count >= 0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS execution_receipts (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  executor TEXT NOT NULL,
  status TEXT NOT NULL,
  message TEXT NOT NULL DEFAULT '',
  platform_reference TEXT,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS account_profiles (
  id TEXT PRIMARY KEY,
  platform TEXT NOT NULL,
  store_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  session_profile TEXT NOT NULL DEFAULT '',
  login_state TEXT NOT NULL DEFAULT 'UNKNOWN',
  health_state TEXT NOT NULL DEFAULT 'UNKNOWN',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_tasks_scope_status ON tasks(tenant_id, device_id, store_id, account_id, status, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_task_events_task_created ON task_events(task_id, created_at ASC);
CREATE INDEX IF NOT EXISTS idx_inbox_account_created ON inbox_messages(account_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_outbox_status_created ON outbox_commands(status, created_at ASC);
CREATE INDEX IF NOT EXISTS idx_receipts_task_created ON execution_receipts(task_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_account_profiles_store ON account_profiles(store_id, platform, health_state);
)sql";

// The account's id becomes both the profile's id and its account_id, and NOT EXISTS matches on the
// former. session_profile takes profile_path unless that is empty: a path of '' with a profile_id
// of 'p7' gives 'p7'. The login and health states are starting values, copied once; a later change
// of the account does not reach the profile through this statement.
constexpr std::string_view kFoundationFill = R"sql(
-- Accounts that are new since the last start get their execution-side
-- profile; existing profiles are left as they are.
INSERT OR IGNORE INTO account_profiles (
  id, platform, store_id, account_id, session_profile, login_state, health_state,
  created_at, updated_at
)
SELECT
  pa.id, pa.platform, pa.store_id, pa.id,
  CASE WHEN pa.profile_path <> '' THEN pa.profile_path ELSE pa.profile_id END,
  pa.login_status, pa.adapter_state, pa.created_at, pa.updated_at
FROM platform_accounts pa
WHERE NOT EXISTS (SELECT 1 FROM account_profiles ap WHERE ap.id = pa.id);
)sql";

// The primary key admits one row per lock_key, so a key has one owner at a time. The table stands
// apart from kExecutionEngineRest because that batch indexes expires_at and needs the table to
// exist.
constexpr std::string_view kExecutionLocksTable = R"sql(
CREATE TABLE IF NOT EXISTS execution_locks (
  lock_key TEXT PRIMARY KEY,
  owner TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

// Created by the execution-engine batch and, for files that lack it, again by
// the runtime supervisor's step.
constexpr std::string_view kRuntimeStateTable = R"sql(
CREATE TABLE IF NOT EXISTS runtime_state (
  id TEXT PRIMARY KEY,
  component TEXT NOT NULL,
  status TEXT NOT NULL,
  last_heartbeat TEXT,
  last_error TEXT,
  updated_at TEXT NOT NULL
);
)sql";

// With foreign keys enforced on the connection, deleting a task removes its log rows directly, and
// deleting a single command removes just that command's rows.
constexpr std::string_view kExecutionEngineRest = R"sql(
CREATE TABLE IF NOT EXISTS outbox_execution_logs (
  id TEXT PRIMARY KEY,
  command_id TEXT NOT NULL REFERENCES outbox_commands(id) ON DELETE CASCADE,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  owner TEXT NOT NULL,
  status TEXT NOT NULL,
  message TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_execution_locks_expiry ON execution_locks(expires_at);
CREATE INDEX IF NOT EXISTS idx_outbox_execution_logs_command_created ON outbox_execution_logs(command_id, created_at ASC);
CREATE INDEX IF NOT EXISTS idx_outbox_execution_logs_status_created ON outbox_execution_logs(status, created_at DESC);
)sql";

// OR IGNORE leaves a row that already has the id untouched, so a status, heartbeat or error
// recorded earlier survives the next start. 'ready' and the NULLs are only the values of a first
// insert; datetime('now') is in UTC.
constexpr std::string_view kExecutionEngineFill = R"sql(
INSERT OR IGNORE INTO runtime_state (id, component, status, last_heartbeat, last_error, updated_at)
VALUES ('execution-engine', 'execution_engine', 'ready', NULL, NULL, datetime('now'));
INSERT OR IGNORE INTO runtime_state (id, component, status, last_heartbeat, last_error, updated_at)
VALUES ('outbox-worker', 'outbox_worker', 'ready', NULL, NULL, datetime('now'));
)sql";

// Each of these indexes names a column that the CREATE TABLE texts lack: last_verified_at in the
// first, platform_id and adapter_name in the other two. SQLite rejects an index on an unknown
// column, so adapter_column_additions must have been applied before this runs.
constexpr std::string_view kPlatformAdapterBatch = R"sql(
CREATE INDEX IF NOT EXISTS idx_account_profiles_platform_health ON account_profiles(platform, health_state, last_verified_at);
CREATE INDEX IF NOT EXISTS idx_outbox_platform_adapter ON outbox_commands(platform_id, adapter_name, status, created_at);
CREATE INDEX IF NOT EXISTS idx_receipts_platform_adapter ON execution_receipts(platform_id, adapter_name, created_at DESC);
)sql";

// A row is picked when either column is empty, so each CASE must keep a value that is already
// there. With account_name 'Shop', session_ref '' and session_profile 'p7', the name stays 'Shop'
// and session_ref becomes 'p7'.
constexpr std::string_view kPlatformAdapterFill = R"sql(
UPDATE account_profiles
SET account_name = CASE WHEN account_name = '' THEN account_id ELSE account_name END,
    session_ref = CASE WHEN session_ref = '' THEN session_profile ELSE session_ref END
WHERE account_name = '' OR session_ref = '';
)sql";

// The first index is on runtime_state, which this batch does not create, so kRuntimeStateTable has
// to run before it.
constexpr std::string_view kRuntimeSupervisorRest = R"sql(
CREATE TABLE IF NOT EXISTS task_runtime_logs (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  event_type TEXT NOT NULL,
  message TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_runtime_state_component ON runtime_state(component, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_task_runtime_logs_task_created ON task_runtime_logs(task_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_task_runtime_logs_event_created ON task_runtime_logs(event_type, created_at DESC);
)sql";

// As with the execution-engine rows, an existing 'runtime-supervisor' row keeps its recorded
// state.
constexpr std::string_view kRuntimeSupervisorFill = R"sql(
INSERT OR IGNORE INTO runtime_state (id, component, status, last_heartbeat, last_error, updated_at)
VALUES ('runtime-supervisor', 'runtime_supervisor', 'ready', NULL, NULL, datetime('now'));
)sql";

// What each fill above would insert or change, asked first (a read).
constexpr std::string_view kFoundationFillNeeded = R"sql(
SELECT EXISTS (SELECT 1 FROM platform_accounts pa
               WHERE NOT EXISTS (SELECT 1 FROM account_profiles ap WHERE ap.id = pa.id))
)sql";

// Yields 1 when at least one of the two rows is absent. With only 'execution-engine' stored it is
// 0 OR 1, so the fill runs and adds just 'outbox-worker'. The ids must match those in
// kExecutionEngineFill.
constexpr std::string_view kExecutionEngineFillNeeded = R"sql(
SELECT NOT EXISTS (SELECT 1 FROM runtime_state WHERE id = 'execution-engine')
    OR NOT EXISTS (SELECT 1 FROM runtime_state WHERE id = 'outbox-worker')
)sql";

// This is the WHERE of kPlatformAdapterFill. The two have to change together, or rows the fill
// would alter could go unnoticed.
constexpr std::string_view kPlatformAdapterFillNeeded = R"sql(
SELECT EXISTS (SELECT 1 FROM account_profiles WHERE account_name = '' OR session_ref = '')
)sql";

// Must name the same id as kRuntimeSupervisorFill; with another id the answer would no longer
// follow the row that is inserted.
constexpr std::string_view kRuntimeSupervisorFillNeeded = R"sql(
SELECT NOT EXISTS (SELECT 1 FROM runtime_state WHERE id = 'runtime-supervisor')
)sql";

}  // namespace

Status run_foundation_batch(DbConnection& connection) {
  LUMORA_TRY(run_schema_batch(connection, kFoundationBatch));
  // Both the check and the fill read platform_accounts, which the batch above does not create;
  // without that table this step returns an error.
  LUMORA_TRY(run_schema_batch_when(connection, kFoundationFillNeeded, kFoundationFill));
  // The marker is written last, so a run that fails in the tables or the fill returns before
  // recording the step.
  return write_step_marker(connection, "foundation_layer_v1");
}

Status run_execution_engine_batch(DbConnection& connection) {
  LUMORA_TRY(run_schema_batch(connection, kExecutionLocksTable));
  LUMORA_TRY(run_schema_batch(connection, kRuntimeStateTable));
  // Comes after the execution_locks table because it indexes it, and its foreign keys point at
  // tasks and outbox_commands from the foundation batch.
  LUMORA_TRY(run_schema_batch(connection, kExecutionEngineRest));
  LUMORA_TRY(run_schema_batch_when(connection, kExecutionEngineFillNeeded, kExecutionEngineFill));
  return write_step_marker(connection, "execution_engine_v1");
}

std::span<const ColumnAddition> receipt_column_additions() {
  // Static storage keeps the returned span valid after the function ends. SQLite adds a NOT NULL
  // column only with a non-null default, hence the empty strings; external_id may be NULL, and is
  // NULL in rows stored before the column came.
  static constexpr std::array<ColumnAddition, 4> kAdditions = {{
      {"execution_receipts", "command_id", "command_id TEXT NOT NULL DEFAULT ''"},
      {"execution_receipts", "platform", "platform TEXT NOT NULL DEFAULT ''"},
      {"execution_receipts", "account_id", "account_id TEXT NOT NULL DEFAULT ''"},
      {"execution_receipts", "external_id", "external_id TEXT"},
  }};
  return kAdditions;
}

std::span<const ColumnAddition> adapter_column_additions() {
  // The '' defaults of account_name and session_ref are what kPlatformAdapterFill looks for, so
  // changing them would stop existing profiles from being filled. Rows already in outbox_commands
  // and execution_receipts read 'simulated' as their adapter_name once the column is added.
  static constexpr std::array<ColumnAddition, 7> kAdditions = {{
      {"account_profiles", "account_name", "account_name TEXT NOT NULL DEFAULT ''"},
      {"account_profiles", "session_ref", "session_ref TEXT NOT NULL DEFAULT ''"},
      {"account_profiles", "last_verified_at", "last_verified_at TEXT"},
      {"outbox_commands", "platform_id", "platform_id TEXT NOT NULL DEFAULT ''"},
      {"outbox_commands", "adapter_name", "adapter_name TEXT NOT NULL DEFAULT 'simulated'"},
      {"execution_receipts", "platform_id", "platform_id TEXT NOT NULL DEFAULT ''"},
      {"execution_receipts", "adapter_name", "adapter_name TEXT NOT NULL DEFAULT 'simulated'"},
  }};
  return kAdditions;
}

Status run_platform_adapter_batch(DbConnection& connection) {
  // Indexes before the fill: if a column is missing, the step already fails here and no profile is
  // changed.
  LUMORA_TRY(run_schema_batch(connection, kPlatformAdapterBatch));
  LUMORA_TRY(run_schema_batch_when(connection, kPlatformAdapterFillNeeded, kPlatformAdapterFill));
  return write_step_marker(connection, "platform_adapter_v1");
}

Status ensure_runtime_supervisor_schema(DbConnection& connection) {
  // Does nothing when the execution-engine batch has already created the table, and lets this step
  // work on a file where it has not.
  LUMORA_TRY(run_schema_batch(connection, kRuntimeStateTable));
  LUMORA_TRY(run_schema_batch(connection, kRuntimeSupervisorRest));
  LUMORA_TRY(run_schema_batch_when(connection, kRuntimeSupervisorFillNeeded, kRuntimeSupervisorFill));
  return write_step_marker(connection, "runtime_supervisor_v1");
}

}  // namespace lumora::db
