#include "runtime/supervisor_command.h"

#include "app/app_state.h"
#include "runtime/supervisor.h"

namespace lumora::runtime {

Result<app::RawJson> get_runtime_supervisor(app::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  return app::RawJson{LUMORA_TRY(get_runtime_supervisor_json(connection))};
}

}  // namespace lumora::runtime
