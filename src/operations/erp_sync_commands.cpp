// The synchronisation and automatic-listing commands (declared with the
// other ERP commands in erp_commands.h).
#include "app/app_state.h"
#include "app/command_dispatcher.h"
#include "db/connection.h"
#include "operations/erp_commands.h"
#include "operations/erp_sync.h"

namespace lumora::operations {

Result<app::AppSnapshot> sync_erp_connection(app::CommandContext& context, std::string connection_id) {
  app::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  LUMORA_TRY(run_erp_sync(connection, connection_id));
  return app::build_app_snapshot(state, connection);
}

Result<OperationsSnapshot> sync_erp(app::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  LUMORA_TRY(sync_current_erp_connection(connection));
  return load_operations_snapshot(connection);
}

Result<OperationsSnapshot> set_erp_auto_listing(app::CommandContext& context, bool enabled) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  LUMORA_TRY(set_current_erp_auto_listing(connection, enabled));
  return load_operations_snapshot(connection);
}

}  // namespace lumora::operations
