// The ERP connection commands: set up the local fixture connection, create
// or edit any connection, test one, synchronise one or the current one, and
// switch automatic listing. Each opens its own connection, does its work,
// records its audit event and answers with the snapshot built on that
// connection, or with the operation's error text.
//
// API keys are held only in the application state's memory, never in the
// database, a file, an audit detail or an error text.
//
// Thread-safety: nothing shared but the application state (its ERP key map
// is locked only while one entry is read or set, never during the test's
// HTTP exchange); any command thread.
#pragma once

#include <string>

#include "command/program_answers.h"
#include "common/result.h"
#include "operations/operations_inputs.h"
#include "operations/operations_snapshot.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::operations {

// The id of the connection that configure_erp writes.
inline constexpr std::string_view kLocalErpConnectionId = "erp-local-main";

// Writes the local fixture connection (automatic listing off, last error
// cleared; an existing row keeps its status, times and creation time).
Result<OperationsSnapshot> configure_erp(command::CommandContext& context, OperationsErpInput input);

// Creates (status DISCONNECTED) or edits a connection; an edit keeps the
// row's status, times, last error, cursor and creation time.
Result<command::SnapshotAnswer> upsert_erp_connection(command::CommandContext& context, UpsertErpConnectionInput input);

// Tests a connection, enabled or not, and records the outcome on it (a
// failed test is an answer, not an error).
Result<command::SnapshotAnswer> test_erp_connection(command::CommandContext& context, std::string connection_id);

Result<command::SnapshotAnswer> sync_erp_connection(command::CommandContext& context, std::string connection_id);
Result<OperationsSnapshot> sync_erp(command::CommandContext& context);
Result<OperationsSnapshot> set_erp_auto_listing(command::CommandContext& context, bool enabled);

}  // namespace lumora::operations
