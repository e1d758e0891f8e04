/*
 * Opens the application database, writes one audit event and then loads the operations snapshot on
 * the same connection; a failed open or audit write returns its error before anything is loaded.
 */
#include "operations/bootstrap_operations.h"

#include "command/command_context.h"
#include "common/json/json.h"
#include "db/audit_writer.h"
#include "db/connection.h"

namespace lumora::operations {

Result<OperationsSnapshot> bootstrap_operations(command::CommandContext& context) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(context.paths().database_path));
  json::Object detail;
  detail["storage"] = json::Value("LOCAL_SQLITE");
  LUMORA_TRY(db::write_audit_event(connection, "operations.bootstrap", "operations", "kestrelon",
                                   json::Value(std::move(detail))));
  return load_operations_snapshot(connection);
}

}  // namespace lumora::operations
