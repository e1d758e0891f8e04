#include "runtime/supervisor_command.h"

#include "command/app_state.h"
#include "runtime/service_status_report.h"
#include "runtime/supervisor.h"

namespace lumora::runtime {

Result<command::RawJson> get_runtime_supervisor(command::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  return command::RawJson{LUMORA_TRY(
      get_runtime_supervisor_json(connection, unwritten_service_statuses(context.state().db_path())))};
}

}  // namespace lumora::runtime
