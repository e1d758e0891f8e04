// The synchronisation and automatic-listing commands (declared with the
// other ERP commands in erp_commands.h).
#include "command/app_state.h"
#include "command/command_context.h"
#include "db/connection.h"
#include "operations/erp_commands.h"
#include "operations/erp_sync.h"

namespace lumora::operations {

// The id is passed on unchecked, as run_erp_sync refuses an unknown or disabled one. A recorded
// remote refusal still answers with a snapshot.
Result<command::SnapshotAnswer> sync_erp_connection(command::CommandContext& context, std::string connection_id) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(run_erp_sync(connection, connection_id));
  // The connection is moved away here, so nothing may use it afterwards.
  return command::answer_with_app_snapshot(std::move(connection));
}

// The snapshot is loaded after the synchronisation has committed, on the same connection, so it
// shows the new status, including ERROR for a refused remote.
Result<OperationsSnapshot> sync_erp(command::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  LUMORA_TRY(sync_current_erp_connection(connection));
  return load_operations_snapshot(connection);
}

Result<OperationsSnapshot> set_erp_auto_listing(command::CommandContext& context, bool enabled) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  LUMORA_TRY(set_current_erp_auto_listing(connection, enabled));
  return load_operations_snapshot(connection);
}

}  // namespace lumora::operations
