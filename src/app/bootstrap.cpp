/*
 * Opens the database, records the event and builds the snapshot on the same connection; a failed
 * open or audit write returns its error before any snapshot is built.
 */
#include "app/bootstrap.h"

#include "command/app_state.h"
#include "db/audit_writer.h"

namespace lumora::app {

Result<AppSnapshot> bootstrap(command::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  LUMORA_TRY(db::write_audit_event(connection, "app.bootstrap", "system", "kestrelon",
                               json::Value::object({{"storage", "LOCAL_SQLITE"}})));
  return build_app_snapshot(context.state(), connection);
}

}  // namespace lumora::app
