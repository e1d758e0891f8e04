// Schema steps of the task, execution and runtime tables: the foundation
// batch (tasks, task_events, inbox_messages, outbox_commands,
// execution_receipts, account_profiles), the execution-engine batch
// (execution_locks, runtime_state, outbox_execution_logs), the receipt and
// adapter column additions, the platform-adapter batch and the runtime
// supervisor's schema (task_runtime_logs).
//
// Each step runs on the caller's connection (one thread at a time), is
// harmless when repeated and returns SQLite's error text on failure.
#pragma once

#include <span>

#include "common/result.h"
#include "db/column_migration.h"
#include "db/connection.h"

namespace lumora::db {

// Tables and indexes of the foundation layer, then an account_profiles row
// for every platform account that has none; marker foundation_layer_v1.
Status run_foundation_batch(DbConnection& connection);

// Execution locks, runtime state and outbox logs with their indexes, the
// 'execution-engine' and 'outbox-worker' runtime rows; marker
// execution_engine_v1.
Status run_execution_engine_batch(DbConnection& connection);

// command_id, platform, account_id, external_id of execution_receipts.
std::span<const ColumnAddition> receipt_column_additions();

// account_name, session_ref, last_verified_at of account_profiles, and
// platform_id, adapter_name of outbox_commands and execution_receipts.
std::span<const ColumnAddition> adapter_column_additions();

// Indexes over the adapter columns and the filling of empty account names
// and session references; marker platform_adapter_v1.
Status run_platform_adapter_batch(DbConnection& connection);

// runtime_state (when missing), task_runtime_logs, their indexes and the
// 'runtime-supervisor' runtime row; marker runtime_supervisor_v1.
Status ensure_runtime_supervisor_schema(DbConnection& connection);

}  // namespace lumora::db
