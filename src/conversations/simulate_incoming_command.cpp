#include "conversations/simulate_incoming_command.h"

#include <utility>

#include "conversations/intake_steps.h"
#include "db/connection_shelf.h"

namespace lumora::conversations {

Result<command::SnapshotAnswer> simulate_incoming(command::CommandContext& context, SimulateIncomingInput input) {
  command::AppState& state = context.state();
  // A blank text is refused before a connection is taken.
  LUMORA_TRY(required_trimmed_text("来信内容", input.text));
  // The seller may send test messages one after another: the intake and
  // the answer's snapshot run on one kept connection, which goes back to
  // the state once the snapshot is read.
  db::ConnectionShelf& shelf = state.kept().get<db::ConnectionShelf>();
  auto connection = LUMORA_TRY(shelf.take(state.db_path()));
  auto processed = process_incoming_message(state, connection, std::move(input), /*from_platform=*/false);
  if (!processed) {
    shelf.put_back(state.db_path(), std::move(connection));
    return fail(std::move(processed).error());
  }
  command::SnapshotAnswer answer = command::answer_with_app_snapshot(std::move(connection));
  answer.kept = true;
  return answer;
}

}  // namespace lumora::conversations
