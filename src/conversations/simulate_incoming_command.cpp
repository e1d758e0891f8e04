#include "conversations/simulate_incoming_command.h"

#include <utility>

#include "db/connection.h"

namespace lumora::conversations {

Result<app::AppSnapshot> simulate_incoming(app::CommandContext& context, SimulateIncomingInput input) {
  app::AppState& state = context.state();
  LUMORA_TRY(process_incoming_message(state, std::move(input), /*from_platform=*/false));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  return app::build_app_snapshot(state, connection);
}

}  // namespace lumora::conversations
