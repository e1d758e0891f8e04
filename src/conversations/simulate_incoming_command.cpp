#include "conversations/simulate_incoming_command.h"

#include <utility>

#include "db/connection.h"

namespace lumora::conversations {

Result<command::SnapshotAnswer> simulate_incoming(command::CommandContext& context, SimulateIncomingInput input) {
  command::AppState& state = context.state();
  LUMORA_TRY(process_incoming_message(state, std::move(input), /*from_platform=*/false));
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  return command::answer_with_app_snapshot(std::move(connection));
}

}  // namespace lumora::conversations
